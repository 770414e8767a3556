// The customer detail panel: one customer read live, with figures, orders, groups,
// newsletter and addresses; choosing an order hands it to the opener.
import { useEffect, useRef, useState } from "react";
import { openable, useModal } from "../../ui/useEscape";
import { cmd } from "../../api/commands";
import { errorText, reportError } from "../../api/errors";
import { useCopy } from "../../ui/clipboard";
import { AddressCard, onVeil } from "./OrderDetail";
import { averageBasket, euros, longDate, readCustomerDetail, type CustomerDetail } from "./detail";
import { shortDate, type OrderState } from "./rules";
import { StatePill } from "./StatePill";

export function CustomerDetailPanel(props: {
  id: number;
  states: OrderState[];
  onClose: () => void;
  onOpenOrder: (id: number) => void;
}) {
  const { id, states } = props;
  const [c, setC] = useState<CustomerDetail | null>(null);
  const [error, setError] = useState<string | null>(null);
  const copier = useCopy();
  const box = useRef<HTMLElement>(null);
  useModal(box, props.onClose);
  // Read again for every id; an answer for an id no longer shown is dropped.
  useEffect(() => {
    let current = true;
    setC(null);
    setError(null);
    cmd.customerDetail(id).then(
      (raw) => current && setC(readCustomerDetail(raw)),
      (e) => {
        reportError(e, "customerDetail");
        if (current) setError(errorText(e));
      },
    );
    return () => {
      current = false;
    };
  }, [id]);

  const name = c ? (c.firstname + " " + c.lastname).trim() + (c.company ? " · " + c.company : "") : "Client…";
  return (
    <div className="veil" onMouseDown={onVeil(props.onClose)}>
      <section ref={box} tabIndex={-1} className="dlg detail" role="dialog" aria-modal="true" aria-label={name} data-demo="customer-detail">
        <header className="dlg-head">
          <div className="grow">
            <h2>{name}</h2>
            <div className="muted">
              {c
                ? c.email +
                  " · client n° " +
                  (c.id || id) +
                  " depuis le " +
                  longDate(c.since) +
                  (c.guest ? " · invité" : "") +
                  (c.active ? "" : " · désactivé")
                : "Chargement…"}
            </div>
          </div>
          {c && (
            <button className="btn sm" onClick={() => void copier.copy(c.email)}>
              Copier l'e-mail
            </button>
          )}
          <button className="btn ghost" aria-label="Fermer" onClick={props.onClose}>
            ✕
          </button>
        </header>
        {error && <div className="alert err">{error}</div>}
        {copier.fallback}
        {c && (
          <div className="detail-body">
            <div className="detail-main">
              <div className="kpis four">
                <div className="kpi">
                  <div>Commandes valides</div>
                  <div>{c.validOrders}</div>
                </div>
                <div className="kpi">
                  <div>CA TTC</div>
                  <div>{euros(c.totalSpent)}</div>
                </div>
                <div className="kpi">
                  <div>Panier moyen</div>
                  <div>{averageBasket(c.totalSpent, c.validOrders)} €</div>
                </div>
                <div className="kpi">
                  <div>Dernière commande</div>
                  <div>{longDate(c.lastOrder)}</div>
                </div>
              </div>
              <div className="card">
                {c.orders.length === 0 ? (
                  <span className="muted">Aucune commande.</span>
                ) : (
                  <table className="t otable">
                    <thead>
                      <tr>
                        <th>Commande</th>
                        <th>Date</th>
                        <th>Statut</th>
                        <th className="num">Total TTC</th>
                      </tr>
                    </thead>
                    <tbody>
                      {c.orders.map((o) => (
                        <tr key={o.id} className={o.valid ? undefined : "off"} title="Ouvrir la commande" {...openable(() => props.onOpenOrder(o.id))}>
                          <td className="mono">{o.reference}</td>
                          <td className="mono muted">{shortDate(o.date)}</td>
                          <td>
                            <StatePill state={states.find((s) => s.id === o.stateId)} />
                          </td>
                          <td className="num">{euros(o.totalPaid)}</td>
                        </tr>
                      ))}
                    </tbody>
                  </table>
                )}
              </div>
              {c.note && <div className="alert">Note : {c.note}</div>}
            </div>
            <aside className="detail-side">
              <div className="card pad-s">
                <b className="small muted">Groupes</b>
                <div>
                  {c.groups.map((g) => (
                    <span
                      key={g.id}
                      className={"badge " + (g.id === c.defaultGroupId ? "b-dark" : "b-mute")}
                      title={g.id === c.defaultGroupId ? "Groupe par défaut" : undefined}
                    >
                      {g.name}
                    </span>
                  ))}
                </div>
              </div>
              <div className="card pad-s">
                <b className="small muted">Newsletter</b>
                <span>
                  {c.newsletter ? "Abonné" : "Non"}
                  {c.optin && <span className="badge b-info"> Offres partenaires</span>}
                </span>
                {c.birthday !== "" && !c.birthday.startsWith("0000") && <span>Né(e) le {longDate(c.birthday)}</span>}
              </div>
              {c.addresses.map((a, i) => (
                <AddressCard key={i} title={a.alias} a={a} />
              ))}
            </aside>
          </div>
        )}
      </section>
    </div>
  );
}
