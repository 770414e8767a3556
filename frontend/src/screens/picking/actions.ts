// What the preparation sends to the shop: marking a parcel shipped and printing its papers.
import { cmd } from "../../api/commands";
import { NOTHING_TO_APPLY } from "../../api/errors";
import { applyPlan, failureOf } from "../../ui/useBulkRunner";
import type { StatePreview } from "../orders/StateDialog";
import { verdict, type TrackingPreview } from "../orders/tracking";

export const NO_SHIPPED_STATE = "aucun statut « expédié » dans la boutique";

/** The state change alone; why not when the preview plans nothing. */
async function statePlan(id: number, stateId: number): Promise<number | string> {
  const preview = (await cmd.ordersStatePreview([id], stateId, true, false)) as StatePreview;
  if (preview.changed > 0) return preview.planId;
  const line = preview.lines[0];
  return line?.note ? NOTHING_TO_APPLY + " : " + line.note : NOTHING_TO_APPLY;
}

/** Why a tracking line changes nothing: its status and hint as the tracking dialog shows them. */
function lineRefusal(line: TrackingPreview["lines"][number] | undefined): string {
  if (!line) return NOTHING_TO_APPLY;
  const v = verdict(line);
  return v.hint ? v.text + " : " + v.hint : v.text;
}

/**
 * Sets the order's shipped state, with the typed number when there is one; the failure's
 * text, or null once done. Only a line ready to apply is applied: an order already holding
 * that number takes the state change alone, any other line says why it is refused.
 */
export async function markShipped(id: number, typed: string, shippedStateId: number | null): Promise<string | null> {
  if (shippedStateId === null) return NO_SHIPPED_STATE;
  const tracking = typed.trim();
  let plan: number | string;
  if (tracking === "") plan = await statePlan(id, shippedStateId);
  else {
    // That one order read by its id, whatever its age: not the shop's 90 days of orders.
    const preview = (await cmd.ordersTrackingPreview(id + "\t" + tracking, shippedStateId, true, true, false, false, id)) as TrackingPreview;
    const line = preview.lines[0];
    if (line?.status === "found" && preview.matched > 0) plan = preview.planId;
    else if (line?.status === "same") plan = await statePlan(id, shippedStateId);
    else return lineRefusal(line);
  }
  if (typeof plan === "string") return plan;
  const { report } = await applyPlan(plan);
  return failureOf(report, "commande non modifiée");
}

/** The delivery slip, then the invoice, each opened in the default viewer. */
export async function printPapers(id: number): Promise<void> {
  await cmd.ordersPdf([id], "delivery", "open");
  await cmd.ordersPdf([id], "invoice", "open");
}
