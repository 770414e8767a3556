// "Documents : impression et export": invoices, delivery slips and credit slips of the
// selected orders or of a period, opened as one PDF per kind or exported one file each.
import { useId, useRef, useState } from "react";
import { useModal } from "../../ui/useEscape";
import { cmd } from "../../api/commands";
import { useAction } from "../../api/useAction";
import { Spin } from "../../ui/Spin";
import { KINDS, monthToDate, outcomeNotices, type Kind, type Mode, type Notice, type PdfOutcome } from "./documents";
import { byLocation } from "./locations";
import type { OrderLine, OrderRow } from "./rules";
import { DateField } from "../../ui/DateField";

type Source = "selection" | "period";
type Sort = "location" | "number";

interface Run {
  source: Source;
  ids: number[];
  sort: Sort;
  kinds: Kind[];
  mode: Mode;
  from: string;
  to: string;
  references: Map<number, string>;
  /** Each answer's messages as they come. */
  onNotices: (n: Notice[]) => void;
}

async function produceDocuments(r: Run): Promise<true> {
  let ids: number[] = [];
  if (r.source === "selection") {
    ids =
      r.sort === "location"
        ? byLocation(r.ids, (await cmd.orderLines(r.ids)) as OrderLine[])
        : [...r.ids].sort((a, b) => a - b);
  }
  for (const kind of r.kinds) {
    const answer = (
      r.source === "selection" ? await cmd.ordersPdf(ids, kind, r.mode) : await cmd.ordersPdf([], kind, r.mode, r.from, r.to)
    ) as PdfOutcome;
    r.onNotices(outcomeNotices(kind, r.mode, answer, r.source === "selection" ? r.references : null));
  }
  return true;
}

export function DocumentsDialog(props: { orders: OrderRow[]; onClose: () => void }) {
  const { orders } = props;
  const n = orders.length;
  const some = n > 0;
  const titleId = useId();
  const [source, setSource] = useState<Source>(some ? "selection" : "period");
  const [period, setPeriod] = useState(() => monthToDate(Date.now()));
  const [kinds, setKinds] = useState<Set<Kind>>(() => new Set(some ? ["delivery", "invoice"] : ["invoice"]));
  const [mode, setMode] = useState<Mode>(some ? "open" : "export");
  const [sort, setSort] = useState<Sort>("location");
  const [notices, setNotices] = useState<Notice[]>([]);
  const runner = useAction(produceDocuments);
  const box = useRef<HTMLElement>(null);
  useModal(box, props.onClose, !runner.running);

  const selection = source === "selection";
  const counts: Partial<Record<Kind, number>> = {
    delivery: orders.filter((o) => o.hasDelivery).length,
    invoice: orders.filter((o) => o.hasInvoice).length,
  };
  const toggle = (k: Kind) =>
    setKinds((s) => {
      const next = new Set(s);
      if (!next.delete(k)) next.add(k);
      return next;
    });

  const run = async () => {
    setNotices([]);
    const done = await runner.run({
      source,
      ids: orders.map((o) => o.id),
      sort,
      kinds: KINDS.map((k) => k.kind).filter((k) => kinds.has(k)),
      mode,
      from: period.from,
      to: period.to,
      references: new Map(orders.map((o) => [o.id, o.reference])),
      onNotices: (more) => setNotices((old) => [...old, ...more]),
    });
    // A failed call stops the run; what it said so far goes with it.
    if (done === undefined) setNotices([]);
  };

  const radio = <T extends string>(name: string, value: T, current: T, set: (v: T) => void, label: string, disabled = false) => (
    <label className="check">
      <input type="radio" name={name} checked={current === value} disabled={disabled || runner.running} onChange={() => set(value)} />
      {label}
    </label>
  );

  return (
    <div className="veil">
      <section ref={box} tabIndex={-1} className="dlg dlg-sm" role="dialog" aria-modal="true" aria-labelledby={titleId} data-demo="order-documents-dialog">
        <header className="dlg-head">
          <div className="grow">
            <h2 id={titleId}>Documents : impression et export</h2>
            <div className="muted">PDF générés par PrestaShop, enregistrés sur ce poste</div>
          </div>
          <button className="btn ghost" aria-label="Fermer" onClick={props.onClose}>
            ✕
          </button>
        </header>
        <div className="docs-body">
          <fieldset className="attr">
            <legend className="field-label">Commandes</legend>
            {radio("docs-source", "selection", source, setSource, "Sélection (" + n + ")", !some)}
            {radio("docs-source", "period", source, setSource, "Période")}
            {!selection && (
              <div className="row2">
                <label className="field">
                  <span className="field-label">Du</span>
                  <DateField value={period.from} onValue={(v) => setPeriod((p) => ({ ...p, from: v }))} />
                </label>
                <label className="field">
                  <span className="field-label">Au</span>
                  <DateField value={period.to} onValue={(v) => setPeriod((p) => ({ ...p, to: v }))} />
                </label>
              </div>
            )}
          </fieldset>
          <fieldset className="attr">
            <legend className="field-label">Documents</legend>
            {KINDS.map(({ kind, label }) => (
              <label key={kind} className="check">
                <input type="checkbox" checked={kinds.has(kind)} disabled={runner.running} onChange={() => toggle(kind)} />
                {label}
                {selection && counts[kind] !== undefined && (
                  <span className="muted">
                    {counts[kind]} / {n}
                  </span>
                )}
              </label>
            ))}
          </fieldset>
          <fieldset className="attr">
            <legend className="field-label">Sortie</legend>
            {radio("docs-mode", "open", mode, setMode, "Imprimer (un PDF groupé)")}
            {radio("docs-mode", "export", mode, setMode, "Exporter (un fichier par document)")}
            {selection && mode === "open" && (
              <div className="check indent">
                {radio("docs-sort", "location", sort, setSort, "Par emplacement")}
                {radio("docs-sort", "number", sort, setSort, "Par n° commande")}
              </div>
            )}
          </fieldset>
          <div className="note">
            {mode === "export"
              ? "Un fichier par document, nommé par son numéro (FA000012.pdf), dans Téléchargements › Kelvaro. Pratique pour le comptable."
              : "Un fichier par type de document ; une commande sans le document demandé est signalée."}
            {!selection && " Période : date du document (facture, BL, avoir), 500 commandes au plus."}
          </div>
          {runner.error && <div className="alert err">{runner.error}</div>}
          {notices.map((m, i) => (
            <div key={i} className={"alert " + (m.warn ? "warn" : "ok")}>
              {m.text}
            </div>
          ))}
        </div>
        <footer className="dlg-foot">
          <span className="grow" />
          <button className="btn" onClick={props.onClose}>
            Fermer
          </button>
          <button className="btn pri" disabled={runner.running || kinds.size === 0} onClick={() => void run()}>
            <Spin on={runner.slow} />
            {runner.running ? "Génération…" : mode === "open" ? "Ouvrir dans la visionneuse" : "Exporter"}
          </button>
        </footer>
      </section>
    </div>
  );
}
