// "Groupes": the shop's customer groups with their members among the loaded customers,
// created, modified and deleted in one preview-and-run each, with an undo of the first two.
import { useEffect, useMemo, useState } from "react";
import { cmd } from "../../api/commands";
import { useAction } from "../../api/useAction";
import { frCount } from "../../ui/format";
import type { BulkApplyResult, PlanAnswer } from "../bulk/types";
import { applyPlan, undoAction } from "../../ui/useBulkRunner";
import { groupTallies, type CustomerRow } from "./rules";
import { NEW_GROUP, reductionText, runMessage, type GroupEdit, type GroupForm, type GroupRow, type RunMessage } from "./groups";

const readGroups = () => cmd.groupsList() as Promise<GroupRow[]>;

/** The preview, then the run at once when it changes something; null when it changes nothing. */
async function changeGroup(edit: GroupEdit): Promise<BulkApplyResult | null> {
  const plan = (await cmd.groupEditPreview(edit)) as PlanAnswer;
  if (Number(plan.lines) === 0) return null;
  return applyPlan(plan.planId);
}

type Open = { form: GroupForm } | { remove: GroupRow; replacement: string } | null;

export function GroupsTab(props: { customers: CustomerRow[]; onChanged: () => void }) {
  const [groups, setGroups] = useState<GroupRow[] | null>(null);
  const [open, setOpen] = useState<Open>(null);
  const [message, setMessage] = useState<RunMessage | null>(null);
  const lister = useAction(readGroups);
  const changer = useAction(changeGroup);
  const undoer = useAction(undoAction);
  const load = async () => {
    const answer = await lister.run();
    if (answer) setGroups(answer);
  };
  useEffect(() => {
    void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const tallies = useMemo(() => groupTallies(props.customers, groups ?? []), [props.customers, groups]);
  const busy = changer.running || undoer.running;
  const after = () => {
    void load();
    props.onChanged();
  };

  const submit = async (edit: GroupEdit, name: string) => {
    setMessage(null);
    const result = await changer.run(edit);
    if (result === undefined) return;
    if (result === null) {
      setMessage({ tone: "ok", text: "Aucun changement." });
      return;
    }
    setMessage(runMessage(edit.kind, name.trim(), result));
    setOpen(null);
    after();
  };
  const undo = async (actionId: number) => {
    const result = await undoer.run(actionId);
    if (!result) return;
    setMessage({ tone: "ok", text: "Annulé." });
    after();
  };

  const error = lister.error ?? changer.error ?? undoer.error;
  const form = open && "form" in open ? open.form : null;
  const removing = open && "remove" in open ? open : null;
  const setForm = (patch: Partial<GroupForm>) => form && setOpen({ form: { ...form, ...patch } });
  return (
    <div className="groups">
      <div className="otop">
        <h2>Groupes clients</h2>
        <span className="grow" />
        <button className="btn sm" disabled={lister.running} onClick={() => void load()}>
          Actualiser
        </button>
        <button className="btn sm pri" onClick={() => setOpen({ form: { ...NEW_GROUP } })}>
          + Nouveau groupe
        </button>
      </div>
      {error && <div className="alert err">{error}</div>}
      {message && (
        <div className={"alert " + message.tone} role="status">
          {message.text}
          {message.undo !== undefined && (
            <>
              {" "}
              <button className="btn sm" disabled={busy} onClick={() => void undo(message.undo!)}>
                Annuler
              </button>
            </>
          )}
        </div>
      )}
      {form && (
        <section className="card pad group-form" aria-label="Groupe">
          <b>{form.id === undefined ? "Nouveau groupe" : "Modifier « " + form.original + " »"}</b>
          <div className="group-fields">
            <label className="field">
              <span className="field-label">Nom</span>
              <input value={form.name} maxLength={32} onChange={(e) => setForm({ name: e.target.value })} />
            </label>
            <label className="field">
              <span className="field-label">Réduction (%)</span>
              <input inputMode="decimal" value={form.reduction} onChange={(e) => setForm({ reduction: e.target.value })} />
            </label>
            <label className="field">
              <span className="field-label">Prix affichés</span>
              <select value={form.taxIncluded ? "ttc" : "ht"} onChange={(e) => setForm({ taxIncluded: e.target.value === "ttc" })}>
                <option value="ttc">TTC</option>
                <option value="ht">HT (professionnels)</option>
              </select>
            </label>
            <label className="check">
              <input type="checkbox" checked={form.showPrices} onChange={(e) => setForm({ showPrices: e.target.checked })} /> Prix visibles
            </label>
          </div>
          {form.id === undefined && (
            <p className="muted small">
              Le groupe reçoit les mêmes accès que le groupe Client (catégories, moyens de paiement, transporteurs).
            </p>
          )}
          <div className="row2">
            <button
              className="btn pri"
              disabled={busy || form.name.trim() === ""}
              onClick={() => {
                const values = { name: form.name, reduction: form.reduction, taxIncluded: form.taxIncluded, showPrices: form.showPrices };
                void submit(form.id === undefined ? { kind: "create", ...values } : { kind: "update", id: form.id, ...values }, form.name);
              }}
            >
              {form.id === undefined ? "Créer" : "Enregistrer"}
            </button>
            <button className="btn" onClick={() => setOpen(null)}>
              Annuler
            </button>
          </div>
        </section>
      )}
      {removing && (
        <section className="card pad group-form" aria-label="Suppression du groupe">
          <b>Supprimer « {removing.remove.name} »</b>
          <p>
            {frCount(tallies.get(removing.remove.id)?.d ?? 0)} client(s) l'ont comme groupe par défaut : ils passeront dans le groupe
            choisi. Les autres membres le perdent simplement. <b>Irréversible.</b>
          </p>
          <label className="field">
            <span className="field-label">Groupe de remplacement</span>
            <select value={removing.replacement} onChange={(e) => setOpen({ ...removing, replacement: e.target.value })}>
              <option value="">Choisir…</option>
              {(groups ?? [])
                .filter((g) => g.id !== removing.remove.id)
                .map((g) => (
                  <option key={g.id} value={g.id}>
                    {g.name}
                  </option>
                ))}
            </select>
          </label>
          <div className="row2">
            <button
              className="btn pri danger"
              disabled={busy || removing.replacement === ""}
              onClick={() =>
                void submit({ kind: "delete", id: removing.remove.id, replacement: Number(removing.replacement) }, removing.remove.name)
              }
            >
              Supprimer le groupe
            </button>
            <button className="btn" onClick={() => setOpen(null)}>
              Annuler
            </button>
          </div>
        </section>
      )}
      <div className="table-scroll">
        <table className="t">
          <thead>
            <tr>
              <th>Groupe</th>
              <th className="num">Membres</th>
              <th className="num">Par défaut</th>
              <th className="num">Réduction</th>
              <th>Prix affichés</th>
              <th>Prix visibles</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {(groups ?? []).map((g) => {
              const t = tallies.get(g.id) ?? { m: 0, d: 0 };
              return (
                <tr key={g.id}>
                  <td>
                    <b>{g.name}</b>
                    {g.system && <> <span className="badge b-mute">système</span></>}
                  </td>
                  <td className="num">{frCount(t.m)}</td>
                  <td className="num">{frCount(t.d)}</td>
                  <td className="num">{reductionText(g.reduction)}</td>
                  <td>{g.taxIncluded ? "TTC" : "HT"}</td>
                  <td>{g.showPrices ? "Oui" : <b>Non</b>}</td>
                  <td>
                    <span className="row2 tight">
                      <button
                        className="btn sm"
                        onClick={() =>
                          setOpen({
                            form: {
                              id: g.id,
                              original: g.name,
                              name: g.name,
                              reduction: g.reduction,
                              taxIncluded: g.taxIncluded,
                              showPrices: g.showPrices,
                            },
                          })
                        }
                      >
                        Modifier
                      </button>
                      {!g.system && (
                        <button className="btn sm danger" onClick={() => setOpen({ remove: g, replacement: "" })}>
                          Supprimer
                        </button>
                      )}
                    </span>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      <p className="muted small">
        Membres comptés sur les clients en cache (dernière synchro). Pour ranger des clients dans un groupe : onglet Clients,
        filtre, sélection, « Groupes… ».
      </p>
    </div>
  );
}
