// The preparation: one list of articles to pick by scanning or by hand, then each parcel
// checked by scanning, its papers printed and the order marked shipped, the reservations
// kept alive meanwhile and released on leaving.
import { useCallback, useEffect, useRef, useState } from "react";
import { cmd } from "../../api/commands";
import { thumbUrl } from "../../api/core";
import { useAction } from "../../api/useAction";
import { shippedState, useShopPrefs } from "../../prefs";
import { frCount, plural } from "../../ui/format";
import { shortName } from "../orders/rules";
import { confirmTone, errorTone } from "../orders/tones";
import { markShipped, printPapers } from "./actions";
import {
  allPicked,
  nextOrder,
  orderBadge,
  parcel,
  pickList,
  pickOne,
  REFOCUS_MS,
  REFRESH_MS,
  scan,
  SCAN_REFRESH_MS,
  type Feedback,
  type ScanState,
} from "./picking";
import type { Batch } from "./PickingSetup";

/** A field the user types into: the scan input leaves the focus there. */
function isTextField(el: Element | null): boolean {
  if (el instanceof HTMLTextAreaElement) return true;
  return el instanceof HTMLInputElement && !["checkbox", "radio", "button", "submit", "reset", "file"].includes(el.type);
}

export function PickingPrep(props: { batch: Batch; profileId: string; onClose: () => void }) {
  const { orders, lines, listing } = props.batch;
  const prefs = useShopPrefs();
  const [picking, setPicking] = useState<ScanState>(() => ({ entries: pickList(lines), packing: new Map() }));
  const [current, setCurrent] = useState(orders[0].id);
  const [shipped, setShipped] = useState<ReadonlySet<number>>(() => new Set());
  const [typed, setTyped] = useState<ReadonlyMap<number, string>>(() => new Map());
  const [feedback, setFeedback] = useState<Feedback | null>(null);
  const [sound, setSound] = useState(true);
  const [code, setCode] = useState("");
  const [leaving, setLeaving] = useState(false);
  // The order whose marking or printing failed last, and the marking's own refusal.
  const [failedOn, setFailedOn] = useState<number | null>(null);
  const [refusal, setRefusal] = useState<string | null>(null);
  const marker = useAction(markShipped);
  const printer = useAction(printPapers);
  const scanInput = useRef<HTMLInputElement>(null);
  const lastRefresh = useRef(Date.now());
  const shippedNow = useRef(shipped);
  shippedNow.current = shipped;

  const refresh = useCallback(() => {
    lastRefresh.current = Date.now();
    const ids = orders.filter((o) => !shippedNow.current.has(o.id)).map((o) => o.id);
    if (ids.length > 0) cmd.ordersLock(ids, "refresh").catch(() => {});
  }, [orders]);
  // Armed when the view opens and again at each order shipped.
  useEffect(() => {
    const timer = setInterval(refresh, REFRESH_MS);
    return () => clearInterval(timer);
  }, [refresh, shipped.size]);

  const refocusSoon = () =>
    setTimeout(() => {
      if (!isTextField(document.activeElement)) scanInput.current?.focus();
    }, REFOCUS_MS);

  const { entries, packing } = picking;
  const order = orders.find((o) => o.id === current) ?? orders[0];
  const done = allPicked(entries);
  const total = entries.reduce((n, e) => n + e.qty, 0);
  const picked = entries.reduce((n, e) => n + Math.min(e.picked, e.qty), 0);
  const taken = entries.filter((e) => e.picked >= e.qty).length;
  const firstOpen = entries.findIndex((e) => e.picked < e.qty);
  const box = parcel(order.id, lines, packing);
  const isShipped = shipped.has(order.id);
  const failure = failedOn === order.id ? (refusal ?? marker.error ?? printer.error) : null;

  const onScan = () => {
    const scanned = code.trim();
    setCode("");
    if (scanned === "") return;
    if (Date.now() - lastRefresh.current >= SCAN_REFRESH_MS) refresh();
    const outcome = scan(picking, scanned, order, lines);
    setPicking(outcome.state);
    setFeedback(outcome.feedback);
    if (sound) (outcome.feedback.ok ? confirmTone : errorTone)();
  };

  const startAction = () => {
    setFailedOn(null);
    setRefusal(null);
    marker.clearError();
    printer.clearError();
  };
  const ship = async () => {
    const id = order.id;
    startAction();
    const answer = await marker.run(id, typed.get(id) ?? "", shippedState(listing.states, prefs)?.id ?? null);
    if (answer === null) {
      const now = new Set(shippedNow.current).add(id);
      setShipped(now);
      setCurrent(nextOrder(orders, id, now));
      return;
    }
    setFailedOn(id);
    if (answer !== undefined) setRefusal(answer);
  };
  const print = async () => {
    const id = order.id;
    startAction();
    const answer = await printer.run(id);
    if (answer === undefined) setFailedOn(id);
  };
  const leave = async () => {
    setLeaving(true);
    await cmd.ordersLock(
      orders.map((o) => o.id),
      "release",
    ).catch(() => {});
    props.onClose();
  };

  const station = listing.station;
  const n = orders.length;
  return (
    <>
      <header className="pick-head">
        <button className="btn dk" disabled={leaving} onClick={() => void leave()}>
          ← Quitter
        </button>
        <div className="grow">
          <h2>
            Picking · {frCount(n)} {plural(n, "commande")} · {frCount(total)} {plural(total, "article")}
          </h2>
          <div className="sub">
            {frCount(n)} {plural(n, "commande")} {plural(n, "réservée")} à {station || "ce poste"}
          </div>
        </div>
        <div className="progress" role="progressbar" aria-label="Progression" aria-valuenow={picked} aria-valuemax={total}>
          <i style={{ width: (100 * picked) / Math.max(1, total) + "%" }} />
        </div>
        <span className="mono">
          {frCount(picked)} / {frCount(total)}
        </span>
        <button className={"btn dk" + (sound ? " on" : "")} aria-pressed={sound} onClick={() => setSound((s) => !s)}>
          {sound ? "Son activé" : "Son coupé"}
        </button>
      </header>
      <div className="pick-body">
        <section className="pick-left" aria-label="Articles">
          <label className="field-label" htmlFor="pick-scan">
            {done ? "Contrôle du colis " + order.reference : "Scanner un article"}
          </label>
          <input
            id="pick-scan"
            ref={scanInput}
            className="scan-input mono"
            placeholder="EAN13 ou référence…"
            autoComplete="off"
            autoFocus
            value={code}
            onChange={(e) => setCode(e.target.value)}
            onBlur={refocusSoon}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                onScan();
              }
            }}
          />
          {feedback && (
            <div className={"scan-fb " + (feedback.ok ? "ok" : "err")} role="status">
              <b>{feedback.title}</b>
              <div className="mono">{feedback.detail}</div>
            </div>
          )}
          <div className="row2 tight">
            <b>Liste consolidée</b>
            <span className="muted">· triée par emplacement</span>
            <span className="badge b-ok">
              {frCount(taken)} {plural(taken, "ligne")} {plural(taken, "prise")}
            </span>
            <span className="badge b-mute">
              {frCount(entries.length - taken)} {plural(entries.length - taken, "restante")}
            </span>
          </div>
          <div className="picks" aria-label="Liste consolidée">
            {entries.map((e, i) => {
              const complete = e.picked >= e.qty;
              return (
                <div key={e.key} className={"pk" + (complete ? " done" : "") + (i === firstOpen ? " cur" : "")}>
                  <span className="loc mono">{e.location || "—"}</span>
                  {e.imageId ? <img alt="" src={thumbUrl(props.profileId, e.imageId)} /> : <span className="noimg" />}
                  <div className="pk-name">
                    <div>{e.name}</div>
                    <div className="muted small mono">
                      {e.reference} · {e.ean13 || "sans EAN"}
                    </div>
                  </div>
                  <span className="badge b-mute">{e.orders} cmd</span>
                  <span className="pk-qty">
                    {e.picked} / {e.qty}
                  </span>
                  <button
                    className="btn"
                    title="Compter à la main (sans scan)"
                    aria-label={"Prendre " + e.name}
                    disabled={complete}
                    onClick={() =>
                      setPicking((s) => (s.entries[i].picked < s.entries[i].qty ? { ...s, entries: pickOne(s.entries, i) } : s))
                    }
                  >
                    +1
                  </button>
                </div>
              );
            })}
          </div>
        </section>
        <aside className="pick-right" aria-label="Contrôle au colisage">
          <div className="pack-head">
            <b>Contrôle au colisage</b>
            <span className="muted small">{done ? "Scannez chaque article dans son colis" : "Disponible quand tous les articles sont pris"}</span>
          </div>
          <div className="pack" aria-label={"Colis " + order.reference}>
            <div className="pack-line">
              <b className="mono">{order.reference}</b>
              <span>{shortName(order.firstname, order.lastname)}</span>
              <span className="grow" />
              <b>
                {box.packed} / {box.ordered}
              </b>
            </div>
            {box.lines.map((p, i) => (
              <div key={i} className="pack-line">
                <span className={"badge " + (p.complete ? "b-ok" : "b-mute")}>
                  {(p.complete ? "✓ " : "… ") + p.packed + "/" + p.line.quantity}
                </span>
                <span>{p.line.name}</span>
              </div>
            ))}
            <label className="field">
              <span className="field-label">N° de suivi</span>
              <input
                className="mono"
                value={typed.get(order.id) ?? ""}
                disabled={isShipped}
                onChange={(e) => {
                  const value = e.target.value;
                  setTyped((t) => new Map(t).set(order.id, value));
                }}
                onBlur={refocusSoon}
                onKeyDown={(e) => {
                  if (e.key === "Enter") {
                    e.preventDefault();
                    scanInput.current?.focus();
                  }
                }}
              />
            </label>
            <button className="btn" disabled={printer.running} onClick={() => void print()}>
              {printer.slow && <span className="spinner" />}
              BL + facture
            </button>
            {failure && <div className="alert err">{failure}</div>}
            <button className="btn pri big" disabled={!box.complete || isShipped || marker.running} onClick={() => void ship()}>
              {marker.running ? "Envoi…" : isShipped ? "Expédiée" : "Marquer expédiée"}
            </button>
          </div>
          <div className="pack-orders">
            {orders.map((o) => {
              const [text, badge] = orderBadge({
                shipped: shipped.has(o.id),
                packed: parcel(o.id, lines, packing).complete,
                current: o.id === order.id,
                picked: done,
              });
              return (
                <button key={o.id} className={"pack-order" + (o.id === order.id ? " on" : "")} onClick={() => setCurrent(o.id)}>
                  <b className="mono">{o.reference}</b> {shortName(o.firstname, o.lastname)} <span className={"badge " + badge}>{text}</span>
                </button>
              );
            })}
          </div>
        </aside>
      </div>
    </>
  );
}
