// The order states and order lines of the picking's tests, changed where a case needs it.
import type { OrderLine, OrderState } from "../orders/rules";

export const STATES: OrderState[] = [
  { id: 1, name: "En attente", color: "", paid: false, shipped: false, delivery: false, closed: false },
  { id: 2, name: "Payée", color: "#0a0", paid: true, shipped: false, delivery: false, closed: false },
  { id: 3, name: "En préparation", color: "#f80", paid: true, shipped: false, delivery: false, closed: false },
  { id: 4, name: "Expédiée", color: "#80f", paid: true, shipped: true, delivery: false, closed: false },
];

/** A line of one unit of product `productId`, its EAN "300000000000" and the id, in stock. */
export function line(orderId: number, productId: number, over: Partial<OrderLine> = {}): OrderLine {
  return {
    orderId,
    productId,
    attributeId: 0,
    name: "Article " + productId,
    reference: "REF-" + productId,
    ean13: "300000000000" + productId,
    quantity: 1,
    unitPrice: "1.000000",
    location: "",
    stock: 5,
    imageId: 0,
    ...over,
  };
}
