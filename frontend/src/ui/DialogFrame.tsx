// The change dialog's frame and the stages of the bulk run flow after the form:
// typed confirmation, running view, result view and result footer.
import type { DOMAttributes, ReactNode } from "react";
import { useContext, useId, useRef } from "react";
import { confirmMatches, countOf, frCount, needsConfirm, plural } from "./format";
import type { BulkApplyResult, BulkProgress } from "../screens/bulk/types";
import type { BulkRunner, UndoAsk } from "./useBulkRunner";
import { WindowedTable } from "./WindowedTable";
import { bulkOutcomeSeen } from "../screens/activity/bulkNotice";
import { useModal } from "./useEscape";
import { HiddenContext } from "../screens/bulk/useBulkFlow";

export function TypedConfirm(props: { count: number; value: string; onChange: (v: string) => void }) {
  const id = useId();
  return (
    <span className="confirm row2 tight">
      <label htmlFor={id}>
        Tapez <b className="mono" data-demo="bulk-confirm-count">{String(props.count)}</b> pour confirmer
      </label>
      <input
        id={id}
        className="mono"
        data-demo="bulk-confirm"
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
      />
    </span>
  );
}

/** Whether the apply button may act, as far as the typed confirmation goes. */
export function confirmOk(count: number, typed: string): boolean {
  return !needsConfirm(count) || confirmMatches(count, typed);
}

export function RunningView({ progress, onStop }: { progress: BulkProgress | null; onStop: () => void }) {
  const width = progress && progress.total > 0 ? (100 * progress.done) / progress.total : 2;
  return (
    <div className="dlg-running" data-demo="bulk-progress">
      <b>Exécution par lots…</b>
      <div className="bar" role="progressbar" aria-valuenow={Math.round(width)} aria-valuemin={0} aria-valuemax={100}>
        <i style={{ width: width + "%" }} />
      </div>
      <span className="mono muted">
        {progress
          ? "Lot " +
            frCount(progress.batch) +
            " / " +
            frCount(progress.batches) +
            " · " +
            frCount(progress.done) +
            " / " +
            frCount(progress.total) +
            " " +
            plural(progress.total, "produit")
          : "Envoi du premier lot…"}
      </span>
      <button className="btn" onClick={onStop}>
        Arrêter après ce lot
      </button>
    </div>
  );
}

export function ResultView({ result }: { result: BulkApplyResult }) {
  const r = result.report;
  return (
    <div className="dlg-done" data-demo="bulk-done">
      <div className="done-head">
        <b>{r.stopped ? "Opération interrompue" : "Opération terminée"}</b>
        <span className="muted">{result.label}</span>
      </div>
      <div>
        <span className="badge big b-ok">{frCount(r.ok)} OK</span>
        {r.conflicts > 0 && <span className="badge big b-warn">{countOf(r.conflicts, "conflit")}</span>}
        {r.errors > 0 && <span className="badge big b-err">{countOf(r.errors, "erreur")}</span>}
        {r.notSent > 0 && <span className="badge big b-mute">{countOf(r.notSent, "non envoyée")}</span>}
      </div>
      {r.stopped && <div className="alert warn">Arrêt : {r.stopped}</div>}
      {r.problems.length > 0 && (
        <WindowedTable
          className="grow"
          items={r.problems}
          columns={4}
          head={
            <tr>
              <th className="num">ID</th>
              <th>Résultat</th>
              <th>Nom</th>
              <th>Détail</th>
            </tr>
          }
          row={(p, i) => (
            <tr key={i}>
              <td className="num mono">{p.id > 0 && p.id < 1e15 ? p.id : "—"}</td>
              <td>
                {p.status === "conflict" ? (
                  <span className="badge b-warn">Conflit</span>
                ) : (
                  <span className="badge b-err">Erreur</span>
                )}
              </td>
              <td title={p.label || undefined}>
                <span className="ellipsis">{p.label ?? ""}</span>
              </td>
              <td className="muted" title={p.message ?? undefined}>
                {p.message ?? ""}
              </td>
            </tr>
          )}
        />
      )}
    </div>
  );
}

/** Undo is offered for a result that wrote something and is not itself an undo. */
export function undoOffered(result: BulkApplyResult, allowUndo: boolean): boolean {
  return allowUndo && result.report.ok > 0 && !result.label.startsWith("Annuler");
}

/** What an undo of many lines rewrites, and the keeper's yes or no. */
function UndoConfirm(props: { ask: UndoAsk; label: string; runner: BulkRunner }) {
  const n = props.ask.lines;
  return (
    <span className="undo-ask row2 tight" role="group" aria-label="Confirmer l'annulation" data-demo="bulk-undo-ask">
      <span className="small">
        Remet sur la boutique les valeurs d'avant « {props.label} » : {countOf(n, "valeur")} {plural(n, "réécrite")}.
      </span>
      <button className="btn" onClick={props.runner.cancelUndo}>
        Non
      </button>
      <button className="btn pri danger" data-demo="bulk-undo-confirm" autoFocus onClick={() => void props.runner.confirmUndo()}>
        Confirmer : rétablir {countOf(n, "valeur")}
      </button>
    </span>
  );
}

export function ResultFoot(props: { runner: BulkRunner; allowUndo: boolean; onClose: () => void }) {
  const { runner } = props;
  const result = runner.result;
  return (
    <>
      <span className="grow" />
      {result && undoOffered(result, props.allowUndo) && !runner.undoAsk && (
        <button
          className="btn"
          data-demo="bulk-undo"
          disabled={runner.busy}
          onClick={() => void runner.undo(result.actionId)}
        >
          Annuler l'opération
        </button>
      )}
      {runner.undoAsk && <UndoConfirm ask={runner.undoAsk} label={result?.label ?? ""} runner={runner} />}
      <button
        className="btn pri"
        data-demo="bulk-done-close"
        onClick={() => {
          bulkOutcomeSeen();
          props.onClose();
        }}
      >
        Fermer
      </button>
    </>
  );
}

export interface FrameProps {
  title: string;
  subtitle: ReactNode;
  size?: "wide" | "small";
  runner: BulkRunner;
  onClose: () => void;
  /** Extra header content before the close button (the price dialog's steps). */
  headExtra?: ReactNode;
  form: ReactNode;
  formClass?: string;
  /** The edit stage's body: an extra class and handlers (a dialog that takes dropped files). */
  bodyClass?: string;
  bodyEvents?: DOMAttributes<HTMLDivElement>;
  /** The preview pane's content in the edit stage. */
  preview: ReactNode;
  /** The edit stage's footer, between the hint and the end. */
  foot: ReactNode;
  allowUndo?: boolean;
  demo?: string;
  closeDemo?: string;
}

export function DialogFrame(p: FrameProps) {
  const titleId = useId();
  const { runner } = p;
  const box = useRef<HTMLElement>(null);
  const close = () => {
    if (runner.stage === "done") bulkOutcomeSeen();
    p.onClose();
  };
  useModal(box, close, runner.stage !== "running");
  // The products of the selection that the grid's filter hides, when the dialog was opened on one.
  const hidden = useContext(HiddenContext);
  return (
    <div className="veil">
      <section
        ref={box}
        tabIndex={-1}
        className={"dlg" + (p.size ? " " + p.size : "")}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        data-demo={p.demo}
      >
        <header className="dlg-head">
          <div className="grow">
            <h2 id={titleId}>{p.title}</h2>
            <div className="muted" data-demo="dialog-subtitle">
              {p.subtitle}
              {hidden > 0 && ", dont " + frCount(hidden) + " " + plural(hidden, "masqué") + " par le filtre"}
            </div>
          </div>
          {p.headExtra}
          <button
            className="btn ghost"
            aria-label="Fermer"
            data-demo={p.closeDemo}
            disabled={runner.stage === "running"}
            onClick={close}
          >
            ✕
          </button>
        </header>
        {runner.stage === "edit" && (
          <div className={"dlg-body" + (p.bodyClass ? " " + p.bodyClass : "")} {...p.bodyEvents}>
            {p.form !== null && <div className={"dlg-form" + (p.formClass ? " " + p.formClass : "")}>{p.form}</div>}
            <div className="dlg-preview">
              {runner.error && <div className="alert err">{runner.error}</div>}
              {p.preview}
            </div>
          </div>
        )}
        {runner.stage === "running" && <RunningView progress={runner.progress} onStop={runner.stop} />}
        {runner.stage === "done" && runner.result && <ResultView result={runner.result} />}
        {runner.stage !== "running" && (
          <footer className="dlg-foot">
            {runner.stage === "edit" ? (
              p.foot
            ) : (
              <ResultFoot runner={runner} allowUndo={p.allowUndo ?? true} onClose={p.onClose} />
            )}
          </footer>
        )}
      </section>
    </div>
  );
}

/** The apply button's "Appliquer à N produit(s)" caption. */
export function applyToText(n: number): string {
  return "Appliquer à " + frCount(n) + " " + plural(n, "produit");
}

/** The edit footer most dialogs share: hint, spacer, confirmation, cancel, apply. */
export function EditFoot(props: {
  hint: string;
  /** The rows a typed confirmation counts; none when the dialog asks for none. */
  confirmCount?: number | null;
  typed?: string;
  onTyped?: (v: string) => void;
  onCancel: () => void;
  applyText: string;
  applyDisabled: boolean;
  onApply: () => void;
  cancelDemo?: string;
  applyDemo?: string;
  /** The apply button in the danger style (a deletion). */
  danger?: boolean;
}) {
  return (
    <>
      <span className="muted small">{props.hint}</span>
      <span className="grow" />
      {props.confirmCount != null && props.onTyped && needsConfirm(props.confirmCount) && (
        <TypedConfirm count={props.confirmCount} value={props.typed ?? ""} onChange={props.onTyped} />
      )}
      <button className="btn" data-demo={props.cancelDemo} onClick={props.onCancel}>
        Annuler
      </button>
      <button
        className={"btn pri" + (props.danger ? " danger" : "")}
        data-demo={props.applyDemo ?? "bulk-apply"}
        disabled={props.applyDisabled}
        onClick={props.onApply}
      >
        {props.applyText}
      </button>
    </>
  );
}

/** A small switch of buttons, the chosen one marked on. */
export function Seg<T extends string>(props: {
  options: [T, string][];
  value: T;
  onChange: (v: T) => void;
  demo?: string;
  label?: string;
  /** Equal buttons across the whole width. */
  wide?: boolean;
}) {
  return (
    <div className={"seg-mini" + (props.wide ? " wide" : "")} role="group" aria-label={props.label} data-demo={props.demo}>
      {props.options.map(([k, label]) => (
        <button
          key={k}
          type="button"
          data-value={k}
          className={props.value === k ? "on" : ""}
          aria-pressed={props.value === k}
          onClick={() => props.onChange(k)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
