// The bulk runner: runs a stored plan, follows its progress, stops it, holds its
// outcome and undoes it. One per open dialog.
import { useCallback, useState } from "react";
import { cmd } from "../api/commands";
import { useAction } from "../api/useAction";
import { useEvent } from "../api/useEvent";
import type { BulkApplyResult, BulkProgress, BulkReport, PlanAnswer } from "../screens/bulk/types";

export type Stage = "edit" | "running" | "done";

/** An undo whose plan is made and waits for the keeper's yes: more lines than an undo runs unasked. */
export interface UndoAsk {
  planId: number;
  lines: number;
  label: string;
}

export interface BulkRunner {
  stage: Stage;
  /** The undo waiting for its confirmation, if any. */
  undoAsk: UndoAsk | null;
  confirmUndo: () => Promise<void>;
  cancelUndo: () => void;
  progress: BulkProgress | null;
  error: string | null;
  busy: boolean;
  result: BulkApplyResult | null;
  run: (planId: number) => Promise<void>;
  undo: (actionId: number) => Promise<void>;
  stop: () => void;
  reset: () => void;
}

export const applyPlan = (planId: number) => cmd.bulkApply(planId) as Promise<BulkApplyResult>;

/** Why a direct run changed nothing: its first problem, else its stop reason, else `fallback`; null when a row went through. */
export function failureOf(report: BulkReport, fallback: string): string | null {
  if (report.ok > 0) return null;
  return report.problems[0]?.message || report.stopped || fallback;
}

/** Above this many lines an undo asks before it rewrites them. */
export const UNDO_ASK_ABOVE = 50;

/** The number of lines of a short preview's answer. */
export function planLines(plan: PlanAnswer): number {
  return typeof plan.lines === "number" ? plan.lines : Array.isArray(plan.lines) ? plan.lines.length : 0;
}

/** Undo as one operation: a plan of the old values, applied at once. */
export async function undoAction(actionId: number): Promise<BulkApplyResult> {
  const plan = (await cmd.undoPreview(actionId)) as PlanAnswer;
  return applyPlan(plan.planId);
}

const undoPlan = (actionId: number) => cmd.undoPreview(actionId) as Promise<PlanAnswer>;

export function useBulkRunner(applied: (result: BulkApplyResult) => void): BulkRunner {
  const [stage, setStage] = useState<Stage>("edit");
  const [undoAsk, setUndoAsk] = useState<UndoAsk | null>(null);
  const [progress, setProgress] = useState<BulkProgress | null>(null);
  const [result, setResult] = useState<BulkApplyResult | null>(null);
  const [failed, setFailed] = useState<"run" | "undo" | "plan" | null>(null);
  const applier = useAction(applyPlan);
  const undoer = useAction(applyPlan);
  const planner = useAction(undoPlan);

  // Whatever run reports progress while the dialog is open is shown.
  useEvent("bulk-progress", (p) => setProgress(p as BulkProgress));

  // An undo runs the plan of its preview: `id` is then that plan's id.
  const go = useCallback(
    async (which: "run" | "undo", id: number) => {
      if (applier.running || undoer.running) return;
      setFailed(null);
      setProgress(null);
      setStage("running");
      const answer = which === "run" ? await applier.run(id) : await undoer.run(id);
      if (answer) {
        setResult(answer);
        setStage("done");
        applied(answer);
      } else {
        setFailed(which);
        // A failed undo goes back to the form, as a failed run does.
        setStage("edit");
      }
    },
    [applier, undoer, applied],
  );

  const undo = async (actionId: number) => {
    if (applier.running || undoer.running || planner.running) return;
    setFailed(null);
    const plan = await planner.run(actionId);
    if (!plan) {
      // A refused undo goes back to the form with its reason, as a failed run does.
      setFailed("plan");
      setStage("edit");
      return;
    }
    const lines = planLines(plan);
    if (lines > UNDO_ASK_ABOVE) setUndoAsk({ planId: plan.planId, lines, label: plan.label });
    else await go("undo", plan.planId);
  };

  return {
    stage,
    progress,
    result,
    undoAsk,
    confirmUndo: async () => {
      if (!undoAsk) return;
      setUndoAsk(null);
      await go("undo", undoAsk.planId);
    },
    cancelUndo: () => setUndoAsk(null),
    busy: applier.running || undoer.running || planner.running,
    error: failed === "run" ? applier.error : failed === "undo" ? undoer.error : failed === "plan" ? planner.error : null,
    run: (planId) => go("run", planId),
    undo,
    stop: () => {
      cmd.bulkCancel().catch(() => {});
    },
    reset: () => {
      setUndoAsk(null);
      setStage("edit");
      setResult(null);
      setFailed(null);
      setProgress(null);
    },
  };
}
