// One order row for the screen's tests, changed where a case needs it.
import type { OrderRow } from "./rules";

export function order(id: number, over: Partial<OrderRow> = {}): OrderRow {
  return {
    id,
    reference: "REF" + id,
    customerId: 1,
    date: "2026-06-09 10:00:00",
    stateId: 1,
    totalPaid: "10.000000",
    payment: "Chèque",
    carrierId: 1,
    firstname: "Anne",
    lastname: "Martin",
    email: "anne@example.org",
    country: "France",
    tracking: "",
    items: 1,
    hasInvoice: false,
    hasDelivery: false,
    lockedBy: null,
    ...over,
  };
}
