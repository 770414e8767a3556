// The promo codes of the shop: the list, who used the chosen code, and the deletion of
// the expired codes no order used.
import { SavedFile } from "../../ui/SavedFile";
import { useEffect, useId, useRef, useState } from "react";
import { openable, useModal } from "../../ui/useEscape";
import { cmd } from "../../api/commands";
import { useAction } from "../../api/useAction";
import { useCopy } from "../../ui/clipboard";
import { Spin } from "../../ui/Spin";
import { frCount, money2, plural } from "../../ui/format";
import { applyPlan } from "../../ui/useBulkRunner";
import { usePreview } from "../../ui/usePreview";
import { useQueuedLoad } from "../orders/useSalesData";
import { CustomerDetailPanel } from "../orders/CustomerDetail";
import { OrderDetailPanel } from "../orders/OrderDetail";
import { shortDate, type OrderState } from "../orders/rules";
import { StatePill } from "../orders/StatePill";
import {
  abandoned,
  codeDate,
  codeReduction,
  expiredUnused,
  isVisitor,
  localNowText,
  matchingCodes,
  purgeCsv,
  purgeFileName,
  purgeOutcome,
  usageCsv,
  usageEmails,
  usageFileName,
  usageLimits,
  type CartRule,
  type CodeUsage,
  type PurgeSummary,
} from "./codes";

const readCodes = async () => ((await cmd.cartRules()) as { items?: CartRule[] }).items ?? [];
// The key is the code's id and the choice's number: choosing a code again reads it again.
const readUsage = async (key: string) => {
  const u = (await cmd.cartRuleUsage(Number(key.split(":")[0]))) as Partial<CodeUsage> | null;
  return { orders: u?.orders ?? [], carts: u?.carts ?? [] } as CodeUsage;
};
const saveFile = (name: string, content: string) => cmd.saveExport(name, content);
const readStates = async () => ((await cmd.ordersList()) as { states?: OrderState[] }).states ?? [];

type UsageTab = "orders" | "carts";

export function CodesTab({ profileId }: { profileId: string }) {
  const [codes, setCodes] = useState<CartRule[] | null>(null);
  const [search, setSearch] = useState("");
  const [chosen, setChosen] = useState<{ rule: CartRule; key: string } | null>(null);
  const [usageTab, setUsageTab] = useState<UsageTab>("orders");
  const [states, setStates] = useState<OrderState[]>([]);
  const [orderPanel, setOrderPanel] = useState<number | null>(null);
  const [customerPanel, setCustomerPanel] = useState<number | null>(null);
  // What the last copy gave for the usage it was made of: a count, or null when refused.
  const [copied, setCopied] = useState<{ key: string; n: number | null } | null>(null);
  const [purging, setPurging] = useState(false);
  const lister = useAction(readCodes);
  const exporter = useAction(saveFile);
  const [saved, setSaved] = useState<{ key: string; path: string } | null>(null);
  const copier = useCopy();
  const choices = useRef(0);
  const statesAsked = useRef(false);
  const usage = usePreview(chosen?.key ?? null, readUsage, 0, true, true, true);
  const shown = usage.matches ? usage.value : null;

  // A reload asked while one runs (after a change) is made again once it ends: the answer
  // of a read started before the change must not be the last one shown.
  const reload = useQueuedLoad(async () => {
    const list = await lister.run();
    if (list) setCodes(list);
  });
  useEffect(() => {
    void reload();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const choose = (rule: CartRule) => {
    setChosen({ rule, key: rule.id + ":" + ++choices.current });
    if (!statesAsked.current) {
      statesAsked.current = true;
      // Only for the state pills: without them every state reads "?".
      readStates().then(setStates, () => {});
    }
  };
  const purged = () => {
    setChosen(null);
    void reload();
  };

  const key = chosen?.key ?? "";
  const emails = shown ? usageEmails(shown) : [];
  const copy = async () => {
    const ok = await copier.copy(emails.join(", "));
    setCopied({ key, n: ok ? emails.length : null });
  };
  const exportUsage = async () => {
    if (!shown || !chosen) return;
    const path = await exporter.run(usageFileName(chosen.rule), usageCsv(shown));
    if (path) setSaved({ key, path });
  };

  const nowLocal = localNowText();
  const expired = codes ? expiredUnused(codes, nowLocal) : 0;
  const rows = codes ? matchingCodes(codes, search) : [];
  const mine = copied?.key === key ? copied : null;
  const copyText = mine && mine.n !== null ? frCount(mine.n) + " " + plural(mine.n, "e-mail") + " " + plural(mine.n, "copié") : "Copier les e-mails";
  const count = (n: number | undefined) => (n === undefined ? "…" : frCount(n));
  const lost = shown ? abandoned(shown) : 0;

  return (
    <div className="cartrules">
      <section className="card cr-list" aria-label="Codes promo">
        <div className="promos-head">
          <label className="search">
            <input aria-label="Rechercher un code" placeholder="Code ou nom…" value={search} onChange={(e) => setSearch(e.target.value)} />
          </label>
          <span className="grow" />
          <button className="btn" disabled={lister.running} onClick={() => void reload()}>
            <Spin on={lister.slow} />
            Actualiser
          </button>
          <button
            className="btn danger"
            disabled={expired === 0}
            title="Codes dont la validité est terminée et jamais utilisés dans une commande"
            onClick={() => setPurging(true)}
          >
            Supprimer les périmés non utilisés{expired > 0 ? " (" + frCount(expired) + ")" : ""}…
          </button>
        </div>
        {lister.error && <div className="alert err">{lister.error}</div>}
        <div className="table-scroll">
          <table className="t">
            <thead>
              <tr>
                <th>Code</th>
                <th>Nom</th>
                <th>Réduction</th>
                <th>Validité</th>
                <th className="num">Commandes</th>
                <th className="num">Paniers</th>
                <th className="num">Remises</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr
                  key={r.id}
                  className={[chosen?.rule.id === r.id ? "sel" : "", r.active ? "" : "off"].join(" ").trim() || undefined}
                  {...openable(() => choose(r))}
                >
                  <td className="mono nowrap">{r.code ? <b>{r.code}</b> : <span className="muted">(automatique)</span>}</td>
                  <td>{r.name}</td>
                  <td>{codeReduction(r)}</td>
                  <td className="mono muted">
                    {/* Broken after the arrow only. */}
                    <span className="nowrap">{codeDate(r.from)} →</span> <span className="nowrap">{codeDate(r.to)}</span>
                  </td>
                  <td className="num">{frCount(Number(r.orders))}</td>
                  <td className="num">{frCount(Number(r.carts))}</td>
                  <td className="num">{money2(r.discountTotal)} €</td>
                </tr>
              ))}
            </tbody>
          </table>
          {codes && rows.length === 0 && <div className="empty">Aucun code promo.</div>}
        </div>
      </section>

      {chosen && (
        <section className="card cr-usage" aria-label="Utilisations du code" data-demo="code-usage">
          <div>
            <b className="mono">{chosen.rule.code || chosen.rule.name}</b>
            <div className="muted">{usageLimits(chosen.rule)}</div>
          </div>
          <div className="promos-head">
            <button className="btn" disabled={emails.length === 0} onClick={() => void copy()}>
              {copyText}
            </button>
            <button className="btn" disabled={!shown || exporter.running} onClick={() => void exportUsage()}>
              <Spin on={exporter.slow} />
              Exporter CSV
            </button>
          </div>
          {usage.error && <div className="alert err">{usage.error}</div>}
          {exporter.error && <div className="alert err">{exporter.error}</div>}
          {mine && mine.n === null && copier.fallback}
          {saved?.key === key && !exporter.error && <SavedFile label="Enregistré : " path={saved.path} />}
          <div className="seg-mini" role="tablist" aria-label="Utilisations">
            <button role="tab" aria-selected={usageTab === "orders"} className={usageTab === "orders" ? "on" : ""} onClick={() => setUsageTab("orders")}>
              Commandes ({count(shown?.orders.length)})
            </button>
            <button role="tab" aria-selected={usageTab === "carts"} className={usageTab === "carts" ? "on" : ""} onClick={() => setUsageTab("carts")}>
              Paniers ({count(shown?.carts.length)}
              {lost > 0 ? ", dont " + frCount(lost) + " " + plural(lost, "abandonné") : ""})
            </button>
          </div>
          {shown && (
            <div className="table-scroll">
              {usageTab === "orders" ? (
                <OrdersUsage usage={shown} states={states} onOrder={setOrderPanel} onCustomer={setCustomerPanel} />
              ) : (
                <CartsUsage usage={shown} onOrder={setOrderPanel} onCustomer={setCustomerPanel} />
              )}
              {(usageTab === "orders" ? shown.orders : shown.carts).length === 0 && <div className="empty">Aucune utilisation.</div>}
            </div>
          )}
        </section>
      )}

      {purging && <PurgeDialog onClose={() => setPurging(false)} onPurged={purged} />}
      {orderPanel !== null && (
        <OrderDetailPanel key={orderPanel} id={orderPanel} profileId={profileId} states={states} onClose={() => setOrderPanel(null)} onChanged={() => {}} />
      )}
      {customerPanel !== null && (
        <CustomerDetailPanel
          id={customerPanel}
          states={states}
          onClose={() => setCustomerPanel(null)}
          onOpenOrder={(id) => {
            setCustomerPanel(null);
            setOrderPanel(id);
          }}
        />
      )}
    </div>
  );
}

/** A customer's name that opens the customer, without the row's own click. */
function CustomerLink(props: { name: string; id: number; onCustomer: (id: number) => void }) {
  return (
    <button
      className="linkish"
      onClick={(e) => {
        e.stopPropagation();
        props.onCustomer(props.id);
      }}
    >
      {props.name}
    </button>
  );
}

function OrdersUsage(props: { usage: CodeUsage; states: OrderState[]; onOrder: (id: number) => void; onCustomer: (id: number) => void }) {
  return (
    <table className="t">
      <thead>
        <tr>
          <th>Commande</th>
          <th>Date</th>
          <th>Client</th>
          <th>E-mail</th>
          <th>Statut</th>
          <th className="num">Total TTC</th>
          <th className="num">Remise</th>
        </tr>
      </thead>
      <tbody>
        {props.usage.orders.map((o) => (
          <tr key={o.id} className="clickable" {...openable(() => props.onOrder(o.id))}>
            <td>
              <span className="linkish">{o.reference}</span>
            </td>
            <td className="mono muted">{shortDate(o.date)}</td>
            <td>{o.customerId ? <CustomerLink name={o.customer} id={o.customerId} onCustomer={props.onCustomer} /> : o.customer}</td>
            <td>{o.email}</td>
            <td>
              <StatePill state={props.states.find((s) => s.id === o.stateId)} />
            </td>
            <td className="num">{money2(o.totalPaid)} €</td>
            <td className="num">−{money2(o.discount)} €</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function CartsUsage(props: { usage: CodeUsage; onOrder: (id: number) => void; onCustomer: (id: number) => void }) {
  return (
    <table className="t">
      <thead>
        <tr>
          <th>Panier</th>
          <th>Mis à jour</th>
          <th>Client</th>
          <th>E-mail</th>
          <th className="num">Articles</th>
          <th>Commande</th>
        </tr>
      </thead>
      <tbody>
        {props.usage.carts.map((c) => (
          <tr key={c.id}>
            <td className="mono">n° {c.id}</td>
            <td className="mono muted">{shortDate(c.date)}</td>
            <td>{isVisitor(c) ? <span className="muted">Visiteur</span> : <CustomerLink name={c.customer} id={c.customerId!} onCustomer={props.onCustomer} />}</td>
            <td>{c.email}</td>
            <td className="num">{frCount(Number(c.products))}</td>
            <td>
              {c.orderId ? (
                <button className="linkish" onClick={() => props.onOrder(c.orderId!)}>
                  commandé (n° {c.orderId})
                </button>
              ) : (
                <span className="badge b-warn">Abandonné</span>
              )}
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

const askPurge = (nowLocal: string) => cmd.cartRulesPurgePreview(nowLocal) as Promise<PurgeSummary>;

export function PurgeDialog(props: { onClose: () => void; onPurged: () => void }) {
  const [summary, setSummary] = useState<PurgeSummary | null>(null);
  const [outcome, setOutcome] = useState<string | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  const previewer = useAction(askPurge);
  const deleter = useAction(applyPlan);
  const exporter = useAction(saveFile);
  const titleId = useId();

  useEffect(() => {
    void previewer.run(localNowText()).then((s) => s && setSummary(s));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const lines = summary?.lines ?? [];
  const remove = async () => {
    if (!summary) return;
    const result = await deleter.run(summary.planId);
    if (!result) return;
    setOutcome(purgeOutcome(result.report));
    props.onPurged();
  };
  const exportList = async () => {
    const path = await exporter.run(purgeFileName(localNowText()), purgeCsv(lines));
    if (path) setSaved(path);
  };
  const errors = [previewer.error, deleter.error, exporter.error].filter((e): e is string => !!e);
  const box = useRef<HTMLElement>(null);
  useModal(box, props.onClose, !deleter.running);

  return (
    <div className="veil">
      <section ref={box} tabIndex={-1} className="dlg dlg-sm" role="dialog" aria-modal="true" aria-labelledby={titleId} data-demo="codes-purge">
        <header className="dlg-head">
          <div className="grow">
            <h2 id={titleId}>Supprimer les codes périmés non utilisés</h2>
            <div className="muted">Fin de validité passée et aucune commande. Le module revérifie chaque code avant de le supprimer.</div>
          </div>
          <button className="btn ghost" aria-label="Fermer" disabled={deleter.running} onClick={props.onClose}>
            ✕
          </button>
        </header>
        <div className="dlg-body">
          <div className="dlg-preview">
            {errors.map((e, i) => (
              <div key={i} className="alert err">
                {e}
              </div>
            ))}
            {saved && !exporter.error && <SavedFile label="Enregistré : " path={saved} />}
            {outcome !== null ? (
              <b>{outcome}</b>
            ) : summary && lines.length === 0 ? (
              <p className="muted">Aucun code périmé non utilisé.</p>
            ) : (
              summary && (
                <div className="table-scroll purge-list">
                  <table className="t">
                    <thead>
                      <tr>
                        <th>Code</th>
                        <th>Nom</th>
                        <th>Fin de validité</th>
                        <th className="num">Paniers</th>
                      </tr>
                    </thead>
                    <tbody>
                      {lines.map((l) => (
                        <tr key={l.id}>
                          <td className="mono">{l.code ? <b>{l.code}</b> : <span className="muted">(automatique)</span>}</td>
                          <td>{l.name}</td>
                          <td className="mono muted">{codeDate(l.to)}</td>
                          <td className="num">{frCount(Number(l.carts))}</td>
                        </tr>
                      ))}
                    </tbody>
                  </table>
                </div>
              )
            )}
          </div>
        </div>
        <footer className="dlg-foot">
          {outcome !== null ? (
            <>
              <span className="grow" />
              <button className="btn pri" onClick={props.onClose}>
                Fermer
              </button>
            </>
          ) : (
            <>
              <span className="muted grow">Irréversible : exportez la liste pour garder une trace.</span>
              <button className="btn" disabled={lines.length === 0 || exporter.running} onClick={() => void exportList()}>
                <Spin on={exporter.slow} />
                Exporter la liste (CSV)
              </button>
              <button className="btn" disabled={deleter.running} onClick={props.onClose}>
                Annuler
              </button>
              <button className="btn pri danger" disabled={lines.length === 0 || deleter.running} onClick={() => void remove()}>
                <Spin on={deleter.slow} />
                {deleter.running ? "Suppression…" : "Supprimer " + frCount(lines.length) + " " + plural(lines.length, "code")}
              </button>
            </>
          )}
        </footer>
      </section>
    </div>
  );
}
