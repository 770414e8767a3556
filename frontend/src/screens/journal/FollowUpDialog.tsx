// A Journal run that rewrites the shop's values: the forcing of conflicts, and an undo of
// many lines. It names what it will rewrite, asks, then runs with its progress shown.
import { useEffect, useState } from "react";
import { cmd } from "../../api/commands";
import { useAction } from "../../api/useAction";
import { DialogFrame } from "../../ui/DialogFrame";
import { countOf, frCount } from "../../ui/format";
import type { BulkApplyResult, PlanAnswer } from "../bulk/types";
import { useBulkRunner } from "../../ui/useBulkRunner";
import {
  forceLineText,
  lineWhere,
  NAMED_LINES,
  undoLineText,
  type JournalAction,
  type JournalLine,
} from "./rules";

export type FollowUpAsk =
  | { which: "force"; action: JournalAction }
  | { which: "undo"; action: JournalAction; planId: number; lines: number };

const readDetail = (a: JournalAction) => cmd.journalDetail(a.id, a.kind) as Promise<JournalLine[]>;
/** A forced retry's plan; `overwrites`, when the native side gives it, says what it writes over. */
type ForcePlan = PlanAnswer & { overwrites?: string };
const forcePlan = (actionId: number) => cmd.journalRetryPreview(actionId, true) as Promise<ForcePlan>;

export function FollowUpDialog(props: {
  ask: FollowUpAsk;
  onClose: () => void;
  onApplied: (result: BulkApplyResult) => void;
}) {
  const { ask } = props;
  const a = ask.action;
  const runner = useBulkRunner(props.onApplied);
  const detail = useAction(readDetail);
  const planner = useAction(forcePlan);
  const [lines, setLines] = useState<JournalLine[] | null>(null);
  // The forced plan is made as the dialog opens: its confirmation names what it overwrites.
  const [plan, setPlan] = useState<ForcePlan | null>(null);
  useEffect(() => {
    void detail.run(a).then((got) => got && setLines(got));
    if (ask.which === "force") void planner.run(a.id).then((p) => p && setPlan(p));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const forcing = ask.which === "force";
  const count = forcing ? a.conflicts : ask.lines;
  // The lines the run rewrites, as far as the journal's detail gives them.
  const named = (lines ?? []).filter((l) => l.status === (forcing ? "conflict" : "ok"));
  const text = forcing ? forceLineText : undoLineText;
  const shown = named.slice(0, NAMED_LINES);
  const more = count - shown.length;

  const confirm = async () => {
    if (forcing) {
      if (plan) await runner.run(plan.planId);
    } else await runner.run(ask.planId);
  };

  const preview = (
    <div className="follow-up" data-demo="journal-follow-up">
      {planner.error && <div className="alert err">{planner.error}</div>}
      {detail.error && <div className="alert warn">{detail.error}</div>}
      {plan?.overwrites ? (
        <p>
          <b>{plan.overwrites}</b>
        </p>
      ) : count === 1 && shown.length === 1 ? (
        <p>
          <b>{text(shown[0])}</b> · {lineWhere(shown[0]).replace(/ : $/, "")}
        </p>
      ) : (
        <>
          <p>
            {forcing
              ? "Écrit la valeur de l'action sur " + countOf(count, "valeur") + " modifiée" + (count > 1 ? "s" : "") + " entre-temps sur la boutique :"
              : "Remet sur la boutique les valeurs d'avant l'action : " + countOf(count, "valeur") + " " + (count > 1 ? "réécrites" : "réécrite") + ", dont :"}
          </p>
          {lines === null && detail.running && <p className="muted">Chargement…</p>}
          <ul className="follow-lines">
            {shown.map((l, i) => (
              <li key={i}>
                <span className="muted">{lineWhere(l)}</span>
                {text(l)}
              </li>
            ))}
          </ul>
          {shown.length > 0 && more > 0 && <p className="muted">et {frCount(more)} autre{more > 1 ? "s" : ""}.</p>}
        </>
      )}
    </div>
  );

  const applyText = forcing
    ? "Confirmer : écraser " + countOf(count, "valeur")
    : "Confirmer : rétablir " + countOf(count, "valeur");
  return (
    <DialogFrame
      title={forcing ? "Forcer les conflits" : "Annuler l'action"}
      subtitle={a.label}
      size="small"
      runner={runner}
      onClose={props.onClose}
      form={null}
      preview={preview}
      allowUndo={false}
      demo="journal-follow-up-dialog"
      foot={
        <>
          <span className="grow" />
          <button className="btn" onClick={props.onClose}>
            Non
          </button>
          <button
            className="btn pri danger"
            data-demo="bulk-apply"
            disabled={runner.busy || (forcing && plan === null)}
            onClick={() => void confirm()}
          >
            {applyText}
          </button>
        </>
      }
    />
  );
}
