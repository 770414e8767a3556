import { describe, expect, it } from "vitest";
import { pause } from "../api/lists";
import { foldSearch, searchKeys, searchKeysAhead } from "./searchKeys";

interface Item {
  name: string;
  mail: string | null;
}
const fields = (i: Item) => [i.name, i.mail];
const items = (n: number): Item[] => Array.from({ length: n }, (_, i) => ({ name: "Élise " + i, mail: i % 2 ? null : "E" + i + "@X.fr" }));
const atOnce = (list: Item[]) => searchKeys(new WeakMap(), list, fields);

describe("search keys", () => {
  it("made ahead, a slice at a time, are the keys made at once", async () => {
    const list = items(12_003);
    const memo = new WeakMap<readonly Item[], string[]>();
    await searchKeysAhead(memo, list, fields);
    expect(memo.get(list)).toEqual(atOnce(list));
    expect(memo.get(list)![0]).toBe("elise 0\u0001e0@x.fr");
    expect(memo.get(list)![1]).toBe("elise 1\u0001");
  });

  it("asked while they are made ahead, are finished at once and kept", async () => {
    const list = items(12_003);
    const memo = new WeakMap<readonly Item[], string[]>();
    const ahead = searchKeysAhead(memo, list, fields);
    await pause(); // one slice made ahead
    const asked = searchKeys(memo, list, fields);
    expect(asked).toEqual(atOnce(list));
    await ahead;
    expect(memo.get(list)).toBe(asked);
  });

  it.each([
    ["Élodie", "elodie"],
    ["FRANÇOIS", "francois"],
    ["Crème Brûlée", "creme brulee"],
    ["Ÿvain Noël", "yvain noel"],
    ["plain ascii 42", "plain ascii 42"],
    ["Œuvre", "œuvre"],
  ])("%j folds to %j", (text, folded) => {
    expect(foldSearch(text)).toBe(folded);
  });
});
