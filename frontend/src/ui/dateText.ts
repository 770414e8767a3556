// Dates as the page writes and reads them, JJ/MM/AAAA, whatever the browser's language.

const pad = (n: number, w = 2) => String(n).padStart(w, "0");

/** "2026-12-17" → "17/12/2026"; "" for "" or a text that is not an ISO day. */
export function isoToFr(iso: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso);
  return m ? m[3] + "/" + m[2] + "/" + m[1] : "";
}

/**
 * A typed date as an ISO day: "17/12/2026", "17/12/26", "1.2.2026", "17-12-2026" and the
 * ISO form itself are read; null for anything else or a day the calendar does not have.
 */
export function frToIso(text: string): string | null {
  const t = text.trim();
  let y: number, m: number, d: number;
  const iso = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(t);
  const fr = /^(\d{1,2})[/.-](\d{1,2})[/.-](\d{2}|\d{4})$/.exec(t);
  if (iso) [y, m, d] = [Number(iso[1]), Number(iso[2]), Number(iso[3])];
  else if (fr) [d, m, y] = [Number(fr[1]), Number(fr[2]), fr[3].length === 2 ? 2000 + Number(fr[3]) : Number(fr[3])];
  else return null;
  if (y < 1000 || m < 1 || m > 12 || d < 1) return null;
  const last = new Date(Date.UTC(y, m, 0)).getUTCDate();
  if (d > last) return null;
  return pad(y, 4) + "-" + pad(m) + "-" + pad(d);
}
