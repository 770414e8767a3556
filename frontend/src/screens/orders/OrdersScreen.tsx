// "Commandes": the orders of the sales copy (or read live until the first copy),
// their filters, the selection's actions, the lines view and the focused order's panel.
import { SavedFile } from "../../ui/SavedFile";
import { enterOpens } from "../../ui/useEscape";
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { cmd } from "../../api/commands";
import { pastDate, thumbUrl } from "../../api/core";
import { LATER_HINT, isLater } from "../../api/later";
import { useAction } from "../../api/useAction";
import { frCount, money2, plural } from "../../ui/format";
import { previewKey, usePreview } from "../../ui/usePreview";
import { WindowedTable } from "../../ui/WindowedTable";
import {
  LINES_ORDERS,
  NO_COLOR,
  freshnessLabel,
  keptSelection,
  lineRows,
  lineTotals,
  lockedElsewhere,
  ordersCsv,
  ordersView,
  PERIODS,
  allStatesLabel,
  prepareOrderSearch,
  shortDate,
  shortName,
  toggleAll,
  type Filters,
  type OrderLine,
  type OrderRow,
  type OrdersListing,
  type Todo,
} from "./rules";
import { CustomerDetailPanel } from "./CustomerDetail";
import { DocumentsDialog } from "./DocumentsDialog";
import { OrderDetailPanel } from "./OrderDetail";
import { StateDialog } from "./StateDialog";
import { StatePill } from "./StatePill";
import { TrackingCell } from "./TrackingCell";
import { TrackingDialog } from "./TrackingDialog";
import { useQueuedLoad, useSalesData } from "./useSalesData";
import { SelectAllCell } from "../../ui/SelectAllCell";
import { useSettled } from "../../ui/useSettled";

type View = "orders" | "lines";
type PdfKind = "delivery" | "invoice";

const readOrders = (days: number) => cmd.ordersList(days === 0 ? null : pastDate(days)) as Promise<OrdersListing>;
const readLines = (ids: number[]) => cmd.orderLines(ids) as Promise<OrderLine[]>;
const saveCsv = (content: string) => cmd.saveExport("commandes-" + Date.now() + ".csv", content);
const openPdf = (id: number, kind: PdfKind) => cmd.ordersPdf([id], kind, "open");
const TODOS: [Todo, string][] = [
  ["noTracking", "Expédiées sans suivi"],
  ["unpaid", "Paiement en attente > 3 j"],
];

export function OrdersScreen({ profileId }: { profileId: string }) {
  const [listing, setListing] = useState<OrdersListing | null>(null);
  const [readAt, setReadAt] = useState<number | null>(null);
  const [filters, setFilters] = useState<Filters>({ state: null, carrier: null, todo: null, search: "" });
  const [selected, setSelected] = useState<Set<number>>(() => new Set());
  const [view, setView] = useState<View>("orders");
  const [period, setPeriod] = useState(90);
  const [dialog, setDialog] = useState<{ ids: number[] } | null>(null);
  // The tracking numbers dialog's starting text while it is open.
  const [tracking, setTracking] = useState<string | null>(null);
  const [focused, setFocused] = useState<number | null>(null);
  const [orderPanel, setOrderPanel] = useState<number | null>(null);
  const [customerPanel, setCustomerPanel] = useState<number | null>(null);
  const [documents, setDocuments] = useState<OrderRow[] | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  // Lines of every order focused so far, each read once, kept while the screen is shown.
  const [focusLines, setFocusLines] = useState<Map<number, OrderLine[]>>(() => new Map());
  const asked = useRef(new Set<number>());
  const focus = useCallback((id: number) => {
    setFocused(id);
    if (asked.current.has(id)) return;
    asked.current.add(id);
    readLines([id]).then(
      (ls) => setFocusLines((m) => new Map(m).set(id, ls)),
      () => {},
    );
  }, []);
  const lister = useAction(readOrders);
  const exporter = useAction(saveCsv);
  const opener = useAction(openPdf);
  const [pdfKind, setPdfKind] = useState<PdfKind | null>(null);

  // A load asked while one runs is made once that one ends, with the period then set.
  const periodRef = useRef(period);
  periodRef.current = period;
  const load = useQueuedLoad(async () => {
    const answer = await lister.run(periodRef.current);
    if (answer) {
      setListing(answer);
      setReadAt(Date.now());
      setSelected((s) => keptSelection(s, answer));
    }
  });
  // A synchronisation that brought nothing new leaves the list read, now known to be current.
  const sales = useSalesData(load, () => setListing((l) => l && l.cachedAt !== null ? { ...l, cachedAt: Math.floor(Date.now() / 1000) } : l));
  const refresh = sales.refresh;
  useEffect(() => {
    void refresh();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The search reaches the filtering once typing pauses; the field shows every key at once.
  const search = useSettled(filters.search);
  const applied = useMemo(() => ({ ...filters, search }), [filters.state, filters.carrier, filters.todo, search]); // eslint-disable-line react-hooks/exhaustive-deps
  // The clock of the to-dos is read again with each listing and each filter, in the same
  // pass as the rows.
  const v = useMemo(() => (listing ? ordersView(listing, applied, Date.now()) : null), [listing, applied]);
  const station = listing?.station ?? "";
  // The search keys are made while nothing is typed, not at the first keystroke.
  useEffect(() => {
    if (listing) void prepareOrderSearch(listing.items);
  }, [listing]);
  const allTicked = useMemo(() => {
    if (!v || selected.size === 0) return false;
    let any = false;
    for (const o of v.shown) {
      if (lockedElsewhere(o, station)) continue;
      if (!selected.has(o.id)) return false;
      any = true;
    }
    return any;
  }, [v, station, selected]);
  const selectable = () => (v ? v.shown.filter((o) => !lockedElsewhere(o, station)) : []);

  const setFilter = <K extends keyof Filters>(k: K, value: Filters[K]) => setFilters((f) => ({ ...f, [k]: value }));
  const toggle = useCallback(
    (id: number) =>
      setSelected((s) => {
        const next = new Set(s);
        if (!next.delete(id)) next.add(id);
        return next;
      }),
    [],
  );
  const writeTracking = useCallback((id: number, tracking: string) => {
    setListing((l) => l && { ...l, items: l.items.map((o) => (o.id === id ? { ...o, tracking } : o)) });
  }, []);

  const exportCsv = async () => {
    if (!listing) return;
    const path = await exporter.run(ordersCsv(listing, selected));
    if (path) setSaved(path);
  };

  const busy = lister.running || sales.running;
  const error = lister.error ?? exporter.error ?? opener.error ?? sales.error;
  const focusedOrder = view === "orders" && focused !== null ? listing?.items.find((o) => o.id === focused) : undefined;
  const selectedRows = useMemo(() => (listing && selected.size > 0 ? listing.items.filter((o) => selected.has(o.id)) : []), [listing, selected]);
  // One line per order, in the listing's order: its reference and no number yet.
  const openTracking = (ids: Set<number>) =>
    setTracking((listing?.items ?? []).filter((o) => ids.has(o.id)).map((o) => o.reference + "\t").join("\n"));
  const articles = selectedRows.reduce((n, o) => n + o.items, 0);

  return (
    <div className={"orders" + (focusedOrder ? " with-panel" : "")}>
      <aside className="ofilters" aria-label="Filtres">
        <div className="lbl">Statut</div>
        <button className={"of" + (filters.state === null ? " on" : "")} onClick={() => setFilter("state", null)}>
          {allStatesLabel(period)}<span className="cnt">{v ? frCount(v.base.length) : ""}</span>
        </button>
        {listing?.states
          .filter((s) => (v?.byState.get(s.id) ?? 0) > 0)
          .map((s) => (
            <button key={s.id} className={"of" + (filters.state === s.id ? " on" : "")} onClick={() => setFilter("state", s.id)}>
              <i className="dot" style={{ background: s.color || NO_COLOR }} />
              <span className="ellipsis">{s.name}</span>
              <span className="cnt">{frCount(v?.byState.get(s.id) ?? 0)}</span>
            </button>
          ))}
        <div className="lbl">À traiter</div>
        {TODOS.map(([k, label]) => {
          const n = v?.todos[k] ?? 0;
          return (
            <button
              key={k}
              className={"of" + (n > 0 ? " warn" : "") + (filters.todo === k ? " on" : "")}
              onClick={() => setFilter("todo", filters.todo === k ? null : k)}
            >
              {label}
              <span className="cnt">{frCount(n)}</span>
            </button>
          );
        })}
        <div className="lbl">Transporteur</div>
        <button className={"of" + (filters.carrier === null ? " on" : "")} onClick={() => setFilter("carrier", null)}>
          Tous
        </button>
        {listing?.carriers
          .filter((c) => (v?.byCarrier.get(c.id) ?? 0) > 0)
          .map((c) => (
            <button key={c.id} className={"of" + (filters.carrier === c.id ? " on" : "")} onClick={() => setFilter("carrier", c.id)}>
              <span className="ellipsis">{c.name}</span>
              <span className="cnt">{frCount(v?.byCarrier.get(c.id) ?? 0)}</span>
            </button>
          ))}
      </aside>
      <div className="olist">
        <div className="otop">
          <label className="search">
            <span className="sr-only">Rechercher</span>
            <input
              type="search"
              placeholder={view === "orders" ? "N°, client, e-mail, suivi…" : "N°, client…"}
              value={filters.search}
              onChange={(e) => setFilter("search", e.target.value)}
            />
          </label>
          <div className="seg-mini" role="group" aria-label="Vue">
            {(
              [
                ["orders", "Commandes"],
                ["lines", "Commandes + articles"],
              ] as [View, string][]
            ).map(([k, label]) => (
              <button key={k} className={view === k ? "on" : ""} aria-pressed={view === k} onClick={() => setView(k)}>
                {label}
              </button>
            ))}
          </div>
          {listing?.cachedAt != null && (
            <label className="field-inline">
              <span className="sr-only">Période</span>
              <select
                aria-label="Période"
                value={period}
                onChange={(e) => {
                  periodRef.current = Number(e.target.value);
                  setPeriod(periodRef.current);
                  void load();
                }}
              >
                {PERIODS.map(([d, label]) => (
                  <option key={d} value={d}>
                    {label}
                  </option>
                ))}
              </select>
            </label>
          )}
          <span className="fresh" title="Les commandes à traiter sont toujours affichées, quelle que soit leur date" data-demo="orders-fresh">
            {busy ? <span className="spinner" /> : <span className="dot" />}
            {sales.label ?? freshnessLabel(listing?.cachedAt ?? null, readAt)}
          </span>
          <span className="grow" />
          <button
            className="btn sm"
            disabled={!listing}
            title="Factures, BL, avoirs d'une période ou de la sélection"
            onClick={() => setDocuments(selectedRows)}
          >
            Documents…
          </button>
          <button className="btn sm" disabled={busy} onClick={() => void refresh()}>
            Actualiser
          </button>
        </div>
        {error && <div className="alert err">{error}</div>}
        {saved && !error && <SavedFile label="Enregistré : " path={saved} />}
        {view === "orders" ? (
          <>
            {selected.size > 0 && (
              <div className="obar" data-demo="orders-selbar">
                <b>
                  {frCount(selected.size)} {plural(selected.size, "sélectionnée")}
                </b>
                <span>· {frCount(articles)} articles</span>
                <span className="grow" />
                <button className="btn dk" disabled={!listing} onClick={() => setDialog({ ids: selectedRows.map((o) => o.id) })}>
                  Statut…
                </button>
                <button className="btn dk" disabled={!listing} onClick={() => openTracking(selected)}>
                  Suivi…
                </button>
                <button className="btn dk" disabled={!listing} onClick={() => setDocuments(selectedRows)}>
                  Imprimer BL / factures
                </button>
                <button className="btn dk" disabled={exporter.running} onClick={() => void exportCsv()}>
                  Exporter
                </button>
                <button className="btn dk" onClick={() => setSelected(new Set())}>
                  Désélectionner
                </button>
              </div>
            )}
            <WindowedTable
              className={"otable" + (selected.size > 0 ? " joined" : "")}
              items={v?.shown ?? []}
              columns={10}
              head={
                <tr>
                  <SelectAllCell checked={allTicked} onChange={() => setSelected((s) => toggleAll(s, selectable()))} />
                  <th>N°</th>
                  <th>Date</th>
                  <th>Client</th>
                  <th className="num">Art.</th>
                  <th className="num">Total TTC</th>
                  <th>Statut</th>
                  <th>Transporteur</th>
                  <th>Suivi</th>
                  <th>Préparation</th>
                </tr>
              }
              row={(o) => (
                <OrderTr
                  key={o.id}
                  o={o}
                  listing={listing!}
                  selected={selected.has(o.id)}
                  focused={focused === o.id}
                  onToggle={toggle}
                  onFocus={focus}
                  onTracking={writeTracking}
                  onOrder={setOrderPanel}
                  onCustomer={setCustomerPanel}
                />
              )}
              after={v && v.shown.length === 0 && <p className="muted pad">Aucune commande pour ce filtre.</p>}
            />
          </>
        ) : (
          v && listing && <LinesView shown={v.shown} listing={listing} />
        )}
      </div>
      {focusedOrder && listing && (
        <FocusPanel
          order={focusedOrder}
          lines={focusLines.get(focusedOrder.id)}
          listing={listing}
          profileId={profileId}
          opening={opener.running}
          slowKind={opener.slow ? pdfKind : null}
          onPdf={(kind) => {
            setPdfKind(kind);
            void opener.run(focusedOrder.id, kind);
          }}
          onClose={() => setFocused(null)}
          onOrder={setOrderPanel}
          onCustomer={setCustomerPanel}
        />
      )}
      {orderPanel !== null && listing && (
        <OrderDetailPanel
          key={orderPanel}
          id={orderPanel}
          profileId={profileId}
          states={listing.states}
          onClose={() => setOrderPanel(null)}
          onChanged={() => void refresh()}
        />
      )}
      {documents && listing && <DocumentsDialog orders={documents} onClose={() => setDocuments(null)} />}
      {customerPanel !== null && listing && (
        <CustomerDetailPanel
          id={customerPanel}
          states={listing.states}
          onClose={() => setCustomerPanel(null)}
          onOpenOrder={(id) => {
            setCustomerPanel(null);
            setOrderPanel(id);
          }}
        />
      )}
      {dialog && listing && (
        <StateDialog
          ids={dialog.ids}
          states={listing.states}
          onClose={() => setDialog(null)}
          onApplied={() => void refresh()}
          onTracking={() => {
            setDialog(null);
            openTracking(new Set(dialog.ids));
          }}
        />
      )}
      {tracking !== null && listing && (
        <TrackingDialog
          states={listing.states}
          orders={listing.items}
          start={tracking}
          onClose={() => setTracking(null)}
          onApplied={() => void refresh()}
        />
      )}
    </div>
  );
}

const OrderTr = memo(function OrderTr(props: {
  o: OrderRow;
  listing: OrdersListing;
  selected: boolean;
  focused: boolean;
  onToggle: (id: number) => void;
  onFocus: (id: number) => void;
  onTracking: (id: number, tracking: string) => void;
  onOrder: (id: number) => void;
  onCustomer: (id: number) => void;
}) {
  const { o, listing } = props;
  const elsewhere = lockedElsewhere(o, listing.station);
  const state = listing.states.find((s) => s.id === o.stateId);
  const carrier = listing.carriers.find((c) => c.id === o.carrierId);
  const cls = [elsewhere && "off", props.selected && "sel", props.focused && "focus"].filter(Boolean).join(" ");
  const stop = (e: React.SyntheticEvent) => e.stopPropagation();
  return (
    <tr
      className={cls || undefined}
      title="Clic : articles · double-clic : fiche commande"
      onClick={() => props.onFocus(o.id)}
      onDoubleClick={() => props.onOrder(o.id)}
      {...enterOpens(() => props.onOrder(o.id))}
    >
      <td className="ck" onClick={stop} onDoubleClick={stop}>
        <input
          type="checkbox"
          aria-label={"Sélectionner " + o.reference}
          checked={props.selected}
          disabled={elsewhere}
          onChange={() => props.onToggle(o.id)}
        />
      </td>
      <td className="mono" onClick={stop} onDoubleClick={stop}>
        <button className="linkish" onClick={() => props.onOrder(o.id)}>
          {o.reference}
        </button>
      </td>
      <td className="mono muted wrap">{shortDate(o.date)}</td>
      <td className="wrap" onClick={stop} onDoubleClick={stop}>
        <button className="linkish plain" title="Fiche client" onClick={() => props.onCustomer(o.customerId)}>
          {shortName(o.firstname, o.lastname)}
        </button>
      </td>
      <td className="num">{o.items}</td>
      <td className="num">{money2(o.totalPaid)} €</td>
      <td className="wrap">
        <StatePill state={state} />
      </td>
      <td className="wrap">
        <span className="clamp" title={carrier?.name}>
          {carrier?.name ?? "—"}
        </span>
      </td>
      <td>
        <TrackingCell order={o} disabled={elsewhere} onSaved={(t) => props.onTracking(o.id, t)} />
      </td>
      <td className="wrap">
        {o.lockedBy && (
          <span className="badge b-warn" title={"En préparation · " + o.lockedBy}>
            🔒 En préparation · {o.lockedBy}
          </span>
        )}
      </td>
    </tr>
  );
});

function LinesView({ shown, listing }: { shown: OrderRow[]; listing: OrdersListing }) {
  const ids = useMemo(() => shown.slice(0, LINES_ORDERS).map((o) => o.id), [shown]);
  const lines = usePreview(previewKey(ids, null), () => readLines(ids), 0, ids.length > 0, true, true);
  const rows = useMemo(() => (lines.matches && lines.value ? lineRows(lines.value, shown) : []), [lines.matches, lines.value, shown]);
  const totals = lineTotals(rows);
  const states = useMemo(() => new Map(listing.states.map((s) => [s.id, s])), [listing]);
  return (
    <>
      {lines.error && <div className="alert err">{lines.error}</div>}
      {!lines.matches && !lines.error && ids.length > 0 && <p className="muted">Chargement des articles…</p>}
      <WindowedTable
        className="olines otable"
        items={rows}
        columns={9}
        head={
          <tr>
            <th>Commande</th>
            <th>Date</th>
            <th>Client</th>
            <th>Statut</th>
            <th>Référence</th>
            <th>Produit</th>
            <th className="num">Qté</th>
            <th className="num">Prix TTC</th>
            <th>Empl.</th>
          </tr>
        }
        row={(r, i) => {
          const ghost = r.first ? undefined : "ghost";
          return (
            <tr key={i} className={[r.first && "first", r.alt && "alt"].filter(Boolean).join(" ") || undefined}>
              <td className={"mono " + (ghost ?? "")}>{r.order.reference}</td>
              <td className={"mono muted wrap " + (ghost ?? "")}>{shortDate(r.order.date)}</td>
              <td className={"wrap " + (ghost ?? "")}>{shortName(r.order.firstname, r.order.lastname)}</td>
              <td className="wrap">{r.first && <StatePill state={states.get(r.order.stateId)} id={r.order.stateId} />}</td>
              <td className="mono">{r.line.reference}</td>
              <td className="wrap" title={r.line.name}>
                <span className="clamp">{r.line.name}</span>
              </td>
              <td className="num">{r.line.quantity}</td>
              <td className="num">{money2(r.line.unitPrice)} €</td>
              <td className="mono">{r.line.location || "—"}</td>
            </tr>
          );
        }}
      />
      <div className="ofoot" data-demo="orders-lines-foot">
        <span>
          {frCount(totals.orders)} commandes · {frCount(totals.lines)} lignes
        </span>
        <span>Σ quantités {frCount(totals.quantity)}</span>
        <span>Σ TTC {money2(totals.amount)} €</span>
        {shown.length > LINES_ORDERS && <span className="muted">articles des {LINES_ORDERS} premières commandes</span>}
      </div>
    </>
  );
}

function FocusPanel(props: {
  order: OrderRow;
  lines: OrderLine[] | undefined;
  listing: OrdersListing;
  profileId: string;
  opening: boolean;
  slowKind: PdfKind | null;
  onPdf: (kind: PdfKind) => void;
  onClose: () => void;
  onOrder: (id: number) => void;
  onCustomer: (id: number) => void;
}) {
  const { order: o, listing, lines } = props;
  const state = listing.states.find((s) => s.id === o.stateId);
  const carrier = listing.carriers.find((c) => c.id === o.carrierId);
  const pdfLater = isLater("orders_pdf");
  return (
    <aside className="ofocus" aria-label="Articles de la commande">
      <div className="ofocus-head">
        <button className="linkish big-name" onClick={() => props.onOrder(o.id)}>
          {o.reference}
        </button>
        <StatePill state={state} />
        <span className="grow" />
        <button className="btn ghost sm" aria-label="Fermer le panneau" onClick={props.onClose}>
          ✕
        </button>
      </div>
      <button className="linkish plain" onClick={() => props.onCustomer(o.customerId)}>
        {o.firstname} {o.lastname}
      </button>
      <span className="muted">
        {shortDate(o.date)} · {money2(o.totalPaid)} € · {o.payment} · {carrier?.name ?? "—"}
      </span>
      {o.lockedBy && <span className="badge b-warn">🔒 Préparation sur {o.lockedBy}</span>}
      <b>Articles ({o.items})</b>
      <div className="ofocus-lines">
        {lines === undefined ? (
          <span className="muted">Chargement…</span>
        ) : (
          lines.map((l, i) => (
            <div key={i} className="ofl">
              {l.imageId ? <img alt="" src={thumbUrl(props.profileId, l.imageId)} /> : <span className="ofl-img" />}
              <div className="ofl-name">
                <div className="ellipsis">{l.name}</div>
                <div className="muted small mono">
                  {l.reference}
                  {l.location && " · " + l.location}
                  {l.stock < 0 && <b className="neg"> · stock {l.stock}</b>}
                </div>
              </div>
              <b>×{l.quantity}</b>
            </div>
          ))
        )}
      </div>
      <div className="ofocus-actions">
        <button className="btn sm" onClick={() => props.onOrder(o.id)}>
          Fiche commande
        </button>
        <button className="btn sm" onClick={() => props.onCustomer(o.customerId)}>
          Fiche client
        </button>
        <button className="btn sm" disabled={pdfLater || props.opening || !o.hasDelivery} title={pdfLater ? LATER_HINT : undefined} onClick={() => props.onPdf("delivery")}>
          {props.slowKind === "delivery" && <span className="spinner" />}
          BL
        </button>
        <button className="btn sm" disabled={pdfLater || props.opening || !o.hasInvoice} title={pdfLater ? LATER_HINT : undefined} onClick={() => props.onPdf("invoice")}>
          {props.slowKind === "invoice" && <span className="spinner" />}
          Facture
        </button>
      </div>
    </aside>
  );
}
