// "Nouvelle session de picking": the states, the limit and the options, the candidate
// orders with their lines, the summary and the reservation.
import { useEffect, useMemo, useState } from "react";
import { cmd } from "../../api/commands";
import { useAction } from "../../api/useAction";
import { loadPrefs } from "../../prefs";
import { frCount, plural } from "../../ui/format";
import { keyInputs, previewKey, usePreview } from "../../ui/usePreview";
import { clock, lockedElsewhere, NO_COLOR, shortDate, shortName, type OrderLine, type OrderRow, type OrdersListing } from "../orders/rules";
import {
  candidates,
  DEFAULT_LIMIT,
  incompleteOrders,
  isAvailable,
  limitOf,
  lockedNotice,
  offeredStates,
  refusalNotice,
  sourceText,
  startingStates,
  summary,
  zones,
} from "./picking";

/** What the setup hands to the preparation: the reserved orders, their lines and the listing. */
export interface Batch {
  orders: OrderRow[];
  lines: OrderLine[];
  listing: OrdersListing;
}

interface LockOutcome {
  taken: number[];
  refused: [number, string][];
}

const readListing = () => cmd.ordersList() as Promise<OrdersListing>;

// The local copy of the orders when there is one (every order still to ship, whatever its
// age), else the last 90 days read live. The copy is brought up to date first, so that the
// other stations' reservations show; when that fails, the copy is used as it stands.
async function readOrders(): Promise<{ listing: OrdersListing; states: number[]; at: number }> {
  const [first, prefs] = await Promise.all([readListing(), loadPrefs()]);
  let listing = first;
  if (listing.cachedAt !== null && (await cmd.salesSync(false).catch(() => null)) !== null) listing = await readListing();
  return { listing, states: startingStates(listing, prefs.prepareStateId), at: Date.now() };
}
const take = (ids: number[]) => cmd.ordersLock(ids, "take") as Promise<LockOutcome>;
const NO_IDS: number[] = [];
const NO_LINES: OrderLine[] = [];
const readLines = (key: string) => cmd.orderLines(keyInputs<number[]>(key)) as Promise<OrderLine[]>;

export function PickingSetup(props: { onClose: () => void; onStart: (batch: Batch) => void }) {
  const [live, setLive] = useState<{ listing: OrdersListing; at: number } | null>(null);
  const [states, setStates] = useState<number[]>([]);
  const [limitText, setLimitText] = useState(String(DEFAULT_LIMIT));
  const [oldestFirst, setOldestFirst] = useState(true);
  const [exclude, setExclude] = useState(false);
  const [refused, setRefused] = useState<[number, string][]>([]);
  const reader = useAction(readOrders);
  const reserver = useAction(take);

  // "Actualiser" reads the orders again and keeps the states the user chose.
  const load = (first: boolean) =>
    void reader.run().then((answer) => {
      if (!answer) return;
      setLive({ listing: answer.listing, at: answer.at });
      if (first) setStates(answer.states);
    });
  useEffect(() => {
    load(true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const listing = live?.listing ?? null;
  const station = listing?.station ?? "";
  const limit = limitOf(limitText);
  const shown = useMemo(() => (listing ? candidates(listing, states, limit, oldestFirst) : []), [listing, states, limit, oldestFirst]);
  const ids = useMemo(() => shown.map((o) => o.id), [shown]);
  const lines = usePreview(ids.length > 0 ? previewKey(NO_IDS, ids) : null, readLines, 0, true, true, true);
  const read = (lines.matches ? lines.value : null) ?? NO_LINES;
  const linesRead = ids.length > 0 && lines.matches;
  const incomplete = useMemo(() => incompleteOrders(read), [read]);
  const available = useMemo(() => shown.filter((o) => isAvailable(o, station, incomplete, exclude)), [shown, station, incomplete, exclude]);

  // The ticks start again as the first available orders whenever what decides them changes.
  const basis = ids.join(",") + "|" + linesRead + "|" + exclude;
  const [ticks, setTicks] = useState<{ basis: string; ids: Set<number> } | null>(null);
  const ticked = ticks && ticks.basis === basis ? ticks.ids : new Set(available.slice(0, limit).map((o) => o.id));
  const setTicked = (next: Set<number>) => setTicks({ basis, ids: next });
  const chosen = new Set(available.filter((o) => ticked.has(o.id)).map((o) => o.id));
  const sum = summary(chosen, read);
  const lockedCount = shown.filter((o) => lockedElsewhere(o, station)).length;
  const offered = listing ? offeredStates(listing) : [];

  const start = async () => {
    const wanted = shown.filter((o) => chosen.has(o.id)).map((o) => o.id);
    const answer = await reserver.run(wanted);
    if (!answer || !listing) return;
    setRefused(answer.refused);
    const taken = new Set(answer.taken);
    if (taken.size === 0) return;
    props.onStart({
      orders: listing.items.filter((o) => taken.has(o.id)),
      lines: read.filter((l) => taken.has(l.orderId)),
      listing,
    });
  };

  const refusal = refusalNotice(refused, shown);
  const notices = [sum.stock, lockedNotice(lockedCount), refusal].filter((n): n is string => n !== null);

  return (
    <>
      <header className="pick-head">
        <button className="btn dk" onClick={props.onClose}>
          ← Commandes
        </button>
        <div className="grow">
          <h2>Nouvelle session de picking</h2>
          <div className="sub">
            {(station || "Poste") + " · " + (live ? "commandes lues à " + clock(live.at) + " · " + sourceText(live.listing) : "Chargement…")}
          </div>
        </div>
        <button className="btn dk" title="Relire les commandes de la boutique" disabled={reader.running || reserver.running} onClick={() => load(false)}>
          Actualiser
        </button>
      </header>
      <div className="pick-start">
        <aside className="pick-col" aria-label="Options">
          <div className="field-label">Statuts à préparer</div>
          {offered.map((s) => (
            <label key={s.id} className="check opt">
              <input
                type="checkbox"
                checked={states.includes(s.id)}
                onChange={(e) => setStates((now) => (e.target.checked ? [...now, s.id] : now.filter((id) => id !== s.id)))}
              />
              <i className="dot" style={{ background: s.color || NO_COLOR }} />
              <span className="grow">{s.name}</span>
              <span className="muted">{frCount(s.count)}</span>
            </label>
          ))}
          <div className="field-label">Limiter</div>
          <label className="check opt">
            Au plus
            <input
              className="input-sm"
              type="number"
              min={1}
              aria-label="Nombre de commandes au plus"
              value={limitText}
              onChange={(e) => setLimitText(e.target.value)}
            />
            commandes
          </label>
          <label className="check opt">
            <input type="checkbox" checked={oldestFirst} onChange={(e) => setOldestFirst(e.target.checked)} /> Les plus anciennes
            d'abord
          </label>
          <label className="check opt">
            <input type="checkbox" checked={exclude} onChange={(e) => setExclude(e.target.checked)} /> Exclure les commandes
            incomplètes (stock)
          </label>
          <p className="note">
            Les commandes choisies vous sont réservées pendant la préparation : un autre poste ne peut pas les prendre. Elles
            se libèrent quand vous quittez la préparation, ou d'elles-mêmes après 2 h sans activité.
          </p>
        </aside>
        <section className="pick-mid" aria-label="Commandes candidates">
          <div className="cand-head">
            <b className="grow">Commandes candidates</b>
            <button className="btn sm" onClick={() => setTicked(new Set(available.map((o) => o.id)))}>
              Tout cocher
            </button>
            <button className="btn sm" onClick={() => setTicked(new Set())}>
              Aucune
            </button>
          </div>
          {reader.error && <div className="alert err">{reader.error}</div>}
          {lines.error && <div className="alert err">{lines.error}</div>}
          {shown.map((o) => {
            const free = available.includes(o);
            const where = zones(read, o.id);
            return (
              <label key={o.id} className={"cand" + (free ? "" : " off")}>
                <input
                  type="checkbox"
                  aria-label={"Choisir " + o.reference}
                  disabled={!free}
                  checked={free && ticked.has(o.id)}
                  onChange={(e) => {
                    const next = new Set(ticked);
                    if (e.target.checked) next.add(o.id);
                    else next.delete(o.id);
                    setTicked(next);
                  }}
                />
                <b className="mono">{o.reference}</b>
                <span>{shortName(o.firstname, o.lastname)}</span>
                <span className="mono muted">{shortDate(o.date)}</span>
                <span className="grow muted">
                  {o.items} {plural(o.items, "article")}
                  {where && " · " + where}
                </span>
                <CandidateBadge order={o} station={station} incomplete={incomplete.has(o.id)} />
              </label>
            );
          })}
          {listing && shown.length === 0 && <p className="muted pad">Aucune commande à ce statut.</p>}
        </section>
        <aside className="pick-sum" aria-label="Résumé">
          <b>Résumé</b>
          <div className="sum-row">
            <span>Commandes</span>
            <b>{frCount(sum.orders)}</b>
          </div>
          <div className="sum-row">
            <span>Articles à prendre</span>
            <b>{frCount(sum.articles)}</b>
          </div>
          <div className="sum-row">
            <span>Emplacements</span>
            <b>
              {frCount(sum.locations)}
              {sum.aisles.length > 0 && <span className="muted"> · allées {sum.aisles.join(", ")}</span>}
            </b>
          </div>
          {notices.map((n) => (
            <div key={n} className="alert warn">
              {n}
            </div>
          ))}
          {reserver.error && <div className="alert err">{reserver.error}</div>}
          <button
            className="btn pri big"
            disabled={chosen.size === 0 || !linesRead || reserver.running}
            title={chosen.size > 0 && !linesRead ? "Lecture des articles…" : undefined}
            onClick={() => void start()}
          >
            {reserver.slow && <span className="spinner" />}
            {reserver.running ? "Réservation des commandes…" : "Démarrer la préparation"}
          </button>
        </aside>
      </div>
    </>
  );
}

function CandidateBadge(props: { order: OrderRow; station: string; incomplete: boolean }) {
  const { order: o } = props;
  if (lockedElsewhere(o, props.station)) return <span className="badge b-mute">🔒 En préparation · {o.lockedBy}</span>;
  if (props.incomplete) return <span className="badge b-warn">Stock insuffisant</span>;
  return <span className="badge b-ok">Prête</span>;
}
