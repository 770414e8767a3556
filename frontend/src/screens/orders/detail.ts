// The order and customer details as the panels read them: the module's JSON comes through
// untouched, so each member is taken only when it has the expected kind, else as empty.
import { money2 } from "../../ui/format";
import type { Kind } from "./documents";

type Obj = Record<string, unknown>;

const obj = (v: unknown): Obj => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : {});
const text = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const num = (v: unknown): number => {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : 0;
  return Number.isFinite(n) ? n : 0;
};
const flag = (v: unknown): boolean => v === true || v === 1 || v === "1";
const list = <T>(v: unknown, read: (o: Obj) => T): T[] => (Array.isArray(v) ? v.map((x) => read(obj(x))) : []);

export interface Address {
  name: string;
  company: string;
  lines: string[];
  phone: string;
  vatNumber: string;
}

function address(o: Obj): Address {
  return {
    name: text(o.name),
    company: text(o.company),
    lines: Array.isArray(o.lines) ? o.lines.map(text).filter((l) => l !== "") : [],
    phone: text(o.phone),
    vatNumber: text(o.vatNumber),
  };
}

/** An address only when the member is an object; the module sends something else for none. */
function addressOrNone(v: unknown): Address | null {
  return v !== null && typeof v === "object" && !Array.isArray(v) ? address(v as Obj) : null;
}

export interface OrderDetail {
  order: {
    id: number;
    reference: string;
    date: string;
    stateId: number;
    totalPaid: string;
    payment: string;
    firstname: string;
    lastname: string;
    email: string;
    tracking: string;
    lockedBy: string;
  };
  lines: {
    imageId: number;
    reference: string;
    name: string;
    ean13: string;
    location: string;
    stock: number;
    quantity: number;
    unitPrice: string;
  }[];
  totals: { products: string; discounts: string; shipping: string; wrapping: string; paidTaxExcl: string; paid: string; paidReal: string };
  payments: { method: string; transactionId: string; date: string; amount: string }[];
  history: { stateId: number; employee: string; date: string }[];
  messages: { from: string; employee: string; private: boolean; date: string; text: string }[];
  note: string;
  customerOrders: number;
  customerSince: string;
  carrier: string;
  delivery: Address | null;
  invoice: Address | null;
  documents: { type: string; number: string; amount: string }[];
  station: string;
}

export function readOrderDetail(raw: unknown): OrderDetail {
  const d = obj(raw);
  const o = obj(d.order);
  const t = obj(d.totals);
  return {
    order: {
      id: num(o.id),
      reference: text(o.reference),
      date: text(o.date),
      stateId: num(o.stateId),
      totalPaid: text(o.totalPaid),
      payment: text(o.payment),
      firstname: text(o.firstname),
      lastname: text(o.lastname),
      email: text(o.email),
      tracking: text(o.tracking),
      lockedBy: text(o.lockedBy),
    },
    lines: list(d.lines, (l) => ({
      imageId: num(l.imageId),
      reference: text(l.reference),
      name: text(l.name),
      ean13: text(l.ean13),
      location: text(l.location),
      stock: num(l.stock),
      quantity: num(l.quantity),
      unitPrice: text(l.unitPrice),
    })),
    totals: {
      products: text(t.products),
      discounts: text(t.discounts),
      shipping: text(t.shipping),
      wrapping: text(t.wrapping),
      paidTaxExcl: text(t.paidTaxExcl),
      paid: text(t.paid),
      paidReal: text(t.paidReal),
    },
    payments: list(d.payments, (p) => ({ method: text(p.method), transactionId: text(p.transactionId), date: text(p.date), amount: text(p.amount) })),
    history: list(d.history, (h) => ({ stateId: num(h.stateId), employee: text(h.employee), date: text(h.date) })),
    messages: list(d.messages, (m) => ({
      from: text(m.from),
      employee: text(m.employee),
      private: flag(m.private),
      date: text(m.date),
      text: text(m.text),
    })),
    note: text(d.note),
    customerOrders: num(d.customerOrders),
    customerSince: text(d.customerSince),
    carrier: text(d.carrier),
    delivery: addressOrNone(d.delivery),
    invoice: addressOrNone(d.invoice),
    documents: list(d.documents, (x) => ({ type: text(x.type), number: text(x.number), amount: text(x.amount) })),
    station: text(d.station),
  };
}

export interface CustomerDetail {
  id: number;
  firstname: string;
  lastname: string;
  company: string;
  email: string;
  since: string;
  guest: boolean;
  /** False only when the shop says so: a missing member is no reason to call the account disabled. */
  active: boolean;
  validOrders: number;
  totalSpent: string;
  lastOrder: string;
  orders: { id: number; reference: string; date: string; stateId: number; totalPaid: string; valid: boolean }[];
  note: string;
  groups: { id: number; name: string }[];
  defaultGroupId: number;
  newsletter: boolean;
  optin: boolean;
  birthday: string;
  addresses: (Address & { alias: string })[];
}

export function readCustomerDetail(raw: unknown): CustomerDetail {
  const c = obj(raw);
  return {
    id: num(c.id),
    firstname: text(c.firstname),
    lastname: text(c.lastname),
    company: text(c.company),
    email: text(c.email),
    since: text(c.since),
    guest: flag(c.guest),
    active: c.active === undefined || c.active === null || flag(c.active),
    validOrders: num(c.validOrders),
    totalSpent: text(c.totalSpent),
    lastOrder: text(c.lastOrder),
    orders: list(c.orders, (o) => ({
      id: num(o.id),
      reference: text(o.reference),
      date: text(o.date),
      stateId: num(o.stateId),
      totalPaid: text(o.totalPaid),
      valid: flag(o.valid),
    })),
    note: text(c.note),
    groups: list(c.groups, (g) => ({ id: num(g.id), name: text(g.name) })),
    defaultGroupId: num(c.defaultGroupId),
    newsletter: flag(c.newsletter),
    optin: flag(c.optin),
    birthday: text(c.birthday),
    addresses: list(c.addresses, (a) => ({ alias: text(a.alias), ...address(a) })),
  };
}

/** A date text's day, month and year, DD/MM/YYYY; "—" when missing or all zeros ("0000-…"). */
export function longDate(date: string): string {
  if (date === "" || date.startsWith("0000")) return "—";
  if (!/^\d{4}-\d\d-\d\d/.test(date)) return date;
  return date.slice(8, 10) + "/" + date.slice(5, 7) + "/" + date.slice(0, 4);
}

/** An amount followed by " €" ("— €" when there is none). */
export const euros = (amount: string | number): string => money2(amount) + " €";

/** "Panier moyen": the total spent over the valid orders, "—" without a valid order. */
export function averageBasket(totalSpent: string, validOrders: number): string {
  return validOrders > 0 ? money2(Number(totalSpent) / validOrders) : "—";
}

export const DOCUMENT_TYPES: Record<Kind, string> = { invoice: "Facture", delivery: "Bon de livraison", slip: "Avoir" };

export const isDocumentType = (t: string): t is Kind => Object.hasOwn(DOCUMENT_TYPES, t);

/** A message written from the back office: an employee is named (0 and empty name nobody). */
export const byEmployee = (m: { employee: string }): boolean => m.employee !== "" && m.employee !== "0";
