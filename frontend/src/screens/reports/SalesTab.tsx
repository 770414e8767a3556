// The sales report of a period, from the local copy of the orders.
import { useState } from "react";
import { cmd } from "../../api/commands";
import { frCount, shortDateTime } from "../../ui/format";
import { usePreview } from "../../ui/usePreview";
import { NO_COLOR } from "../orders/rules";
import { useSalesSynced } from "../orders/useSalesData";
import { BarChart } from "./BarChart";
import { chartBars, euro, periodOf, SALES_PERIODS, samePeriod, share, type Period } from "./rules";
import { DateField } from "../../ui/DateField";

export interface SalesRow {
  key: string;
  label: string;
  orders: number;
  revenue: number;
}

export interface SalesReport {
  orders: number;
  revenue: number;
  customers: number;
  byDay: SalesRow[];
  byPayment: SalesRow[];
  byCountry: SalesRow[];
  byCarrier: SalesRow[];
  byState: SalesRow[];
  topCustomers: SalesRow[];
  states: { id: number; name: string; color: string }[];
  carriers: { id: number; name: string }[];
  cachedAt: number | null;
}

// The key carries a reload count: a finished synchronisation asks the same period again.
const ask = (key: string) => {
  const [, from, to] = key.split("|");
  return cmd.reportSales(from, to) as Promise<SalesReport>;
};

export function SalesTab() {
  const [period, setPeriod] = useState<Period>(() => periodOf("month"));
  const [reloads, setReloads] = useState(0);
  const report = usePreview(reloads + "|" + period.from + "|" + period.to, ask, 0, true);
  useSalesSynced(() => setReloads((n) => n + 1));
  const r = report.value;
  const now = new Date();
  const { bars, byMonth } = r ? chartBars(period, r.byDay) : { bars: [], byMonth: false };

  return (
    <div className="reports">
      {report.error && <div className="alert err">{report.error}</div>}
      <div className="rep-filters">
        <div className="seg-mini" role="group" aria-label="Période">
          {SALES_PERIODS.map(([key, label]) => (
            <button
              key={key}
              className={samePeriod(period, periodOf(key, now)) ? "on" : ""}
              onClick={() => setPeriod(periodOf(key))}
            >
              {label}
            </button>
          ))}
        </div>
        <PeriodFields period={period} set={setPeriod} bounded />
        <span className="grow" />
        {r?.cachedAt != null && <span className="muted">Commandes synchronisées le {shortDateTime(r.cachedAt)}</span>}
      </div>
      {r && (
        <div className="rep-body">
          <div className="kpis four">
            <Figure title="Chiffre d'affaires TTC" value={euro(r.revenue)} />
            <Figure title="Commandes" value={frCount(r.orders)} />
            <Figure title="Panier moyen TTC" value={r.orders > 0 ? euro(r.revenue / r.orders) : "—"} />
            <Figure title="Clients" value={frCount(r.customers)} />
          </div>
          <div className="card rep-chart">
            <b>Chiffre d'affaires TTC {byMonth ? "par mois" : "par jour"}</b>
            <BarChart bars={bars} />
          </div>
          <div className="rep-grid">
            <Breakdown
              title="Par statut (toutes les commandes)"
              rows={r.byState}
              label={(row) => {
                const state = r.states.find((s) => String(s.id) === row.key);
                return (
                  <>
                    <i className="dot" style={{ background: state?.color || NO_COLOR }} /> {state ? state.name : "#" + row.key}
                  </>
                );
              }}
            />
            <Breakdown title="Par moyen de paiement" rows={r.byPayment} label={(row) => row.label || "—"} total={r.revenue} />
            <Breakdown title="Par pays de livraison" rows={r.byCountry} label={(row) => row.label || "—"} total={r.revenue} />
            <Breakdown
              title="Par transporteur"
              rows={r.byCarrier}
              label={(row) => r.carriers.find((c) => String(c.id) === row.key)?.name ?? "#" + row.key}
              total={r.revenue}
            />
            <Breakdown title="Meilleurs clients" rows={r.topCustomers} label={(row) => row.label.trim() || "#" + row.key} />
          </div>
          <p className="hint">
            Ventes = commandes à un statut « payé » et non annulé / remboursé / en erreur. Montants TTC, frais de port
            compris.
          </p>
        </div>
      )}
    </div>
  );
}

export function Figure(props: { title: string; value: string; note?: string | null; cls?: string }) {
  return (
    <div className={"kpi" + (props.cls ? " " + props.cls : "")}>
      <div>{props.title}</div>
      <div>{props.value}</div>
      {props.note && <div className="hint">{props.note}</div>}
    </div>
  );
}

/** A breakdown card; `total` (the report's revenue) adds the share column. */
function Breakdown(props: { title: string; rows: SalesRow[]; label: (row: SalesRow) => React.ReactNode; total?: number }) {
  const { total } = props;
  return (
    <div className="card">
      <b>{props.title}</b>
      {props.rows.length === 0 ? (
        <span className="muted">Aucune commande sur la période.</span>
      ) : (
        <table className="t rep-table">
          <thead>
            <tr>
              <th />
              <th className="num">Commandes</th>
              <th className="num">CA TTC</th>
              {total !== undefined && <th className="num">Part</th>}
            </tr>
          </thead>
          <tbody>
            {props.rows.map((row) => (
              <tr key={row.key}>
                <td>{props.label(row)}</td>
                <td className="num">{frCount(row.orders)}</td>
                <td className="num">{euro(row.revenue)}</td>
                {total !== undefined && <td className="num">{share(row.revenue, total)}</td>}
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

/**
 * The two date fields of a period. `bounded`: each field stops at the other's date and
 * clearing one changes nothing; otherwise a cleared field leaves that date empty.
 */
export function PeriodFields(props: { period: Period; set: (p: Period) => void; bounded?: boolean }) {
  const { period, set, bounded } = props;
  const change = (member: keyof Period) => (v: string) => {
    if (!bounded || v) set({ ...period, [member]: v });
  };
  return (
    <>
      <label className="field-inline">
        Du <DateField value={period.from} max={bounded ? period.to : undefined} onValue={change("from")} />
      </label>
      <label className="field-inline">
        au <DateField value={period.to} min={bounded ? period.from : undefined} onValue={change("to")} />
      </label>
    </>
  );
}
