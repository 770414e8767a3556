// The bulk runner: runs a stored plan, follows its progress, stops it, holds its
// outcome and undoes it. One per open dialog.
import { useCallback, useState } from "react";
import { cmd } from "../../api/commands";
import { useAction } from "../../api/useAction";
import { useEvent } from "../../api/useEvent";
import type { BulkApplyResult, BulkProgress, BulkReport, PlanAnswer } from "./types";

export type Stage = "edit" | "running" | "done";

export interface BulkRunner {
  stage: Stage;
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

/** Undo as one operation: a plan of the old values, applied at once. */
export async function undoAction(actionId: number): Promise<BulkApplyResult> {
  const plan = (await cmd.undoPreview(actionId)) as PlanAnswer;
  return applyPlan(plan.planId);
}

export function useBulkRunner(applied: () => void): BulkRunner {
  const [stage, setStage] = useState<Stage>("edit");
  const [progress, setProgress] = useState<BulkProgress | null>(null);
  const [result, setResult] = useState<BulkApplyResult | null>(null);
  const [failed, setFailed] = useState<"run" | "undo" | null>(null);
  const applier = useAction(applyPlan);
  const undoer = useAction(undoAction);

  // Whatever run reports progress while the dialog is open is shown.
  useEvent("bulk-progress", (p) => setProgress(p as BulkProgress));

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
        applied();
      } else {
        setFailed(which);
        // A failed undo goes back to the form, as a failed run does.
        setStage("edit");
      }
    },
    [applier, undoer, applied],
  );

  return {
    stage,
    progress,
    result,
    busy: applier.running || undoer.running,
    error: failed === "run" ? applier.error : failed === "undo" ? undoer.error : null,
    run: (planId) => go("run", planId),
    undo: (actionId) => go("undo", actionId),
    stop: () => {
      cmd.bulkCancel().catch(() => {});
    },
    reset: () => {
      setStage("edit");
      setResult(null);
      setFailed(null);
      setProgress(null);
    },
  };
}
