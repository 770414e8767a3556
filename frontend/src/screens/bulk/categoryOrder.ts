// The page's indented order of the category tree: depth-first from the children of
// the top categories (parent 0), children by position then id. The top categories
// themselves and categories whose parent is missing are left out.

export interface TreeNode {
  id: number;
  parentId: number;
  position: number;
  depth: number;
  name: string;
}

export function treeOrder<T extends TreeNode>(list: T[]): T[] {
  const children = new Map<number, T[]>();
  for (const c of list) {
    let arr = children.get(c.parentId);
    if (!arr) children.set(c.parentId, (arr = []));
    arr.push(c);
  }
  for (const arr of children.values()) arr.sort((a, b) => a.position - b.position || a.id - b.id);
  const out: T[] = [];
  const seen = new Set<number>();
  const walk = (id: number) => {
    for (const c of children.get(id) ?? []) {
      if (seen.has(c.id)) continue;
      seen.add(c.id);
      out.push(c);
      walk(c.id);
    }
  };
  for (const top of list) if (top.parentId === 0) walk(top.id);
  return out;
}

/** The categories whose name holds the filter, with all their ancestors, in list order. */
export function filterTree<T extends TreeNode>(ordered: T[], all: T[], filter: string): T[] {
  const f = filter.trim().toLowerCase();
  if (!f) return ordered;
  const byId = new Map(all.map((c) => [c.id, c]));
  const keep = new Set<number>();
  for (const c of all) {
    if (!c.name.toLowerCase().includes(f)) continue;
    let cur: T | undefined = c;
    while (cur && !keep.has(cur.id)) {
      keep.add(cur.id);
      cur = byId.get(cur.parentId);
    }
  }
  return ordered.filter((c) => keep.has(c.id));
}
