// "Changer le statut": the chosen state for the given orders, previewed by the native
// side and run through the bulk runner, without undo.
import { useState } from "react";
import { cmd } from "../../api/commands";
import { LATER_HINT } from "../../api/later";
import { shippedState, useShopPrefs } from "../../prefs";
import { DialogFrame, EditFoot } from "../../ui/DialogFrame";
import { frCount, plural } from "../../ui/format";
import { useBulkRunner } from "../../ui/useBulkRunner";
import { Computing, keyInputs, previewKey, usePreview } from "../../ui/usePreview";
import { WindowedTable } from "../../ui/WindowedTable";
import type { OrderState } from "./rules";
import { StatePill } from "./StatePill";

export interface StateLine {
  id: number;
  reference: string;
  customer: string;
  tracking: string;
  stateId: number;
  newStateId: number | null | "";
  note: string;
  level: "err" | "warn" | "off";
}

export interface StatePreview {
  planId: number;
  label: string;
  changed: number;
  emails: number;
  excluded: number;
  alreadyShipped: number;
  locked: number;
  noTracking: number;
  /** Changed orders noted for a look (within `changed`): changed and excluded add up. */
  toCheck: number;
  /** Changed orders leaving the payment error state. */
  fromPaymentError: number;
  lines: StateLine[];
}

interface Inputs {
  stateId: number;
  email: boolean;
  skip: boolean;
}

const NOTE_CLASS: Record<string, string> = { err: "b-err", warn: "b-warn" };

export function StateDialog(props: {
  ids: number[];
  states: OrderState[];
  onClose: () => void;
  onApplied: () => void;
  /** Closes this dialog for the tracking numbers dialog of the same orders. */
  onTracking?: () => void;
}) {
  const { ids, states } = props;
  const prefs = useShopPrefs();
  const preset = shippedState(states, prefs)?.id ?? states[0]?.id ?? null;
  const [chosen, setChosen] = useState<number | null>(null);
  const stateId = chosen ?? preset;
  const [email, setEmail] = useState(true);
  const [skip, setSkip] = useState(false);
  const runner = useBulkRunner(props.onApplied);
  const key = stateId === null ? null : previewKey(ids, { stateId, email, skip } satisfies Inputs);
  const preview = usePreview(
    key,
    (k) => {
      const i = keyInputs<Inputs>(k);
      return cmd.ordersStatePreview(ids, i.stateId, i.email, i.skip) as Promise<StatePreview>;
    },
    0,
    runner.stage === "edit",
  );
  const p = preview.value;
  const n = ids.length;
  const target = states.find((s) => s.id === stateId);

  const form = (
    <>
      <fieldset className="attr">
        <legend className="field-label">Nouveau statut</legend>
        {states.map((s) => (
          <label key={s.id} className={"opt" + (s.id === stateId ? " on" : "")}>
            <input type="radio" name="new-state" checked={s.id === stateId} onChange={() => setChosen(s.id)} />
            <StatePill state={s} />
          </label>
        ))}
      </fieldset>
      <label className="check">
        <input type="checkbox" checked={email} onChange={(e) => setEmail(e.target.checked)} /> Envoyer l'e-mail client
      </label>
      <label className="check">
        <input type="checkbox" checked={skip} onChange={(e) => setSkip(e.target.checked)} /> Ignorer les commandes déjà
        expédiées
      </label>
      <div className="note">
        <b>Impacts gérés par PrestaShop</b> : e-mail du statut, facture ou bon de livraison créés si le statut le prévoit,
        stock réintégré à l'annulation. Chemin complet · OrderHistory · lots de 50.
      </div>
    </>
  );

  const previewPane = (
    <>
      {preview.error && <div className="alert err">{preview.error}</div>}
      <div className="kpis three">
        <div className={"kpi" + (p && p.toCheck > 0 ? " warn" : "")}>
          <div>Commandes modifiées</div>
          <div>{frCount(p?.changed ?? 0)}</div>
          {p && p.toCheck > 0 && <div className="muted small">dont {frCount(p.toCheck)} à vérifier</div>}
        </div>
        <div className="kpi">
          <div>E-mails envoyés</div>
          <div>{frCount(p?.emails ?? 0)}</div>
        </div>
        <div className={"kpi" + (p && p.excluded > 0 ? " warn" : "")}>
          <div>Exclues</div>
          <div>{frCount(p?.excluded ?? 0)}</div>
        </div>
      </div>
      <Computing on={preview.computing} />
      {p && p.alreadyShipped > 0 && !skip && (
        <div className="alert warn">
          {frCount(p.alreadyShipped)} commande{p.alreadyShipped > 1 ? "s sont" : " est"} déjà{" "}
          {plural(p.alreadyShipped, "expédiée")} : un second e-mail partirait au client.{" "}
          <button className="linkish" onClick={() => setSkip(true)}>
            Les exclure
          </button>
        </div>
      )}
      {p && p.fromPaymentError > 0 && (
        <div className="alert warn">
          {frCount(p.fromPaymentError)} {plural(p.fromPaymentError, "commande")} {p.fromPaymentError > 1 ? "sortent" : "sort"}{" "}
          de « Erreur de paiement » : vérifiez que le paiement est bien arrivé.
        </div>
      )}
      {p && p.locked > 0 && (
        <div className="alert">
          {frCount(p.locked)} {plural(p.locked, "commande")} en préparation sur un autre poste :{" "}
          {plural(p.locked, "exclue")} automatiquement.
        </div>
      )}
      {p && p.noTracking > 0 && (
        <div className="alert err">
          {frCount(p.noTracking)} {plural(p.noTracking, "commande")} sans numéro de suivi : l'e-mail partira sans lien.{" "}
          <button
            className="linkish"
            disabled={!props.onTracking}
            title={props.onTracking ? undefined : LATER_HINT}
            onClick={props.onTracking}
          >
            Saisir le suivi
          </button>
        </div>
      )}
      {p && (
        <WindowedTable
          className="grow"
          items={p.lines}
          columns={7}
          head={
            <tr>
              <th>N°</th>
              <th>Client</th>
              <th>Statut actuel</th>
              <th>→</th>
              <th>Nouveau</th>
              <th>Suivi</th>
              <th>Remarque</th>
            </tr>
          }
          row={(l) => (
            <tr key={l.id} className={l.level === "off" ? "off" : undefined}>
              <td className="mono">{l.reference}</td>
              <td>{l.customer}</td>
              <td>
                <StatePill state={states.find((s) => s.id === l.stateId)} id={l.stateId} />
              </td>
              <td className="muted">→</td>
              <td>
                {l.newStateId === null || l.newStateId === "" ? (
                  <span className="badge b-mute">Inchangé</span>
                ) : (
                  <StatePill state={states.find((s) => s.id === l.newStateId)} />
                )}
              </td>
              <td className="mono">{l.tracking || "—"}</td>
              <td>{l.note && <span className={"badge " + (NOTE_CLASS[l.level] ?? "b-mute")}>{l.note}</span>}</td>
            </tr>
          )}
        />
      )}
    </>
  );

  const changed = preview.matches && p ? p.changed : 0;
  return (
    <DialogFrame
      title={"Changer le statut de " + frCount(n) + " " + plural(n, "commande")}
      subtitle="Sélection depuis Commandes"
      runner={runner}
      onClose={props.onClose}
      allowUndo={false}
      demo="order-state"
      form={form}
      preview={previewPane}
      foot={
        <EditFoot
          hint="Chaque changement est tracé dans le Journal et l'historique de la commande"
          onCancel={props.onClose}
          applyText={"Passer " + frCount(changed) + " " + plural(changed, "commande") + " en " + (target?.name ?? "…")}
          applyDisabled={!preview.matches || !p || p.changed === 0 || runner.busy || preview.computing}
          onApply={() => p && void runner.run(p.planId)}
        />
      }
    />
  );
}
