import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../api/core";
import { MockTransport } from "../../api/transport";
import { resetPrefs } from "../../prefs";
import type { OrderState } from "./rules";
import { order } from "./testOrders";
import { TrackingDialog } from "./TrackingDialog";
import type { TrackingLine } from "./tracking";

const STATES: OrderState[] = [
  { id: 2, name: "Paiement accepté", color: "#0a0", paid: true, shipped: false, delivery: false, closed: false },
  { id: 4, name: "Expédié", color: "#80f", paid: true, shipped: true, delivery: false, closed: false },
];

/** A preview like the native side's: a line per non-blank row, "Vide" without a number. */
function answer(args: Record<string, unknown>, planId: number) {
  const lines: TrackingLine[] = [];
  String(args.text)
    .split("\n")
    .forEach((l, i) => {
      const [ref = "", tracking = ""] = l.split("\t").map((p) => p.trim());
      if (!ref && !tracking) return;
      const status = tracking ? "found" : "empty";
      lines.push({ line: i + 1, input: ref, orderId: 1, reference: ref, customer: "Client " + ref, tracking, carrier: "Colissimo", status, hint: "" });
    });
  const matched = lines.filter((l) => l.status === "found").length;
  return { planId, label: "Suivi", read: lines.length, matched, hasTracking: 0, errors: lines.length - matched, suspicious: 0, lines };
}

let played: number[][];
class FakeAudio {
  currentTime = 0;
  destination = {};
  tones: number[] = [];
  constructor() {
    played.push(this.tones);
  }
  createOscillator() {
    const tones = this.tones;
    return { type: "", frequency: { value: 0 }, connect() {}, start() {}, stop() { tones.push(this.frequency.value); } };
  }
  createGain() {
    return { gain: { value: 0 }, connect() {} };
  }
  close() {
    return Promise.resolve();
  }
}

function mount(start: string, handlers: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  let plan = 0;
  const t = new MockTransport({
    report_error: () => null,
    prefs_get: () => null,
    orders_tracking_preview: (a) => answer(a, ++plan),
    ...handlers,
  });
  setTransport(t);
  const applied = { n: 0 };
  const orders = [order(31, { reference: "ABCDEF", firstname: "Anne", lastname: "Martin" }), order(32, { reference: "GHIJKL" })];
  render(<TrackingDialog states={STATES} orders={orders} start={start} onClose={() => {}} onApplied={() => applied.n++} />);
  return { t, applied };
}

const cell = (column: "Commande" | "N° de suivi", n: number) => screen.getByRole("textbox", { name: column + ", ligne " + n }) as HTMLInputElement;
const badges = () => [...document.querySelectorAll("tbody tr")].map((tr) => tr.querySelector(".badge")?.textContent ?? "");
const lastPreview = (t: MockTransport) => t.callsOf("orders_tracking_preview").at(-1);

beforeEach(() => {
  resetPrefs();
  played = [];
  vi.stubGlobal("AudioContext", FakeAudio);
});
afterEach(() => vi.unstubAllGlobals());

describe("tracking numbers dialog", () => {
  it("starts with the given orders and shows only the preview of the rows shown", async () => {
    const { t } = mount("R1\t\nR2\t\nR3\t");
    expect([1, 2, 3, 4].map((n) => cell("Commande", n).value)).toEqual(["R1", "R2", "R3", ""]);
    await waitFor(() => expect(badges()).toEqual(["Vide", "Vide", "Vide", ""]));
    expect(t.callsOf("orders_tracking_preview")).toEqual([{ text: "R1\t\nR2\t\nR3\t", shipState: 4, email: true, overwrite: false, lenient: false, refresh: true, orderId: null }]);
    expect(screen.getByRole("button", { name: "Enregistrer 0 suivi et expédier" })).toHaveProperty("disabled", true);

    // While the preview of the new rows is awaited, no verdict of the old ones is shown.
    fireEvent.change(cell("N° de suivi", 2), { target: { value: "6A2" } });
    expect(badges()).toEqual(["", "", "", ""]);
    await waitFor(() => expect(badges()).toEqual(["Vide", "Trouvée", "Vide", ""]));
    expect(t.callsOf("orders_tracking_preview")).toHaveLength(2);

    // An emptied row in the middle stays a row: it gets no verdict, the next keeps its own line's.
    fireEvent.change(cell("N° de suivi", 2), { target: { value: "" } });
    fireEvent.change(cell("Commande", 2), { target: { value: "" } });
    await waitFor(() => expect(lastPreview(t)?.text).toBe("R1\t\n\t\nR3\t"));
    await waitFor(() => expect(badges()).toEqual(["Vide", "", "Vide", ""]));
    expect(screen.queryByRole("button", { name: "Retirer la ligne 2" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Retirer la ligne 1" }));
    await waitFor(() => expect(lastPreview(t)?.text).toBe("\t\nR3\t"));
  });

  it("reads the shop's orders at the first preview and after « Actualiser », not at every keystroke", async () => {
    let fail = true;
    const { t } = mount("R1\t6A1", {
      orders_tracking_preview: (a) => {
        // The first read after « Actualiser » fails once: the next preview reads again.
        if (a.refresh && t.callsOf("orders_tracking_preview").length === 3 && fail) {
          fail = false;
          throw { kind: "Network", detail: "coupé" };
        }
        return answer(a, t.callsOf("orders_tracking_preview").length);
      },
    });
    const refreshes = () => t.callsOf("orders_tracking_preview").map((c) => [c.text, c.refresh]);
    await waitFor(() => expect(refreshes()).toEqual([["R1\t6A1", true]]));
    fireEvent.change(cell("N° de suivi", 1), { target: { value: "6A2" } });
    await waitFor(() => expect(refreshes()).toHaveLength(2));
    const button = screen.getByRole("button", { name: "Actualiser" }) as HTMLButtonElement;
    await waitFor(() => expect(button.disabled).toBe(false));
    fireEvent.click(button);
    await waitFor(() => expect(refreshes()).toHaveLength(3));
    await screen.findByText(/coupé/);
    fireEvent.change(cell("N° de suivi", 1), { target: { value: "6A3" } });
    await waitFor(() => expect(refreshes()).toHaveLength(4));
    fireEvent.change(cell("N° de suivi", 1), { target: { value: "6A4" } });
    await waitFor(() => expect(refreshes()).toHaveLength(5));
    expect(refreshes()).toEqual([
      ["R1\t6A1", true],
      ["R1\t6A2", false],
      ["R1\t6A2", true],
      ["R1\t6A3", true],
      ["R1\t6A4", false],
    ]);
    await waitFor(() => expect(badges()).toEqual(["Trouvée", ""]));
  });

  it("moves between rows with Enter and the arrows, adds a row as the last fills, and merges pastes", async () => {
    const { t } = mount("R1\t");
    cell("N° de suivi", 1).focus();
    fireEvent.keyDown(cell("N° de suivi", 1), { key: "Enter" });
    await waitFor(() => expect(document.activeElement).toBe(cell("N° de suivi", 2)));
    fireEvent.change(cell("N° de suivi", 2), { target: { value: "6A2" } });
    expect(cell("Commande", 3).value).toBe("");
    fireEvent.keyDown(cell("N° de suivi", 2), { key: "ArrowDown" });
    await waitFor(() => expect(document.activeElement).toBe(cell("N° de suivi", 3)));
    fireEvent.keyDown(cell("N° de suivi", 3), { key: "ArrowUp" });
    await waitFor(() => expect(document.activeElement).toBe(cell("N° de suivi", 2)));
    fireEvent.keyDown(cell("Commande", 1), { key: "ArrowUp" });

    const paste = (input: HTMLInputElement, text: string) =>
      fireEvent.paste(input, { clipboardData: { getData: (type: string) => (type === "text/plain" ? text : "") } });
    // One word: left to the browser.
    expect(paste(cell("N° de suivi", 1), "6A9")).toBe(true);
    expect(cell("N° de suivi", 1).value).toBe("");
    expect(paste(cell("N° de suivi", 1), "N1\nN2\nN3\n")).toBe(false);
    expect([1, 2, 3].map((n) => cell("N° de suivi", n).value)).toEqual(["N1", "N2", "N3"]);
    paste(cell("Commande", 1), "X1\t6A7\tDurand");
    await waitFor(() => expect(lastPreview(t)?.text).toBe("R1\tN1\n\tN2\n\tN3\nX1\t6A7\tDurand"));
    expect(screen.getByText("· Durand")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Vider les suivis" }));
    expect([1, 2, 3, 4].map((n) => cell("N° de suivi", n).value)).toEqual(["", "", "", ""]);
    expect(screen.queryByText("· Durand")).toBeNull();
    expect(cell("Commande", 4).value).toBe("X1");
  });

  it("reads a dropped carrier file, outlining the body while a file is over it", async () => {
    const { t } = mount("ABC\t\nDEF\t");
    const body = document.querySelector(".dlg-body")!;
    fireEvent.dragOver(body, { dataTransfer: { types: ["Files"], files: [] } });
    expect(body.className).toBe("dlg-body drop-on");
    const file = new File(["Commande;N° colis;Destinataire\nDEF;6A2;Roy\nABC;6A1;Dupont\n"], "colissimo.csv");
    fireEvent.drop(body, { dataTransfer: { types: ["Files"], files: [file] } });
    expect(body.className).toBe("dlg-body");
    await waitFor(() => expect(lastPreview(t)?.text).toBe("ABC\t6A1\tDupont\nDEF\t6A2\tRoy"));
  });

  it("keeps the e-mail choice while the ship box is off, and runs the shown plan without undo", async () => {
    const { t, applied } = mount("R1\t6A1\nR2\t6A2", { bulk_apply: () => ({ actionId: 3, label: "Suivi", report: { ok: 4, conflicts: 0, errors: 0, notSent: 0, stopped: null, problems: [] } }) });
    const ship = screen.getByRole("checkbox", { name: "Passer au statut Expédié" }) as HTMLInputElement;
    const email = screen.getByRole("checkbox", { name: "Envoyer l'e-mail avec le lien de suivi" }) as HTMLInputElement;
    await waitFor(() => expect(screen.getByRole("button", { name: "Enregistrer 2 suivis et expédier" })).toHaveProperty("disabled", false));
    fireEvent.click(ship);
    expect([email.checked, email.disabled]).toEqual([false, true]);
    await waitFor(() => expect(screen.getByRole("button", { name: "Enregistrer 2 suivis" })).toHaveProperty("disabled", false));
    expect(lastPreview(t)).toEqual({ text: "R1\t6A1\nR2\t6A2", shipState: null, email: true, overwrite: false, lenient: false, refresh: false, orderId: null });
    fireEvent.click(ship);
    expect([email.checked, email.disabled]).toEqual([true, false]);
    fireEvent.click(screen.getByRole("checkbox", { name: "Écraser les suivis existants" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Accepter les formats inattendus (transporteur mal renseigné)" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Enregistrer 2 suivis et expédier" })).toHaveProperty("disabled", false));
    const apply = screen.getByRole("button", { name: "Enregistrer 2 suivis et expédier" });
    expect(lastPreview(t)).toEqual({ text: "R1\t6A1\nR2\t6A2", shipState: 4, email: true, overwrite: true, lenient: true, refresh: false, orderId: null });
    const planId = t.callsOf("orders_tracking_preview").length;
    fireEvent.click(apply);
    await screen.findByText("4 OK");
    expect(t.callsOf("bulk_apply")).toEqual([{ planId }]);
    expect(screen.queryByRole("button", { name: "Annuler l'opération" })).toBeNull();
    expect(applied.n).toBe(1);
  });

  it("scans an order then its parcel, with a tone for each scan", async () => {
    const { t } = mount("GHIJKL\t");
    fireEvent.click(screen.getByRole("button", { name: "Douchette" }));
    const code = screen.getByRole("textbox", { name: "Code scanné" }) as HTMLInputElement;
    expect(document.activeElement).toBe(code);
    const scan = (text: string) => {
      fireEvent.change(code, { target: { value: text } });
      fireEvent.keyDown(code, { key: "Enter" });
    };
    scan("  ");
    expect(played).toEqual([]);
    scan("inconnu");
    screen.getByText("« inconnu » : commande inconnue (90 derniers jours)");
    scan("abcdef");
    screen.getByText("ABCDEF · Anne Martin : scannez l'étiquette du colis");
    expect([code.value, code.placeholder]).toEqual(["", "N° de suivi…"]);
    // Another order while one waits takes its place.
    scan("32");
    screen.getByText("Colis de la commande GHIJKL");
    scan("6A12345678901");
    screen.getByText("GHIJKL ← 6A12345678901");
    screen.getByText("1 colis scanné · chaque ligne est contrôlée dans l'aperçu");
    expect(played).toEqual([[220, 180], [880], [880], [880]]);
    scan("31");
    fireEvent.click(screen.getByRole("button", { name: "Annuler ABCDEF" }));
    screen.getByText("Scannez la commande (référence ou n°)");
    expect(document.activeElement).toBe(code);
    await waitFor(() => expect(lastPreview(t)?.text).toBe("GHIJKL\t6A12345678901"));
    // The grid shows the scanned number; back to the scan box, its count starts afresh.
    fireEvent.click(screen.getByRole("button", { name: "Tableau" }));
    expect(cell("N° de suivi", 1).value).toBe("6A12345678901");
    fireEvent.click(screen.getByRole("button", { name: "Douchette" }));
    screen.getByText("0 colis scanné · chaque ligne est contrôlée dans l'aperçu");
    const box = document.querySelector('[data-demo="tracking-scan"]') as HTMLElement;
    expect(within(box).queryByRole("status")).toBeNull();
  });
});
