import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { setTransport } from "../../api/core";
import { MockTransport } from "../../api/transport";
import { JournalScreen } from "./JournalScreen";
import { capText, followUpMessage, journalValue, lineId, okText, retryable, undoable, type JournalAction, type JournalLine } from "./rules";

const action = (id: number, extra: Partial<JournalAction> = {}): JournalAction => ({
  id,
  kind: "price",
  label: "Action " + id,
  startedAt: 1_700_000_000,
  finishedAt: 1_700_000_010,
  status: "done",
  ok: 3,
  conflicts: 0,
  errors: 0,
  message: null,
  undoOf: null,
  undoneBy: null,
  pending: 0,
  ...extra,
});

describe("journal rules", () => {
  it("offers undo only for an action that wrote something and can be undone", () => {
    const cases: [Partial<JournalAction>, boolean][] = [
      [{}, true],
      [{ ok: 0 }, false],
      [{ undoneBy: 9 }, false],
      [{ kind: "undo" }, false],
      [{ kind: "order_state" }, false],
      [{ kind: "export" }, false],
      [{ kind: "group_delete" }, true],
    ];
    for (const [extra, ok] of cases) expect([extra, undoable(action(1, extra))]).toEqual([extra, ok]);
  });

  it("offers the retry for errors and for lines a stop left unsent, not for an action a retry settled", () => {
    const cases: [Partial<JournalAction>, boolean][] = [
      [{}, false],
      [{ errors: 2 }, true],
      [{ status: "stopped", pending: 3 }, true],
      [{ status: "stopped", pending: 0, errors: 0 }, false],
      [{ status: "done", pending: 3 }, false],
      [{ conflicts: 2 }, false],
    ];
    for (const [extra, offered] of cases) expect([extra, retryable(action(1, extra))]).toEqual([extra, offered]);
  });

  it("reads an export as the one file it wrote", () => {
    expect(okText(action(1, { ok: 1200 }))).toBe("1\u202f200 OK");
    expect(okText(action(1, { kind: "export", ok: 0 }))).toBe("1 fichier");
  });

  it("formats values, ids and the follow-up message", () => {
    const cases: [string, string, string][] = [
      ["price", "12.5", "12,50 €"],
      ["quantity", "12.5", "12.5"],
      ["price", "", "—"],
      ["active", "true", "Oui"],
      ["active", "false", "Non"],
      ["categories", "[" + "1,".repeat(45) + "]", "[" + "1,".repeat(44) + "1…"],
      ["categories", "[3,4]", "[3,4]"],
      ["name", "", "—"],
    ];
    for (const [field, text, shown] of cases) expect([field, text, journalValue(field, text)]).toEqual([field, text, shown]);
    expect(lineId(1e15)).toBe("1000000000000000");
    expect(lineId(1e15 + 1)).toBe("—");
    const r = (ok: number, conflicts: number, errors: number) => ({
      actionId: 1,
      label: "",
      report: { ok, conflicts, errors, notSent: 0, stopped: null, problems: [] },
    });
    expect(followUpMessage("retry", r(12, 0, 2))).toBe("Relance : 12 OK, 2 erreurs.");
    expect(followUpMessage("force", r(3, 0, 0))).toBe("Conflits forcés : 3 OK.");
    expect(followUpMessage("undo", r(1, 1, 1))).toBe("Annulation : 1 OK, 1 conflit, 1 erreur.");
    expect(followUpMessage("undo", r(50000, 1200, 0))).toBe("Annulation : 50\u202f000 OK, 1\u202f200 conflits.");
  });

  it("says where the detail was cut at 5,000 lines", () => {
    const cases: [Partial<JournalAction>, number, string | null][] = [
      [{ ok: 50000 }, 5000, "5\u202f000 premières lignes sur 50\u202f000"],
      [{ ok: 49000, conflicts: 900, errors: 100 }, 5000, "5\u202f000 premières lignes sur 50\u202f000"],
      [{ ok: 5000 }, 5000, null],
      [{ ok: 4999 }, 4999, null],
      [{ ok: 3000, status: "stopped" }, 5000, "5\u202f000 premières lignes seulement"],
      [{ ok: 3000, status: "stopped" }, 3100, null],
    ];
    for (const [extra, loaded, text] of cases) expect([extra, loaded, capText(action(1, extra), loaded)]).toEqual([extra, loaded, text]);
  });
});

function mount(handlers: Record<string, (a: Record<string, unknown>) => unknown>) {
  const t = new MockTransport({ report_error: () => null, ...handlers });
  setTransport(t);
  const changed = { n: 0 };
  render(<JournalScreen onChanged={() => changed.n++} />);
  return { t, changed };
}
const row = (label: string) => screen.getByText(label).closest("tr") as HTMLElement;

describe("journal screen", () => {
  it("lists actions with their badges and buttons, and filters the ones with problems", async () => {
    mount({
      journal_list: () => [
        action(3, { kind: "undo", label: "Annuler « Action 1 »" }),
        action(2, { conflicts: 2, errors: 1, status: "stopped", message: "arrêt demandé" }),
        action(1, { undoneBy: 3 }),
      ],
    });
    await screen.findByText("Action 2");
    const two = within(row("Action 2"));
    expect(two.getByText("Interrompue").title).toBe("arrêt demandé");
    expect(two.getByText("2 conflits").className).toBe("badge b-warn");
    expect(two.getByRole("button", { name: "Relancer les erreurs" })).toBeTruthy();
    expect(two.getByRole("button", { name: "Forcer les conflits…" })).toBeTruthy();
    expect(two.getByRole("button", { name: "Annuler l'action" })).toBeTruthy();
    expect(within(row("Action 1")).getByText("Annulée (#3)")).toBeTruthy();
    expect(within(row("Action 1")).queryByRole("button")).toBeNull();
    expect(within(row("Annuler « Action 1 »")).queryByRole("button")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Avec erreurs ou conflits" }));
    expect(screen.queryByText("Action 1")).toBeNull();
    expect(screen.getByText("Action 2")).toBeTruthy();
  });

  it("forces the conflicts after a confirmation naming the values it overwrites, with the run's progress", async () => {
    let listed = 0;
    const conflict = (id: number, old: string, planned: string, shop: string): JournalLine => ({
      productId: id,
      label: "R" + id + " · Pot " + id,
      field: "price",
      old,
      new: planned,
      status: "conflict",
      message: "modifié entre-temps (actuel : " + shop + ")",
    });
    let detail: JournalLine[] = [conflict(1, "335.27", "351.53", "360,00 €")];
    const { t, changed } = mount({
      journal_list: () => (listed++, [action(5, { conflicts: detail.length, ok: 0 })]),
      journal_detail: () => detail,
      journal_retry_preview: () => ({ planId: 77, label: "Forcer", lines: 1 }),
      bulk_apply: () => ({ actionId: 6, label: "Forcer", report: { ok: 1, conflicts: 0, errors: 0, notSent: 0, stopped: null, problems: [] } }),
    });
    await screen.findByText("Action 5");
    fireEvent.click(screen.getByRole("button", { name: "Forcer les conflits…" }));
    const dialog = await screen.findByRole("dialog", { name: "Forcer les conflits" });
    // One line: the shop's value and the one that replaces it.
    await within(dialog).findByText("360,00 € remplacé par 351,53 €");
    fireEvent.click(within(dialog).getByRole("button", { name: "Non" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(t.callsOf("bulk_apply")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Forcer les conflits…" }));
    // The confirmation waits for the forced plan, made as the dialog opens.
    const confirm = await screen.findByRole("button", { name: "Confirmer : écraser 1 valeur" });
    await waitFor(() => expect((confirm as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(confirm);
    await screen.findByText("Conflits forcés : 1 OK.");
    expect(screen.getByText("Opération terminée")).toBeTruthy();
    expect(t.callsOf("journal_retry_preview")).toEqual([
      { actionId: 5, force: true },
      { actionId: 5, force: true },
    ]);
    expect(t.callsOf("bulk_apply")).toEqual([{ planId: 77 }]);
    expect(changed.n).toBe(1);
    await waitFor(() => expect(listed).toBe(2));
    fireEvent.click(document.querySelector('[data-demo="bulk-done-close"]')!);
    expect(screen.queryByRole("dialog")).toBeNull();

    // Several: the count and the first five, then how many more.
    detail = Array.from({ length: 7 }, (_, i) => conflict(i + 1, "1", "2.5", i === 0 ? "?" : "3,00 €"));
    fireEvent.click(screen.getByRole("button", { name: "Actualiser" }));
    await waitFor(() => expect(listed).toBe(3));
    fireEvent.click(await screen.findByRole("button", { name: "Forcer les conflits…" }));
    const many = await screen.findByRole("dialog", { name: "Forcer les conflits" });
    await within(many).findByText("valeur actuelle inconnue remplacé par 2,50 €");
    expect(within(many).getAllByRole("listitem")).toHaveLength(5);
    expect(within(many).getByText("et 2 autres.")).toBeTruthy();
    expect(within(many).getByRole("button", { name: "Confirmer : écraser 7 valeurs" })).toBeTruthy();
    fireEvent.click(within(many).getByRole("button", { name: "Non" }));

    // The plan's own words, when the native side gives them, go first.
    t.handlers.journal_retry_preview = () => ({ planId: 78, label: "Forcer", lines: 7, overwrites: "7 valeurs écrasées : 3,00 € remplacé par 2,50 € ; …" });
    fireEvent.click(screen.getByRole("button", { name: "Forcer les conflits…" }));
    const named = await screen.findByRole("dialog", { name: "Forcer les conflits" });
    await within(named).findByText("7 valeurs écrasées : 3,00 € remplacé par 2,50 € ; …");
    expect(within(named).queryAllByRole("listitem")).toHaveLength(0);
  });

  it("asks before an undo of more than 50 lines, and runs one of 50 at once", async () => {
    const report = { ok: 1, conflicts: 0, errors: 0, notSent: 0, stopped: null, problems: [] };
    for (const [lines, asked] of [
      [50, false],
      [51, true],
    ] as const) {
      const { t } = mount({
        journal_list: () => [action(8, { ok: lines, label: "+5 % prix" })],
        journal_detail: () => [{ productId: 3, label: "R3 · Pot", field: "price", old: "10", new: "10.5", status: "ok", message: null }],
        undo_preview: () => ({ planId: 90, label: "Annuler « +5 % prix »", lines }),
        bulk_apply: () => ({ actionId: 9, label: "Annuler « +5 % prix »", report }),
      });
      await screen.findByText("+5 % prix");
      fireEvent.click(screen.getByRole("button", { name: "Annuler l'action" }));
      if (asked) {
        const dialog = await screen.findByRole("dialog", { name: "Annuler l'action" });
        await within(dialog).findByText("10,50 € remplacé par 10,00 €");
        expect(t.callsOf("bulk_apply")).toEqual([]);
        fireEvent.click(within(dialog).getByRole("button", { name: "Confirmer : rétablir 51 valeurs" }));
      }
      await screen.findByText("Annulation : 1 OK.");
      expect([lines, t.callsOf("bulk_apply")]).toEqual([lines, [{ planId: 90 }]]);
      cleanup();
    }
  });

  it("shows a failed run and does not tell the shell", async () => {
    const { changed } = mount({
      journal_list: () => [action(5, { errors: 2 })],
      journal_retry_preview: () => ({ planId: 77, label: "Relance", lines: 2 }),
      bulk_apply: () => {
        throw { kind: "Validation", detail: "une opération est déjà en cours" };
      },
    });
    await screen.findByText("Action 5");
    fireEvent.click(screen.getByRole("button", { name: "Relancer les erreurs" }));
    await screen.findByText("Données invalides : une opération est déjà en cours");
    expect(changed.n).toBe(0);
  });

  it("opens the detail with status counts, at most 1,000 lines, and exports it", async () => {
    const lines: JournalLine[] = Array.from({ length: 1500 }, (_, i) => ({
      productId: i + 1,
      label: "REF · Pot",
      field: "price",
      old: "1",
      new: "2",
      status: "ok" as const,
      message: null,
    }));
    lines.push({ productId: 2e15, label: "", field: "x", old: "", new: "", status: "conflict", message: "changé" });
    const { t } = mount({
      journal_list: () => [action(5)],
      journal_detail: () => lines,
      journal_export: () => "/home/u/Téléchargements/Kelvaro/journal-action-5.csv",
    });
    await screen.findByText("Action 5");
    fireEvent.click(screen.getByText("Action 5"));
    await screen.findByRole("button", { name: "OK (1500)" });
    expect(t.callsOf("journal_detail")).toEqual([{ actionId: 5, kind: "price" }]);
    expect(screen.getByRole("button", { name: "Toutes (1501)" })).toBeTruthy();
    expect(document.querySelector(".jlines table")?.getAttribute("aria-rowcount")).toBe("1001");
    expect(document.querySelectorAll(".jlines tbody tr:not(.spacer)").length).toBeLessThan(200);
    expect(screen.getAllByText("1,00 €").length).toBeGreaterThan(0);
    expect(document.querySelector('[data-demo="journal-cap"]')).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Conflit (1)" }));
    expect(screen.getByText("—", { selector: "td.num" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Exporter (CSV)" }));
    await screen.findByText("Export : /home/u/Téléchargements/Kelvaro/journal-action-5.csv");
    fireEvent.click(screen.getByText("Action 5"));
    expect(document.querySelector(".jdetail")).toBeNull();
  }, 30_000);

  it("tells where a long detail was cut, and says it again for the export", async () => {
    const lines: JournalLine[] = Array.from({ length: 5000 }, (_, i) => ({
      productId: i + 1,
      label: "Pot",
      field: "price",
      old: "1",
      new: "2",
      status: "ok" as const,
      message: null,
    }));
    mount({
      journal_list: () => [action(7, { ok: 50000 })],
      journal_detail: () => lines,
      journal_export: () => "/tmp/journal-action-7.csv",
    });
    fireEvent.click(await screen.findByText("Action 7"));
    expect(await screen.findByText("5 000 premières lignes sur 50 000")).toBeTruthy();
    expect(screen.getByText("50 000 OK")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Toutes (5000)" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Exporter (CSV)" }));
    await screen.findByText("Export : /tmp/journal-action-7.csv · 5 000 premières lignes sur 50 000");
  }, 30_000);

  it("says so when there is nothing to list", async () => {
    mount({ journal_list: () => [] });
    await screen.findByText("Aucune action pour l'instant.");
  });
});
