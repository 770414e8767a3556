// "Clients par produit": who bought a product (or one combination of it) over a period,
// with their e-mails copied, exported or put into a group.
import { SavedFile } from "../../ui/SavedFile";
import { openable } from "../../ui/useEscape";
import { useEffect, useMemo, useState } from "react";
import { cmd } from "../../api/commands";
import { pastDate } from "../../api/core";
import type { GridRow } from "../../api/types";
import { useAction } from "../../api/useAction";
import { useCopy } from "../../ui/clipboard";
import { frCount, plural } from "../../ui/format";
import { usePreview } from "../../ui/usePreview";
import { longDate } from "../orders/detail";
import type { NamedRef } from "../orders/rules";
import { buyersCsv, buyersQuery, buyersTotals, comboOptions, productQuery, type Buyer, type CombinationsInfo } from "./byProduct";
import { DateField } from "../../ui/DateField";

const findProducts = (k: string) =>
  (cmd.catalogQuery(JSON.parse(k)) as Promise<{ rows: GridRow[] }>).then((page) => page.rows.slice(0, 8));
const readBuyers = (k: string) => {
  const q = JSON.parse(k) as ReturnType<typeof buyersQuery>;
  return (cmd.customersByProduct(q.productId, q.attributeId, q.from, q.to, q.validOnly) as Promise<{ items: Buyer[] }>).then(
    (a) => a.items ?? [],
  );
};
const saveCsv = (name: string, content: string) => cmd.saveExport(name, content);

export function ByProductTab(props: {
  groups: NamedRef[];
  onGroups: (ids: number[]) => void;
  onCustomer: (id: number) => void;
  onOrder: (id: number) => void;
}) {
  const [text, setText] = useState("");
  const [product, setProduct] = useState<GridRow | null>(null);
  const [combos, setCombos] = useState<[number, string][]>([]);
  const [attribute, setAttribute] = useState(0);
  const [from, setFrom] = useState(() => pastDate(182));
  const [to, setTo] = useState(() => pastDate(0));
  const [validOnly, setValidOnly] = useState(true);
  const [selected, setSelected] = useState<Set<number>>(() => new Set());
  const [saved, setSaved] = useState<string | null>(null);
  const copier = useCopy();
  const exporter = useAction(saveCsv);

  const q = productQuery(text, product);
  const found = usePreview(q ? JSON.stringify(q) : null, findProducts, 200, product === null, true);
  const suggestions = q && !product ? (found.value ?? []) : [];

  // Another product (or none) starts on every combination, with no choice until its own are read.
  const choose = (p: GridRow | null) => {
    setProduct(p);
    setAttribute(0);
    setCombos([]);
  };
  useEffect(() => {
    if (!product) return;
    let current = true;
    (cmd.combinationsInfo(product.id) as Promise<CombinationsInfo>).then(
      (info) => current && setCombos(comboOptions(info)),
      () => {},
    );
    return () => {
      current = false;
    };
  }, [product]);

  const key = product ? JSON.stringify(buyersQuery(product.id, attribute, from, to, validOnly)) : null;
  // Every change of the query starts from no selection.
  useEffect(() => setSelected(new Set()), [key]);
  const buyers = usePreview(key, readBuyers, 0, true, true);
  const items = useMemo(() => (product ? (buyers.value ?? null) : null), [product, buyers.value]);
  const totals = buyersTotals(items ?? []);
  const working = (items ?? []).filter((b) => selected.size === 0 || selected.has(b.customerId));
  const groupNames = useMemo(() => new Map(props.groups.map((g) => [g.id, g.name])), [props.groups]);

  const toggle = (id: number) =>
    setSelected((s) => {
      const next = new Set(s);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  const exportCsv = async () => {
    if (!product) return;
    setSaved(null);
    const path = await exporter.run("clients-" + (product.reference || String(product.id)) + ".csv", buyersCsv(working));
    if (path) setSaved(path);
  };

  const error = buyers.error ?? exporter.error;
  return (
    <div className="byproduct">
      {error && <div className="alert err">{error}</div>}
      {saved && !error && <SavedFile label="Enregistré : " path={saved} />}
      {copier.fallback}
      <div className="card bp-filters">
        <div className="bp-product">
          <label className="field">
            <span className="field-label">Produit</span>
            <input
              type="search"
              placeholder="Nom, référence, EAN…"
              value={text}
              onChange={(e) => {
                setText(e.target.value);
                if (product) choose(null);
              }}
            />
          </label>
          {suggestions.length > 0 && (
            <div className="bp-found" role="listbox" aria-label="Produits trouvés">
              {suggestions.map((p) => (
                <button
                  key={p.id}
                  role="option"
                  aria-selected={false}
                  onClick={() => {
                    choose(p);
                    setText(p.name);
                  }}
                >
                  <span className="mono">{p.reference}</span> {p.name}
                </button>
              ))}
            </div>
          )}
        </div>
        <label className="field">
          <span className="field-label">Déclinaison</span>
          <select value={attribute} disabled={combos.length === 0} onChange={(e) => setAttribute(Number(e.target.value))}>
            <option value={0}>Toutes ({frCount(combos.length)})</option>
            {combos.map(([id, label]) => (
              <option key={id} value={id}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span className="field-label">Du</span>
          <DateField value={from} onValue={setFrom} />
        </label>
        <label className="field">
          <span className="field-label">Au</span>
          <DateField value={to} onValue={setTo} />
        </label>
        <label className="field">
          <span className="field-label">Commandes</span>
          <select value={validOnly ? "valid" : "all"} onChange={(e) => setValidOnly(e.target.value === "valid")}>
            <option value="valid">Validées uniquement</option>
            <option value="all">Toutes</option>
          </select>
        </label>
      </div>
      {!product ? (
        <p className="muted pad">Choisissez un produit du catalogue.</p>
      ) : (
        items && (
          <>
            <div className="kpis four">
              <div className="kpi">
                <div>Clients</div>
                <div>{frCount(items.length)}</div>
              </div>
              <div className="kpi">
                <div>Commandes</div>
                <div>{frCount(totals.orders)}</div>
              </div>
              <div className="kpi">
                <div>Quantité vendue</div>
                <div>{frCount(totals.quantity)}</div>
              </div>
              <div className="kpi">
                <div>Abonnés newsletter</div>
                <div>{frCount(totals.newsletter)}</div>
              </div>
            </div>
            <div className="otop">
              <span data-demo="bp-count">
                {frCount(items.length)} {plural(items.length, "client")}
                {selected.size > 0 && " · " + frCount(selected.size) + " " + plural(selected.size, "sélectionné")}
              </span>
              <span className="grow" />
              <button className="btn sm" disabled={working.length === 0} onClick={() => void copier.copy(working.map((b) => b.email).join(", "))}>
                Copier les e-mails
              </button>
              <button className="btn sm" disabled={working.length === 0 || exporter.running} onClick={() => void exportCsv()}>
                Exporter CSV
              </button>
              <button className="btn sm" disabled={working.length === 0} onClick={() => props.onGroups(working.map((b) => b.customerId))}>
                Ajouter au groupe…
              </button>
            </div>
            <div className="table-scroll">
              <table className="t otable">
                <thead>
                  <tr>
                    <th className="ck" />
                    <th>Client</th>
                    <th>E-mail</th>
                    <th>Article</th>
                    <th className="num">Qté</th>
                    <th>Commande</th>
                    <th>Dernière commande</th>
                    <th>Groupe</th>
                  </tr>
                </thead>
                <tbody>
                  {items.map((b) => (
                    <tr
                      key={b.customerId}
                      className={selected.has(b.customerId) ? "sel" : undefined}
                      title="Fiche client"
                      {...openable(() => props.onCustomer(b.customerId))}
                    >
                      <td className="ck" onClick={(e) => e.stopPropagation()}>
                        <input
                          type="checkbox"
                          aria-label={"Sélectionner " + b.email}
                          checked={selected.has(b.customerId)}
                          onChange={() => toggle(b.customerId)}
                        />
                      </td>
                      <td>
                        <b>{b.name}</b>
                      </td>
                      <td className="mono">{b.email}</td>
                      <td>
                        <span className="ellipsis">{b.productName}</span>
                      </td>
                      <td className="num">{b.quantity}</td>
                      <td className="mono" onClick={(e) => e.stopPropagation()}>
                        <button className="linkish" onClick={() => props.onOrder(b.lastOrderId)}>
                          {b.lastOrderReference}
                        </button>
                      </td>
                      <td className="mono muted">{longDate(b.lastOrderDate ?? "")}</td>
                      <td>
                        <span className="badge b-mute">{groupNames.get(b.defaultGroupId) ?? b.defaultGroupId}</span>
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
              {items.length === 0 && <p className="muted pad">Aucun client sur cette période.</p>}
            </div>
          </>
        )
      )}
    </div>
  );
}
