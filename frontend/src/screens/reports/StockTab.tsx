// The stock of the catalog cache: totals and a breakdown by default category.
import { useEffect, useState } from "react";
import { cmd } from "../../api/commands";
import { useAction } from "../../api/useAction";
import { countOf, frCount } from "../../ui/format";
import { Figure } from "./SalesTab";
import { euro, noCostText } from "./rules";

export interface StockRow {
  label: string;
  products: number;
  active: number;
  units: number;
  valueCost: number;
  valueRetail: number;
  outOfStock: number;
  negative: number;
  noCost: number;
}

const readStock = () => cmd.reportStock() as Promise<{ total: StockRow; byCategory: StockRow[] }>;

/** A count of the last two columns: a zero is muted. */
const mutedZero = (n: number) => (n === 0 ? <span className="muted">0</span> : frCount(n));

export function StockTab() {
  const [report, setReport] = useState<{ total: StockRow; byCategory: StockRow[] } | null>(null);
  const reader = useAction(readStock);
  useEffect(() => {
    void reader.run().then((r) => r && setReport(r));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const t = report?.total;
  return (
    <div className="reports">
      {reader.error && <div className="alert err">{reader.error}</div>}
      {t && report && (
        <div className="rep-body">
          <div className="kpis four">
            <Figure title="Valeur du stock au prix d'achat HT" value={euro(t.valueCost)} note={noCostText(t.noCost)} />
            <Figure title="Valeur au prix de vente HT" value={euro(t.valueRetail)} />
            <Figure
              title="Unités en stock"
              value={frCount(t.units)}
              note={countOf(t.products, "produit") + ", " + countOf(t.active, "actif")}
            />
            <Figure
              title="Ruptures (produits actifs)"
              value={frCount(t.outOfStock)}
              note={t.negative > 0 ? "dont " + frCount(t.negative) + " en stock négatif" : null}
            />
          </div>
          <div className="card">
            <b>Par catégorie par défaut</b>
            <table className="t rep-table">
              <thead>
                <tr>
                  <th>Catégorie</th>
                  <th className="num">Produits</th>
                  <th className="num">Unités</th>
                  <th className="num">Valeur achat HT</th>
                  <th className="num">Valeur vente HT</th>
                  <th className="num">Ruptures</th>
                  <th className="num">Sans prix d'achat</th>
                </tr>
              </thead>
              <tbody>
                {report.byCategory.map((row, i) => (
                  <tr key={i}>
                    <td>{row.label || "—"}</td>
                    <td className="num">{frCount(row.products)}</td>
                    <td className="num">{frCount(row.units)}</td>
                    <td className="num">{euro(row.valueCost)}</td>
                    <td className="num">{euro(row.valueRetail)}</td>
                    <td className="num">{mutedZero(row.outOfStock)}</td>
                    <td className="num">{mutedZero(row.noCost)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          <p className="hint">
            Depuis le cache local du catalogue (dernière synchro). Quantités positives seulement ; produits simples et
            totaux des déclinaisons.
          </p>
        </div>
      )}
    </div>
  );
}
