// Cell rules of every CSV text the page builds; `save_export` adds the byte-order mark.

// Names and e-mails come from shop visitors: a cell a spreadsheet would read as a
// formula gets a leading apostrophe, unless it is a plain number such as "-12,50".
const FORMULA_START = /^[=+\-@\t\r]/;
const PLAIN_NUMBER = /^[+-]?\d+([.,]\d+)?$/;

function neutralised(text: string): string {
  return FORMULA_START.test(text) && !PLAIN_NUMBER.test(text) ? "'" + text : text;
}

function quoted(text: string): string {
  // A lone CR ends a row for a spreadsheet as surely as LF does.
  return /[;"\r\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
}

function asText(value: unknown): string {
  return value === null || value === undefined ? "" : String(value);
}

/** A value as a cell: quoted when it holds ";", a double quote, a carriage return or a line feed. */
export function csvCell(value: unknown): string {
  return quoted(neutralised(asText(value)));
}

/** A value as a one-line cell: each run of CR and LF becomes one blank first. */
export function csvCellFlat(value: unknown): string {
  return quoted(neutralised(asText(value).replace(/[\r\n]+/g, " ")));
}

/** Lines of cells joined by ";", each line ended by CRLF. */
export function csvText(lines: unknown[][], cell: (v: unknown) => string = csvCellFlat): string {
  return lines.map((l) => l.map(cell).join(";") + "\r\n").join("");
}

/** An amount with two decimals and a decimal comma; the text itself when unreadable. */
export function csvAmount(text: string | number | null | undefined): string {
  if (text === null || text === undefined || text === "") return "";
  const n = Number(text);
  return Number.isFinite(n) ? n.toFixed(2).replace(".", ",") : String(text);
}
