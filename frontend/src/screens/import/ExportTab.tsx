// The "Export" tab: the catalog written natively from the local cache, the customers and
// the orders of a period built as CSV text here and saved in the export folder.
import { SavedFile } from "../../ui/SavedFile";
import { useState } from "react";
import { cmd } from "../../api/commands";
import { pastDate } from "../../api/core";
import { useAction } from "../../api/useAction";
import { Seg } from "../../ui/DialogFrame";
import type { OrdersListing } from "../orders/rules";
import {
  CATALOG_COLUMNS,
  catalogQuery,
  customersCsv,
  exportColumns,
  periodOk,
  periodOrdersCsv,
  type CustomersListing,
  type ProductFilter,
} from "./rules";
import { DateField } from "../../ui/DateField";

const exportCatalog = (filter: ProductFilter, columns: string[]) => cmd.catalogExport(catalogQuery(filter), [], columns);

async function exportCustomers(): Promise<string> {
  const listing = (await cmd.customersList()) as CustomersListing;
  return cmd.saveExport("clients-" + pastDate(0) + ".csv", customersCsv(listing));
}

async function exportOrders(from: string, to: string): Promise<string> {
  const listing = (await cmd.ordersList(from)) as OrdersListing;
  return cmd.saveExport("commandes-" + from + "-au-" + to + ".csv", periodOrdersCsv(listing, from, to));
}

export function ExportTab() {
  const [filter, setFilter] = useState<ProductFilter>("all");
  const [ticked, setTicked] = useState<Set<string>>(() => new Set(CATALOG_COLUMNS.map(([k]) => k)));
  const [from, setFrom] = useState(() => pastDate(30));
  const [to, setTo] = useState(() => pastDate(0));
  const [path, setPath] = useState<string | null>(null);
  const catalog = useAction(exportCatalog);
  const customers = useAction(exportCustomers);
  const orders = useAction(exportOrders);

  async function go(run: () => Promise<string | undefined>) {
    setPath(null);
    const written = await run();
    if (typeof written === "string") setPath(written);
  }
  const error = catalog.error ?? customers.error ?? orders.error;

  return (
    <div className="export">
      {error && <div className="alert err">{error}</div>}
      {path && <SavedFile label="Enregistré : " path={path} />}
      <section className="card">
        <b>Catalogue</b>
        <span className="muted small">
          Depuis le cache local : instantané, même pour 50 000 produits. Pour une vue filtrée, utilisez « Exporter la vue » dans le
          Catalogue.
        </span>
        <Seg
          label="Produits"
          value={filter}
          onChange={setFilter}
          options={[
            ["all", "Tous"],
            ["active", "Actifs"],
            ["inactive", "Inactifs"],
          ]}
        />
        <div className="export-cols">
          {CATALOG_COLUMNS.map(([k, label]) => (
            <label key={k} className="check">
              <input
                type="checkbox"
                checked={ticked.has(k)}
                onChange={(e) =>
                  setTicked((t) => {
                    const next = new Set(t);
                    if (e.target.checked) next.add(k);
                    else next.delete(k);
                    return next;
                  })
                }
              />
              {label}
            </label>
          ))}
        </div>
        <div>
          <button
            className="btn pri"
            disabled={catalog.running || ticked.size === 0}
            onClick={() => void go(() => catalog.run(filter, exportColumns(ticked)))}
          >
            Exporter le catalogue (CSV)
          </button>
        </div>
      </section>
      <section className="card">
        <b>Clients</b>
        <span className="muted small">Tous les clients, avec groupes, newsletter, nombre de commandes et CA.</span>
        <div>
          <button className="btn pri" disabled={customers.running} onClick={() => void go(() => customers.run())}>
            Exporter les clients (CSV)
          </button>
        </div>
      </section>
      <section className="card">
        <b>Commandes</b>
        <span className="muted small">Commandes passées entre ces dates (incluses).</span>
        <div className="row2 tight">
          <label className="row2 tight">
            Du
            <DateField className="input-sm" value={from} onValue={setFrom} />
          </label>
          <label className="row2 tight">
            Au
            <DateField className="input-sm" value={to} onValue={setTo} />
          </label>
        </div>
        <span className="muted small">
          Depuis le cache local des commandes (tout l'historique, module ≥ 0.16) ; sinon lu en direct, limité aux 90 derniers jours et aux
          commandes en cours.
        </span>
        <div>
          <button
            className="btn pri"
            disabled={orders.running || !periodOk(from, to)}
            onClick={() => void go(() => orders.run(from, to))}
          >
            Exporter les commandes (CSV)
          </button>
        </div>
      </section>
    </div>
  );
}
