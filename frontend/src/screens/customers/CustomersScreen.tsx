// "Clients": the loaded customers (the sales copy, or read live until the first copy),
// shared by the three tabs, the groups and newsletter dialogs and the detail panels.
import { useCallback, useEffect, useRef, useState } from "react";
import { cmd } from "../../api/commands";
import { useAction } from "../../api/useAction";
import { EMPTY_FILTER } from "../catalog/filters";
import { CustomerDetailPanel } from "../orders/CustomerDetail";
import { OrderDetailPanel } from "../orders/OrderDetail";
import { freshnessLabel, type OrderState, type OrdersListing } from "../orders/rules";
import { useQueuedLoad, useSalesData } from "../orders/useSalesData";
import { ByProductTab } from "./ByProductTab";
import { CustomerList, type ListState } from "./CustomerList";
import { GroupsDialog } from "./GroupsDialog";
import { GroupsTab } from "./GroupsTab";
import { NewsletterDialog } from "./NewsletterDialog";
import { prepareCustomerSearch, statesSince, type CustomerRow, type CustomersListing } from "./rules";

type Tab = "list" | "product" | "groups";

const TABS: [Tab, string][] = [
  ["list", "Clients"],
  ["product", "Clients par produit"],
  ["groups", "Groupes"],
];

const readCustomers = () => cmd.customersList() as Promise<CustomersListing>;
const saveCsv = (content: string) => cmd.saveExport("clients-" + Date.now() + ".csv", content);

const NO_CUSTOMERS: CustomerRow[] = [];
const FIRST_LIST: ListState = { search: "", group: null, filter: EMPTY_FILTER, view: "all", panel: false, selected: new Set() };

export function CustomersScreen({ profileId }: { profileId: string }) {
  const [tab, setTab] = useState<Tab>("list");
  const [listing, setListing] = useState<CustomersListing | null>(null);
  const [readAt, setReadAt] = useState<number | null>(null);
  const [list, setList] = useState<ListState>(FIRST_LIST);
  const [groupsFor, setGroupsFor] = useState<number[] | null>(null);
  const [newsletter, setNewsletter] = useState<{ ids: number[]; on: boolean } | null>(null);
  const [customerPanel, setCustomerPanel] = useState<number | null>(null);
  const [orderPanel, setOrderPanel] = useState<number | null>(null);
  const [states, setStates] = useState<OrderState[] | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  const lister = useAction(readCustomers);
  const exporter = useAction(saveCsv);

  const load = useQueuedLoad(async () => {
    const answer = await lister.run();
    if (answer) {
      setListing(answer);
      setReadAt(Date.now());
      setList((l) => {
        if (l.selected.size === 0) return l;
        const listed = new Set(answer.items.map((c) => c.id));
        return { ...l, selected: new Set([...l.selected].filter((id) => listed.has(id))) };
      });
      void prepareCustomerSearch(answer.items);
    }
  });
  // A synchronisation that brought nothing new leaves the list read, now known to be current.
  const sales = useSalesData(load, () => setListing((l) => l && l.cachedAt !== null ? { ...l, cachedAt: Math.floor(Date.now() / 1000) } : l));
  const refresh = sales.refresh;
  useEffect(() => {
    void refresh();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The panels show order states: read once they are first needed; a failure leaves
  // them empty until the next opening.
  const asking = useRef(false);
  const needStates = () => {
    if (states !== null || asking.current) return;
    asking.current = true;
    (cmd.ordersList(statesSince()) as Promise<OrdersListing>)
      .then(
        (l) => setStates(l.states),
        () => {},
      )
      .finally(() => {
        asking.current = false;
      });
  };
  const openCustomer = useCallback(
    (id: number) => {
      needStates();
      setCustomerPanel(id);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [states],
  );
  const openOrder = (id: number) => {
    needStates();
    setOrderPanel(id);
  };

  const exportCsv = async (content: string) => {
    setSaved(null);
    const path = await exporter.run(content);
    if (path) setSaved(path);
  };

  const busy = lister.running || sales.running;
  const error = lister.error ?? exporter.error ?? sales.error;
  const groups = listing?.groups ?? [];
  return (
    <div className="customers">
      <div className="otop">
        <div className="seg-mini" role="tablist" aria-label="Clients">
          {TABS.map(([k, label]) => (
            <button key={k} role="tab" aria-selected={tab === k} className={tab === k ? "on" : ""} onClick={() => setTab(k)}>
              {label}
            </button>
          ))}
        </div>
        {tab === "list" && (
          <>
            <label className="search">
              <span className="sr-only">Rechercher</span>
              <input
                type="search"
                placeholder="Nom, e-mail, société…"
                value={list.search}
                onChange={(e) => setList((l) => ({ ...l, search: e.target.value }))}
              />
            </label>
            <label className="field-inline">
              <span className="sr-only">Groupe</span>
              <select
                aria-label="Groupe"
                value={list.group ?? ""}
                onChange={(e) => setList((l) => ({ ...l, group: e.target.value === "" ? null : Number(e.target.value) }))}
              >
                <option value="">Tous les groupes</option>
                {groups.map((g) => (
                  <option key={g.id} value={g.id}>
                    {g.name}
                  </option>
                ))}
              </select>
            </label>
            <span className="fresh" data-demo="customers-fresh">
              {busy ? <span className="spinner" /> : <span className="dot" />}
              {sales.label ?? freshnessLabel(listing?.cachedAt ?? null, readAt)}
            </span>
            <span className="grow" />
            <button className="btn sm" disabled={busy} onClick={() => void refresh()}>
              Actualiser
            </button>
          </>
        )}
      </div>
      {error && <div className="alert err">{error}</div>}
      {tab === "list" && (
        <CustomerList
          listing={listing}
          state={list}
          onState={setList}
          saved={error ? null : saved}
          exporting={exporter.running}
          onExport={(content) => void exportCsv(content)}
          onCustomer={openCustomer}
          onGroups={setGroupsFor}
          onNewsletter={(ids, on) => setNewsletter({ ids, on })}
        />
      )}
      {tab === "product" && <ByProductTab groups={groups} onGroups={setGroupsFor} onCustomer={openCustomer} onOrder={openOrder} />}
      {tab === "groups" && <GroupsTab customers={listing?.items ?? NO_CUSTOMERS} onChanged={() => void refresh()} />}
      {groupsFor && listing && (
        <GroupsDialog ids={groupsFor} listing={listing} onClose={() => setGroupsFor(null)} onApplied={() => void refresh()} />
      )}
      {newsletter && (
        <NewsletterDialog
          ids={newsletter.ids}
          on={newsletter.on}
          onClose={() => setNewsletter(null)}
          onApplied={() => void refresh()}
        />
      )}
      {customerPanel !== null && (
        <CustomerDetailPanel
          id={customerPanel}
          states={states ?? []}
          onClose={() => setCustomerPanel(null)}
          onOpenOrder={(id) => {
            setCustomerPanel(null);
            openOrder(id);
          }}
        />
      )}
      {orderPanel !== null && (
        <OrderDetailPanel
          key={orderPanel}
          id={orderPanel}
          profileId={profileId}
          states={states ?? []}
          onClose={() => setOrderPanel(null)}
          onChanged={() => {}}
        />
      )}
    </div>
  );
}
