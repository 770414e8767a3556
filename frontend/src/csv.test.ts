import { describe, expect, it } from "vitest";
import { csvAmount, csvCell, csvCellFlat, csvText } from "./csv";

describe("CSV cells", () => {
  // [value, csvCell, csvCellFlat]
  const cases: [unknown, string, string][] = [
    ["plain", "plain", "plain"],
    ["a;b", '"a;b"', '"a;b"'],
    ['dit "oui"', '"dit ""oui"""', '"dit ""oui"""'],
    ["deux\nlignes", '"deux\nlignes"', "deux lignes"],
    ["deux\r\n\r\nlignes", '"deux\r\n\r\nlignes"', "deux lignes"],
    ["fin\r", '"fin\r"', "fin "],
    ["a\rb", '"a\rb"', "a b"],
    ["a\r\nb", '"a\r\nb"', "a b"],
    ['x;"y"\rz', '"x;""y""\rz"', '"x;""y"" z"'],
    ["=1", "'=1", "'=1"],
    ["=2+2", "'=2+2", "'=2+2"],
    ["@x", "'@x", "'@x"],
    ["-3", "-3", "-3"],
    ["-12,50", "-12,50", "-12,50"],
    ["+4.5", "+4.5", "+4.5"],
    ["+33 6 12 34 56 78", "'+33 6 12 34 56 78", "'+33 6 12 34 56 78"],
    ["-", "'-", "'-"],
    ["1,2,3", "1,2,3", "1,2,3"],
    ["-1,2,3", "'-1,2,3", "'-1,2,3"],
    ["\tcaché", "'\tcaché", "'\tcaché"],
    ["\rx", "\"'\rx\"", " x"],
    ["\r=1", "\"'\r=1\"", " =1"],
    ["=a;b", "\"'=a;b\"", "\"'=a;b\""],
    ["\n=1", '"\n=1"', " =1"],
    [12, "12", "12"],
    [null, "", ""],
    ["", "", ""],
  ];
  it.each(cases)("%j", (value, cell, flat) => {
    expect(csvCell(value)).toBe(cell);
    expect(csvCellFlat(value)).toBe(flat);
  });

  it("joins cells by semicolons and ends every line with CRLF", () => {
    expect(csvText([["a", "b;c"], [1, "x\ny"]])).toBe('a;"b;c"\r\n1;x y\r\n');
    expect(csvText([])).toBe("");
  });

  it("writes amounts with two decimals and a comma", () => {
    expect([csvAmount("12.5"), csvAmount("-12.499"), csvAmount("0"), csvAmount(""), csvAmount("abc")]).toEqual(["12,50", "-12,50", "0,00", "", "abc"]);
  });
});
