// The "Clients" tab: views, advanced filter, the windowed table of every shown customer
// and the actions on a selection that outlives the filters.
import { SavedFile } from "../../ui/SavedFile";
import { openable } from "../../ui/useEscape";
import { memo, useCallback, useMemo } from "react";
import { count, CUSTOMER_FIELDS, newCondition, type Filter } from "../catalog/filters";
import { FilterPanel } from "../catalog/FilterPanel";
import { frCount, money2, plural } from "../../ui/format";
import { longDate } from "../orders/detail";
import { useCopy } from "../../ui/clipboard";
import {
  VIEWS,
  listView,
  selectShownText,
  selectionCsv,
  type CustomerRow,
  type CustomersListing,
  type ViewKey,
} from "./rules";
import { SelectAllCell } from "../../ui/SelectAllCell";
import { WindowedTable } from "../../ui/WindowedTable";
import { useSettled } from "../../ui/useSettled";

export interface ListState {
  search: string;
  group: number | null;
  filter: Filter;
  view: ViewKey;
  panel: boolean;
  selected: Set<number>;
}

const NOTE =
  "S'ajoute à la recherche, au groupe et à la vue choisie. « Sélectionner les clients filtrés », puis « Groupes… » pour les ranger.";

export function CustomerList(props: {
  listing: CustomersListing | null;
  state: ListState;
  onState: (f: (s: ListState) => ListState) => void;
  saved: string | null;
  exporting: boolean;
  onExport: (content: string) => void;
  onCustomer: (id: number) => void;
  onGroups: (ids: number[]) => void;
  onNewsletter: (ids: number[], on: boolean) => void;
}) {
  const { listing, state, onState } = props;
  const { selected } = state;
  const copier = useCopy();
  const items = listing?.items;
  const search = useSettled(state.search);
  const v = useMemo(
    () => listView(items ?? [], { search, group: state.group, filter: state.filter, view: state.view }),
    [items, search, state.group, state.filter, state.view],
  );
  const groups = useMemo(() => new Map((listing?.groups ?? []).map((g) => [g.id, g.name])), [listing]);
  const choices = useMemo(() => {
    const pairs = (listing?.groups ?? []).map((g): [string, string] => [String(g.id), g.name]);
    return { groups: pairs, defaultGroup: pairs };
  }, [listing]);
  const allShown = useMemo(() => v.shown.length > 0 && v.shown.every((c) => selected.has(c.id)), [v, selected]);
  const conditions = count(state.filter, CUSTOMER_FIELDS);

  const setSelected = (next: Set<number>) => onState((s) => ({ ...s, selected: next }));
  const toggle = useCallback(
    (id: number) =>
      onState((s) => {
        const next = new Set(s.selected);
        if (!next.delete(id)) next.add(id);
        return { ...s, selected: next };
      }),
    [onState],
  );
  const toggleFilters = () =>
    onState((s) => ({
      ...s,
      panel: !s.panel,
      filter: s.filter.conditions.length === 0 ? { conditions: [{ ...newCondition("orders", CUSTOMER_FIELDS), op: "gte" }], any: false } : s.filter,
    }));
  // Every action takes the whole selection, hidden customers included, in the listing's order.
  const chosen = useMemo(() => (selected.size === 0 ? [] : (items ?? []).filter((c) => selected.has(c.id))), [items, selected]);
  const ids = chosen.map((c) => c.id);

  return (
    <>
      <div className="viewbar" role="group" aria-label="Vues">
        {VIEWS.map(([k, label]) => (
          <button
            key={k}
            aria-pressed={state.view === k}
            className={"vtab" + (state.view === k ? " on" : "")}
            onClick={() => onState((s) => ({ ...s, view: k }))}
          >
            {label} <span className="muted">{frCount(v.counts[k])}</span>
          </button>
        ))}
        <button className={"btn sm" + (conditions > 0 ? " on" : "")} onClick={toggleFilters}>
          Filtres{conditions > 0 ? " · " + conditions : ""}
        </button>
        {v.shown.length > 0 && !allShown && (
          <button className="btn sm" onClick={() => setSelected(new Set(v.shown.map((c) => c.id)))}>
            {selectShownText(v.shown.length)}
          </button>
        )}
      </div>
      {state.panel && (
        <FilterPanel
          value={state.filter}
          onChange={(filter) => onState((s) => ({ ...s, filter }))}
          categories={[]}
          onClose={() => onState((s) => ({ ...s, panel: false }))}
          fields={CUSTOMER_FIELDS}
          choices={choices}
          note={NOTE}
        />
      )}
      {props.saved && <SavedFile label="Enregistré : " path={props.saved} />}
      {copier.fallback}
      {selected.size > 0 && (
        <div className="obar" data-demo="customers-selbar">
          <span>
            <b>{frCount(selected.size)}</b> {plural(selected.size, "sélectionné")}
          </span>
          <span className="grow" />
          <button className="btn dk" onClick={() => props.onGroups(ids)}>
            Groupes…
          </button>
          <button className="btn dk" onClick={() => props.onNewsletter(ids, true)}>
            Newsletter : activer
          </button>
          <button className="btn dk" onClick={() => props.onNewsletter(ids, false)}>
            Newsletter : désactiver
          </button>
          <button className="btn dk" onClick={() => void copier.copy(chosen.map((c) => c.email).join(", "))}>
            Copier les e-mails
          </button>
          <button className="btn dk" disabled={props.exporting || !listing} onClick={() => listing && props.onExport(selectionCsv(chosen, listing.groups))}>
            Exporter
          </button>
          <button className="btn dk" onClick={() => setSelected(new Set())}>
            Désélectionner
          </button>
        </div>
      )}
      <WindowedTable
        className={"otable" + (selected.size > 0 ? " joined" : "")}
        items={v.shown}
        columns={8}
        head={
          <tr>
            <SelectAllCell checked={allShown} onChange={() => setSelected(allShown ? new Set() : new Set(v.shown.map((c) => c.id)))} />
            <th>Nom</th>
            <th>E-mail</th>
            <th>Groupes</th>
            <th>Newsletter</th>
            <th className="num">Commandes</th>
            <th className="num">CA TTC</th>
            <th>Dernière commande</th>
          </tr>
        }
        row={(c) => <CustomerTr key={c.id} c={c} groups={groups} selected={selected.has(c.id)} onToggle={toggle} onOpen={props.onCustomer} />}
        after={listing && v.shown.length === 0 && <p className="muted pad">Aucun client pour ce filtre.</p>}
      />
    </>
  );
}

const CustomerTr = memo(function CustomerTr(props: {
  c: CustomerRow;
  groups: ReadonlyMap<number, string>;
  selected: boolean;
  onToggle: (id: number) => void;
  onOpen: (id: number) => void;
}) {
  const { c } = props;
  const cls = [props.selected && "sel", !c.active && "off"].filter(Boolean).join(" ");
  return (
    <tr className={cls || undefined} title="Fiche client" {...openable(() => props.onOpen(c.id))}>
      <td className="ck" onClick={(e) => e.stopPropagation()}>
        <input type="checkbox" aria-label={"Sélectionner " + c.email} checked={props.selected} onChange={() => props.onToggle(c.id)} />
      </td>
      <td>
        <b>
          {c.firstname} {c.lastname}
        </b>
        {c.company && <span className="muted"> · {c.company}</span>}
      </td>
      <td className="mono">{c.email}</td>
      <td>
        {c.groupIds.map((id) => (
          <span key={id} className={"badge " + (id === c.defaultGroupId ? "b-mute" : "b-info")}>
            {props.groups.get(id) ?? id}
          </span>
        ))}
      </td>
      <td>{c.newsletter ? <span className="badge b-ok">Abonné</span> : <span className="badge b-mute">Non</span>}</td>
      <td className="num">{c.orders}</td>
      <td className="num">{money2(c.spent)} €</td>
      <td className="mono muted">{longDate(c.lastOrder ?? "")}</td>
    </tr>
  );
});
