// The Catégories screen's rules over the cached list: tree relations, drop zones and the
// move a drop makes, and the banner texts of an applied edit.
import type { CategoryEntry } from "../bulk/CategoryDialog";
import type { BulkApplyResult } from "../bulk/types";

export type Cat = CategoryEntry;
export type Zone = "before" | "after" | "inside";

export type CategoryEdit =
  | { kind: "create"; name: string; parentId: number; active: boolean }
  | { kind: "rename"; id: number; name: string }
  | { kind: "active"; ids: number[]; active: boolean }
  | { kind: "move"; id: number; parentId: number; position: number }
  | { kind: "delete"; id: number };

/** Root-like: the top category or the shop's home; no grip, no card edits, drops inside only. */
export const rootLike = (c: Cat) => c.parentId === 0 || c.isRoot;

export function childrenOf(list: Cat[], id: number): Cat[] {
  return list.filter((c) => c.parentId === id).sort((a, b) => a.position - b.position || a.id - b.id);
}

/** Every category's children, ordered as `childrenOf` orders them. */
export function childMap(list: Cat[]): Map<number, Cat[]> {
  const out = new Map<number, Cat[]>();
  for (const c of list) {
    const kids = out.get(c.parentId);
    if (kids) kids.push(c);
    else out.set(c.parentId, [c]);
  }
  for (const kids of out.values()) kids.sort((a, b) => a.position - b.position || a.id - b.id);
  return out;
}

export interface TreeLine {
  c: Cat;
  level: number;
  kids: number;
}

/** The tree's lines as drawn: under each top category its children, and the children of
 *  every expanded one, depth first; a looping cache shows each category once. */
export function visibleLines(list: Cat[], kids: Map<number, Cat[]>, expanded: ReadonlySet<number>): TreeLine[] {
  const out: TreeLine[] = [];
  const seen = new Set<number>();
  const walk = (c: Cat, level: number) => {
    if (seen.has(c.id)) return;
    seen.add(c.id);
    const under = kids.get(c.id) ?? [];
    out.push({ c, level, kids: under.length });
    if (expanded.has(c.id)) for (const k of under) walk(k, level + 1);
  };
  for (const top of list) if (top.parentId === 0) for (const c of kids.get(top.id) ?? []) walk(c, 0);
  return out;
}

/** The ancestors below the top categories, highest first; a looping cache ends the walk. */
export function pathOf(list: Cat[] | ReadonlyMap<number, Cat>, c: Cat): Cat[] {
  const byId = list instanceof Map ? list : new Map((list as Cat[]).map((x) => [x.id, x]));
  const out: Cat[] = [];
  const seen = new Set([c.id]);
  let cur = byId.get(c.parentId);
  while (cur && cur.parentId !== 0 && !seen.has(cur.id)) {
    seen.add(cur.id);
    out.unshift(cur);
    cur = byId.get(cur.parentId);
  }
  return out;
}

/** Whether `c` is `other` or one of its descendants. */
export function isBelow(list: Cat[], c: Cat, otherId: number): boolean {
  const byId = new Map(list.map((x) => [x.id, x]));
  const seen = new Set<number>();
  for (let cur: Cat | undefined = c; cur && !seen.has(cur.id); cur = byId.get(cur.parentId)) {
    if (cur.id === otherId) return true;
    seen.add(cur.id);
  }
  return false;
}

/** The zone of a pointer at `r` (0 top, 1 bottom) of a candidate row. */
export function dropZone(r: number, rootLikeRow: boolean): Zone {
  if (rootLikeRow) return "inside";
  if (r < 0.28) return "before";
  if (r > 0.72) return "after";
  return "inside";
}

/** The move of a drop: inside goes last; before and after count the siblings without the dragged one. */
export function dropMove(list: Cat[], draggedId: number, target: Cat, zone: Zone): CategoryEdit {
  if (zone === "inside") {
    const n = childrenOf(list, target.id).filter((c) => c.id !== draggedId).length;
    return { kind: "move", id: draggedId, parentId: target.id, position: n };
  }
  const siblings = childrenOf(list, target.parentId).filter((c) => c.id !== draggedId);
  const index = siblings.findIndex((c) => c.id === target.id);
  return { kind: "move", id: draggedId, parentId: target.parentId, position: index + (zone === "after" ? 1 : 0) };
}

/** The message of a run (null: the undo offer stands instead). */
export function runMessage(res: BulkApplyResult, noUndo: boolean): { text: string; ok: boolean } | null {
  const p = res.report.problems[0];
  if (p)
    return {
      text:
        p.message ??
        (p.status === "conflict"
          ? "Modifiée entre-temps sur la boutique : synchronisez puis réessayez."
          : "Refusé par la boutique."),
      ok: false,
    };
  if (noUndo) return { text: res.label + " · ne s'annule pas depuis le Journal", ok: true };
  return null;
}

export function undoMessage(res: BulkApplyResult, label: string): { text: string; ok: boolean } {
  const p = res.report.problems[0];
  if (p) return { text: "Annulation incomplète : " + (p.message ?? "conflit"), ok: false };
  return { text: "Annulé : " + label, ok: true };
}

/** The texts limits shown beside their labels; they do not block saving. */
export const TEXT_FIELDS: { key: string; label: string; limit?: number; rows?: number }[] = [
  { key: "metaTitle", label: "Balise titre", limit: 70 },
  { key: "metaDescription", label: "Balise meta description", limit: 160, rows: 2 },
  { key: "linkRewrite", label: "URL simplifiée" },
  { key: "description", label: "Description (HTML)", rows: 5 },
];
