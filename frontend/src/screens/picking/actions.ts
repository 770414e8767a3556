// What the preparation sends to the shop: marking a parcel shipped and printing its papers.
import { cmd } from "../../api/commands";
import type { PlanAnswer } from "../bulk/types";
import { applyPlan, failureOf } from "../bulk/useBulkRunner";
import type { TrackingPreview } from "../orders/tracking";

export const NO_SHIPPED_STATE = "aucun statut « expédié » dans la boutique";

const statePlan = async (id: number, stateId: number) => ((await cmd.ordersStatePreview([id], stateId, true, false)) as PlanAnswer).planId;

/**
 * Sets the order's shipped state, with the typed number when there is one; the failure's
 * text, or null once done. An order already holding that number would get an empty
 * tracking plan, so it takes the state change alone.
 */
export async function markShipped(id: number, typed: string, shippedStateId: number | null): Promise<string | null> {
  if (shippedStateId === null) return NO_SHIPPED_STATE;
  const tracking = typed.trim();
  let planId: number;
  if (tracking === "") planId = await statePlan(id, shippedStateId);
  else {
    const preview = (await cmd.ordersTrackingPreview(id + "\t" + tracking, shippedStateId, true, true, false)) as TrackingPreview;
    planId = preview.lines.some((l) => l.status === "same") ? await statePlan(id, shippedStateId) : preview.planId;
  }
  const { report } = await applyPlan(planId);
  return failureOf(report, "commande non modifiée");
}

/** The delivery slip, then the invoice, each opened in the default viewer. */
export async function printPapers(id: number): Promise<void> {
  await cmd.ordersPdf([id], "delivery", "open");
  await cmd.ordersPdf([id], "invoice", "open");
}
