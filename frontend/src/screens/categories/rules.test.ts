import { describe, expect, it } from "vitest";
import { childMap, visibleLines, type Cat } from "./rules";

const cat = (id: number, parentId: number, position = 0): Cat => ({
  id,
  parentId,
  name: "C" + id,
  depth: 0,
  position,
  active: true,
  isRoot: parentId <= 1,
  selected: 0,
  products: 0,
});

describe("the tree's visible lines", () => {
  // 1 (top) > 2 (root) > 4 (position 1), 3 (position 0) > 5; 6 and 7 name each other.
  const list = [cat(1, 0), cat(2, 1), cat(4, 2, 1), cat(3, 2, 0), cat(5, 3), cat(6, 7), cat(7, 6)];
  const lines = (open: number[]) => visibleLines(list, childMap(list), new Set(open)).map((l) => `${l.c.id}@${l.level}/${l.kids}`);
  it.each([
    ["collapsed", [], ["2@0/2"]],
    ["the root open, children by position", [2], ["2@0/2", "3@1/1", "4@1/0"]],
    ["a hidden open one stays hidden", [3], ["2@0/2"]],
    ["everything open; the loop under no top is never drawn", [1, 2, 3, 4, 5, 6, 7], ["2@0/2", "3@1/1", "5@2/0", "4@1/0"]],
  ])("%s", (_, open, want) => expect(lines(open as number[])).toEqual(want));

  it("shows each category of a looping cache once", () => {
    const looped = [cat(1, 0), cat(2, 1), cat(3, 2), cat(2, 3)];
    const out = visibleLines(looped, childMap(looped), new Set([1, 2, 3]));
    expect(out.map((l) => l.c.id)).toEqual([2, 3]);
  });
});
