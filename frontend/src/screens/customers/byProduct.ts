// What the customers-by-product tab computes: the product search, the combination
// labels, the query, the figures and the CSV of its rows.
import { csvCell, csvText } from "../../csv";
import { longDate } from "../orders/detail";

/** A customer who bought the product, as the companion module answers it. */
export interface Buyer {
  customerId: number;
  name: string;
  email: string;
  orders: number;
  quantity: number;
  lastOrderId: number;
  lastOrderReference: string;
  lastOrderDate: string;
  productName: string;
  defaultGroupId: number;
  newsletter: boolean;
}

export interface CombinationsInfo {
  groups: { id: number; name: string; values: { id: number; name: string }[] }[];
  combinations: { id: number; attributeIds: number[] }[];
}

/** The catalog query of the product search; null when nothing is to be asked. */
export function productQuery(text: string, chosen: { name: string } | null) {
  const search = text.trim();
  if (search === "" || (chosen !== null && search === chosen.name)) return null;
  return { search, active: null, quick: null, category: null, sort: null, desc: false, offset: 0, limit: 8 };
}

/** One option per combination: each value as "group value", joined by " · "; its id when unknown. */
export function comboOptions(info: CombinationsInfo): [number, string][] {
  const names = new Map<number, string>();
  for (const g of info.groups ?? []) for (const v of g.values ?? []) names.set(v.id, g.name + " " + v.name);
  return (info.combinations ?? []).map((c) => [c.id, (c.attributeIds ?? []).map((id) => names.get(id) ?? String(id)).join(" · ")]);
}

export function buyersQuery(productId: number, attributeId: number, from: string, to: string, validOnly: boolean) {
  return { productId, attributeId, from, to, validOnly };
}

export function buyersTotals(rows: Buyer[]): { orders: number; quantity: number; newsletter: number } {
  let orders = 0;
  let quantity = 0;
  let newsletter = 0;
  for (const b of rows) {
    orders += b.orders;
    quantity += b.quantity;
    if (b.newsletter) newsletter++;
  }
  return { orders, quantity, newsletter };
}

const HEAD = ["Client", "E-mail", "Commandes", "Quantité", "Dernière commande", "Date", "Article"];

export function buyersCsv(rows: Buyer[]): string {
  const lines: unknown[][] = [HEAD];
  for (const b of rows)
    lines.push([b.name, b.email, b.orders, b.quantity, b.lastOrderReference, longDate(b.lastOrderDate ?? ""), b.productName]);
  return csvText(lines, csvCell);
}
