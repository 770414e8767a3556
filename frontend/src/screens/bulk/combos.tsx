// What the combination dialogs and the product detail's combinations tab share: the
// shop's attribute data as the page reads it, the wording of attribute values, the
// value chips, and the pure rules of both dialogs.
import { countOf, frCount, money2 } from "../../ui/format";

export interface AttributeValue {
  id: number;
  name: string;
  color: string;
}

export interface AttributeGroup {
  id: number;
  name: string;
  isColor: boolean;
  values: AttributeValue[];
}

export interface Combination {
  id: number;
  reference: string;
  ean13: string;
  priceImpact: string;
  quantity: number;
  default: boolean;
  attributeIds: number[];
  imageIds: number[];
}

export interface ProductImage {
  id: number;
  productId: number;
  position: number;
  cover: boolean;
}

export interface CombinationsInfo {
  name: string;
  reference: string;
  groups: AttributeGroup[];
  combinations: Combination[];
  images: ProductImage[];
}

export interface Draft {
  attributeIds: number[];
  label: string;
  reference: string;
  ean13: string;
  priceImpact: string;
  quantity: number;
  default: boolean;
}

export interface ComboRow extends Combination {
  productId: number;
  productReference: string;
  productName: string;
  label: string;
  finalTtc: string;
}

export interface CombosGrid {
  groups: AttributeGroup[];
  rows: ComboRow[];
  simple: number;
  images: ProductImage[];
}

export interface ComboSummary {
  planId: number;
  label: string;
  changed: number;
  unchanged: number;
  products: number;
  negative: number;
  blockedReason: string | null;
  lines: { id: number; before: string; after: string }[];
}

export type ComboOpKind = "stock" | "impact" | "value" | "default" | "images";

export interface ComboForm {
  kind: ComboOpKind;
  mode: "set" | "adjust";
  change: "set" | "amount" | "percent";
  field: "reference" | "ean13";
  value: string;
  floorZero: boolean;
  onlyIfEmpty: boolean;
}

export type ComboOp =
  | { kind: "stock"; mode: "set" | "adjust"; value: number; floorZero: boolean }
  | { kind: "impact"; change: "set" | "amount" | "percent"; value: string }
  | { kind: "value"; field: "reference" | "ean13"; value: string; onlyIfEmpty: boolean }
  | { kind: "default" };

export const COMBO_INITIAL: ComboForm = {
  kind: "stock",
  mode: "adjust",
  change: "amount",
  field: "reference",
  value: "",
  floorZero: true,
  onlyIfEmpty: false,
};

const WHOLE = /^-?\d+$/;
const DECIMAL = /^-?\d+(\.\d+)?$/;

/** A whole number: an optional minus sign and digits. */
export function isWhole(text: string): boolean {
  return WHOLE.test(text);
}

/** The operation as sent, or null while the value cannot be read (and for "images"). */
export function comboOpToSend(f: ComboForm): ComboOp | null {
  const number = f.value.replace(",", ".").trim();
  switch (f.kind) {
    case "stock":
      return isWhole(number) ? { kind: "stock", mode: f.mode, value: Number(number), floorZero: f.floorZero } : null;
    case "impact":
      return DECIMAL.test(number) ? { kind: "impact", change: f.change, value: number } : null;
    case "value":
      return { kind: "value", field: f.field, value: f.value.trim(), onlyIfEmpty: f.onlyIfEmpty };
    case "default":
      return { kind: "default" };
    case "images":
      return null;
  }
}

/** Attribute value names by id, with the name of their group. */
export function valueIndex(groups: readonly AttributeGroup[]): Map<number, { group: string; name: string }> {
  const out = new Map<number, { group: string; name: string }>();
  for (const g of groups) for (const v of g.values) out.set(v.id, { group: g.name, name: v.name });
  return out;
}

/**
 * The attribute values of a combination joined by " · ": each value's name, after its
 * group name when `withGroup`; "#" and the id for a value missing from the groups.
 */
export function valuesLabel(
  index: Map<number, { group: string; name: string }>,
  ids: readonly number[],
  withGroup: boolean,
): string {
  return ids
    .map((id) => {
      const v = index.get(id);
      if (!v) return "#" + id;
      return withGroup ? v.group + " " + v.name : v.name;
    })
    .join(" · ");
}

/** The reference template used until the field is edited: "{ref}-{Taille}-{Couleur}". */
export function autoTemplate(groups: readonly AttributeGroup[], chosen: readonly number[]): string {
  const picked = new Set(chosen);
  let out = "{ref}";
  for (const g of groups) if (g.values.some((v) => picked.has(v.id))) out += "-{" + g.name + "}";
  return out;
}

/** The count line's "2 × 3 = 6" and its product; "0" when nothing is chosen. */
export function comboCount(groups: readonly AttributeGroup[], chosen: readonly number[]): { text: string; total: number } {
  const picked = new Set(chosen);
  const counts = groups.map((g) => g.values.filter((v) => picked.has(v.id)).length).filter((n) => n > 0);
  if (counts.length === 0) return { text: "0", total: 0 };
  const total = counts.reduce((a, b) => a * b, 1);
  // One group is its own count: "2", not "2 = 2".
  return { text: counts.length === 1 ? frCount(total) : counts.join(" × ") + " = " + frCount(total), total };
}

/** The filter's groups: the values some row uses, groups left without any dropped. */
export function filterGroups(groups: readonly AttributeGroup[], rows: readonly { attributeIds: number[] }[]) {
  const used = new Set<number>();
  for (const r of rows) for (const id of r.attributeIds) used.add(id);
  return groups
    .map((g) => ({ ...g, values: g.values.filter((v) => used.has(v.id)) }))
    .filter((g) => g.values.length > 0);
}

/** Whether a row passes the filter: one chosen value of every group with a choice. */
export function rowShown(
  filter: readonly AttributeGroup[],
  chosen: ReadonlySet<number>,
  row: { attributeIds: number[] },
): boolean {
  for (const g of filter) {
    const wanted = g.values.filter((v) => chosen.has(v.id));
    if (wanted.length > 0 && !wanted.some((v) => row.attributeIds.includes(v.id))) return false;
  }
  return true;
}

export interface ImageBlock {
  productId: number;
  reference: string;
  images: ProductImage[];
  chosen: number[];
}

/**
 * One block per product with a ticked combination, in row order: its images and the
 * chosen ones (the user's choice, or else its first ticked combination's images).
 */
export function imageChoice(
  grid: CombosGrid,
  ticked: ReadonlySet<number>,
  picked: ReadonlyMap<number, number[]>,
): ImageBlock[] {
  const out: ImageBlock[] = [];
  const seen = new Set<number>();
  for (const r of grid.rows) {
    if (!ticked.has(r.id) || seen.has(r.productId)) continue;
    seen.add(r.productId);
    out.push({
      productId: r.productId,
      reference: r.productReference,
      images: grid.images.filter((i) => i.productId === r.productId),
      chosen: picked.get(r.productId) ?? r.imageIds,
    });
  }
  return out;
}

export { countOf };

/** An impact or a price with two decimals and a decimal comma; empty stays empty. */
export function amount(text: string): string {
  return text === "" ? "" : money2(text);
}

/** One attribute value's toggle, with its colour swatch in a colour group. */
export function ValueChip(props: {
  value: AttributeValue;
  isColor: boolean;
  on: boolean;
  have?: boolean;
  onToggle: () => void;
}) {
  const { value } = props;
  return (
    <button
      type="button"
      className={"chip" + (props.on ? " on" : "") + (props.have ? " have" : "")}
      aria-pressed={props.on}
      title={props.have ? "Déjà utilisée par une déclinaison" : undefined}
      onClick={props.onToggle}
    >
      {props.isColor && value.color && (
        // The shop's colour goes into one style property only: a `background` shorthand
        // would also take an address.
        <span className="sw" style={{ backgroundColor: value.color }} />
      )}
      {props.isColor && value.color && " "}
      {value.name}
    </button>
  );
}
