// The order detail panel: one order read live from the shop, with its state, tracking
// and PDF actions.
import { useCallback, useEffect, useRef, useState } from "react";
import { useModal } from "../../ui/useEscape";
import { cmd } from "../../api/commands";
import { thumbUrl } from "../../api/core";
import { useAction } from "../../api/useAction";
import { money2, plural } from "../../ui/format";
import { DOCUMENT_TYPES, byEmployee, euros, isDocumentType, longDate, readOrderDetail, type Address, type OrderDetail } from "./detail";
import { lockedElsewhere, shortDate, type OrderState } from "./rules";
import { StateDialog } from "./StateDialog";
import { TrackingDialog } from "./TrackingDialog";
import { StatePill } from "./StatePill";

const readDetail = async (id: number) => readOrderDetail(await cmd.orderDetail(id));
const openPdf = (id: number, kind: string) => cmd.ordersPdf([id], kind, "open");

export function AddressCard({ title, a }: { title: string; a: Address }) {
  return (
    <div className="card pad-s">
      <b className="small muted">{title}</b>
      <b>{a.name}</b>
      {a.company && <span>{a.company}</span>}
      {a.lines.map((l, i) => (
        <span key={i}>{l}</span>
      ))}
      {a.phone && <span>{a.phone}</span>}
      {a.vatNumber && <span>TVA {a.vatNumber}</span>}
    </div>
  );
}

/** Closes the panel on a press on the veil itself, not on what lies over it. */
export const onVeil = (close: () => void) => (e: React.MouseEvent) => {
  if (e.target === e.currentTarget) close();
};

export function OrderDetailPanel(props: {
  id: number;
  profileId: string;
  states: OrderState[];
  onClose: () => void;
  onChanged: () => void;
}) {
  const { id, states } = props;
  const [d, setD] = useState<OrderDetail | null>(null);
  const [dialog, setDialog] = useState<"state" | "tracking" | null>(null);
  const reader = useAction(readDetail);
  const pdf = useAction(openPdf);
  // A dialog opened from the panel sits above it and keeps Escape to itself.
  const box = useRef<HTMLElement>(null);
  useModal(box, props.onClose);

  const load = useCallback(async () => {
    const answer = await reader.run(id);
    if (answer) setD(answer);
  }, [reader, id]);
  useEffect(() => {
    void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);

  const applied = () => {
    void load();
    props.onChanged();
  };

  const o = d?.order;
  const elsewhere = d ? lockedElsewhere(d.order, d.station) : false;
  const state = o ? states.find((s) => s.id === o.stateId) : undefined;
  const title = "Commande " + (o?.reference || "…");
  const t = d?.totals;
  const short = !!t && Number(t.paidReal) < Number(t.paid);
  const warn = short ? "warn-t" : undefined;

  return (
    <div className="veil" onMouseDown={onVeil(props.onClose)}>
      <section ref={box} tabIndex={-1} className="dlg detail" role="dialog" aria-modal="true" aria-label={title} data-demo="order-detail">
        <header className="dlg-head">
          <div className="grow">
            <h2>
              {title} {o && <StatePill state={state} id={o.stateId} />}
            </h2>
            <div className="muted">
              {o
                ? "n° " + (o.id || id) + " · " + shortDate(o.date) + " · " + money2(o.totalPaid) + " € TTC · " + o.payment +
                  (o.lockedBy ? " · 🔒 en préparation sur " + o.lockedBy : "")
                : "Chargement…"}
            </div>
          </div>
          <button className="btn sm" disabled={!d || elsewhere} onClick={() => setDialog("state")}>
            Statut…
          </button>
          <button className="btn sm" disabled={!d || elsewhere} onClick={() => setDialog("tracking")}>
            Suivi…
          </button>
          <button className="btn sm" disabled={reader.running} onClick={() => void load()}>
            Actualiser
          </button>
          <button className="btn ghost" aria-label="Fermer" onClick={props.onClose}>
            ✕
          </button>
        </header>
        {reader.error && <div className="alert err">{reader.error}</div>}
        {pdf.error && <div className="alert err">{pdf.error}</div>}
        {d && (
          <div className="detail-body">
            <div className="detail-main">
              <div className="card">
                <table className="t">
                  <thead>
                    <tr>
                      <th />
                      <th>Référence</th>
                      <th>Produit</th>
                      <th>EAN</th>
                      <th>Empl.</th>
                      <th className="num">Stock</th>
                      <th className="num">Qté</th>
                      <th className="num">PU TTC</th>
                      <th className="num">Total TTC</th>
                    </tr>
                  </thead>
                  <tbody>
                    {d.lines.map((l, i) => (
                      <tr key={i}>
                        <td>{l.imageId > 0 && <img className="thumb" alt="" src={thumbUrl(props.profileId, l.imageId)} />}</td>
                        <td className="mono">{l.reference}</td>
                        <td>{l.name}</td>
                        <td className="mono">{l.ean13}</td>
                        <td className="mono">{l.location || "—"}</td>
                        <td className={"num" + (l.stock < 0 ? " neg" : "")}>{l.stock}</td>
                        <td className="num">
                          <b>{l.quantity}</b>
                        </td>
                        <td className="num">{euros(l.unitPrice)}</td>
                        <td className="num">{euros(l.quantity * Number(l.unitPrice))}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
                <div className="totals" data-demo="order-totals">
                  <span>Produits TTC</span>
                  <span>{euros(t!.products)}</span>
                  {Number(t!.discounts) > 0 && (
                    <>
                      <span>Réductions</span>
                      <span>−{euros(t!.discounts)}</span>
                    </>
                  )}
                  <span>Livraison</span>
                  <span>{euros(t!.shipping)}</span>
                  {Number(t!.wrapping) > 0 && (
                    <>
                      <span>Emballage cadeau</span>
                      <span>{euros(t!.wrapping)}</span>
                    </>
                  )}
                  <span>Total HT</span>
                  <span>{euros(t!.paidTaxExcl)}</span>
                  <b className="big">Total TTC</b>
                  <b className="big">{euros(t!.paid)}</b>
                  <span className={warn}>Payé</span>
                  <span className={warn}>{euros(t!.paidReal)}</span>
                </div>
              </div>
              <div className="detail-cards">
                <div className="card pad-s">
                  <b>Paiements</b>
                  {d.payments.length === 0 && <span className="muted">Aucun paiement enregistré</span>}
                  {d.payments.map((p, i) => (
                    <div key={i} className="row2 tight">
                      <span className="grow">
                        {p.method}
                        {p.transactionId && " · " + p.transactionId}
                      </span>
                      <span className="mono muted">{shortDate(p.date)}</span>
                      <span>{euros(p.amount)}</span>
                    </div>
                  ))}
                </div>
                <div className="card pad-s">
                  <b>Historique</b>
                  {d.history.map((h, i) => (
                    <div key={i} className="row2 tight">
                      <span className="grow">
                        <StatePill state={states.find((s) => s.id === h.stateId)} id={h.stateId} />
                      </span>
                      <span className="muted">{h.employee}</span>
                      <span className="mono muted">{shortDate(h.date)}</span>
                    </div>
                  ))}
                </div>
              </div>
              <div className="card pad-s">
                <b>Messages</b>
                {d.messages.length === 0 && <span className="muted">Aucun message</span>}
                {d.messages.map((m, i) => (
                  <div key={i} className={"msg" + (byEmployee(m) ? " staff" : "")}>
                    <div className="small muted">
                      {m.from} · {shortDate(m.date)}
                      {m.private && " · privé"}
                    </div>
                    <div className="pre">{m.text}</div>
                  </div>
                ))}
                {d.note && <div className="alert">Note interne : {d.note}</div>}
              </div>
            </div>
            <aside className="detail-side">
              <div className="card pad-s">
                <b className="small muted">Client</b>
                <b>
                  {o!.firstname} {o!.lastname}
                </b>
                <span>{o!.email}</span>
                <span className="small muted">
                  {d.customerOrders} {plural(d.customerOrders, "commande")} {plural(d.customerOrders, "valide")} · client depuis{" "}
                  {longDate(d.customerSince)}
                </span>
              </div>
              {d.delivery && <AddressCard title="Livraison" a={d.delivery} />}
              {d.invoice && <AddressCard title="Facturation" a={d.invoice} />}
              <div className="card pad-s">
                <b className="small muted">Transport</b>
                <span>{d.carrier || "—"}</span>
                <span className="mono">{o!.tracking || "Pas de suivi"}</span>
              </div>
              <div className="card pad-s" data-demo="order-documents">
                <b className="small muted">Documents</b>
                {d.documents.length === 0 && <span className="muted">Aucun document (facture et BL créés selon le statut)</span>}
                {d.documents.map((doc, i) => (
                  <div key={i} className="row2 tight">
                    <span className="grow">
                      {isDocumentType(doc.type) ? DOCUMENT_TYPES[doc.type] : doc.type} <span className="mono">{doc.number}</span>
                    </span>
                    {doc.amount && <span>{euros(doc.amount)}</span>}
                    <button
                      className="btn sm"
                      disabled={pdf.running || !isDocumentType(doc.type)}
                      onClick={() => void pdf.run(o!.id || id, doc.type)}
                    >
                      PDF
                    </button>
                  </div>
                ))}
              </div>
            </aside>
          </div>
        )}
      </section>
      {dialog === "state" && (
        <StateDialog ids={[id]} states={states} onClose={() => setDialog(null)} onApplied={applied} onTracking={() => setDialog("tracking")} />
      )}
      {dialog === "tracking" && o && (
        // From one order's panel the scan box knows no orders: the grid starts on this order's number.
        <TrackingDialog states={states} orders={[]} start={o.reference + "\t" + o.tracking} onClose={() => setDialog(null)} onApplied={applied} />
      )}
    </div>
  );
}
