// The Journal screen: applied actions, their line-by-line detail and export, and
// the follow-up runs (retry, forced conflicts, undo).
import { SavedFile } from "../../ui/SavedFile";
import { openable } from "../../ui/useEscape";
import { Fragment, useEffect, useRef, useState } from "react";
import { cmd } from "../../api/commands";
import { useAction } from "../../api/useAction";
import { Seg } from "../../ui/DialogFrame";
import { countOf, shortDateTime } from "../../ui/format";
import type { BulkApplyResult, PlanAnswer } from "../bulk/types";
import { applyPlan, planLines, UNDO_ASK_ABOVE } from "../../ui/useBulkRunner";
import { FollowUpDialog, type FollowUpAsk } from "./FollowUpDialog";
import { WindowedTable } from "../../ui/WindowedTable";
import { bulkOutcomeSeen } from "../activity/bulkNotice";
import {
  capText,
  FIELDS,
  followUpMessage,
  hasProblems,
  journalValue,
  lineId,
  okText,
  retryable,
  STATUSES,
  undoable,
  type FollowUp,
  type JournalAction,
  type JournalLine,
} from "./rules";

const journalList = () => cmd.journalList() as Promise<JournalAction[]>;
const journalDetail = (actionId: number, kind: string) =>
  cmd.journalDetail(actionId, kind) as Promise<JournalLine[]>;
const journalExport = (actionId: number, kind: string) => cmd.journalExport(actionId, kind) as Promise<string>;

/**
 * A follow-up run without a question: its preview and, at once, the run of that plan. An undo
 * of many lines answers its plan instead, to be confirmed first.
 */
async function followUp(which: FollowUp, actionId: number): Promise<BulkApplyResult | { ask: PlanAnswer }> {
  const plan = (
    which === "undo" ? await cmd.undoPreview(actionId) : await cmd.journalRetryPreview(actionId, which === "force")
  ) as PlanAnswer;
  if (which === "undo" && planLines(plan) > UNDO_ASK_ABOVE) return { ask: plan };
  return applyPlan(plan.planId);
}

type LineFilter = "all" | "ok" | "conflict" | "error" | "pending";
const MAX_LINES = 1000;

export function JournalScreen({ onChanged }: { onChanged: () => void }) {
  const [actions, setActions] = useState<JournalAction[]>([]);
  const [filter, setFilter] = useState<"all" | "problems">("all");
  const [open, setOpenState] = useState<number | null>(null);
  const openRef = useRef<number | null>(null);
  const setOpen = (id: number | null) => {
    openRef.current = id;
    setOpenState(id);
  };
  const [lines, setLines] = useState<JournalLine[] | null>(null);
  const [lineFilter, setLineFilter] = useState<LineFilter>("all");
  const [ask, setAsk] = useState<FollowUpAsk | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [exported, setExported] = useState<{ path: string; cut: string | null } | null>(null);
  const lister = useAction(journalList);
  const detailer = useAction(journalDetail);
  const exporter = useAction(journalExport);
  const runner = useAction(followUp);
  // The Journal shows every run's outcome: the pill's notice of a stopped one is read.
  useEffect(() => bulkOutcomeSeen(), []);

  const reload = async () => {
    const list = await lister.run();
    if (list) setActions(list);
  };
  useEffect(() => {
    void reload();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const openAction = async (a: JournalAction) => {
    if (open === a.id) {
      setOpen(null);
      return;
    }
    setOpen(a.id);
    setLines(null);
    setLineFilter("all");
    const got = await detailer.run(a.id, a.kind);
    // A later opening wins over an answer that arrives late.
    if (got && openRef.current === a.id) setLines(got);
  };

  const done = async (which: FollowUp, r: BulkApplyResult) => {
    setExported(null);
    setMessage(followUpMessage(which, r));
    onChanged();
    await reload();
  };
  const start = async (which: FollowUp, a: JournalAction) => {
    setMessage(null);
    setExported(null);
    const r = await runner.run(which, a.id);
    if (!r) return;
    if ("ask" in r) setAsk({ which: "undo", action: a, planId: r.ask.planId, lines: planLines(r.ask) });
    else await done(which, r);
  };

  const doExport = async (a: JournalAction) => {
    const path = await exporter.run(a.id, a.kind);
    // The file holds the same lines as the detail, cut at the same place.
    const cut = lines && openRef.current === a.id ? capText(a, lines.length) : null;
    if (path) {
      setMessage(null);
      setExported({ path, cut });
    }
  };

  const shown = filter === "all" ? actions : actions.filter(hasProblems);
  const error = lister.error ?? runner.error ?? exporter.error;

  return (
    <div className="pd-scroll journal">
      <div className="row2 tight" style={{ marginBottom: 12 }}>
        <Seg
          label="Filtre"
          value={filter}
          onChange={setFilter}
          options={[
            ["all", "Toutes"],
            ["problems", "Avec erreurs ou conflits"],
          ]}
        />
        <span className="grow" />
        <button className="btn sm" disabled={lister.running} onClick={() => void reload()}>
          Actualiser
        </button>
      </div>
      {error && <div className="alert err">{error}</div>}
      {message && <div className="alert ok">{message}</div>}
      {exported && <SavedFile label="Export : " path={exported.path} suffix={exported.cut ? " · " + exported.cut : ""} />}
      <div className="table-scroll" style={{ marginTop: 8 }}>
        <table className="t">
          <thead>
            <tr>
              <th>Date</th>
              <th>Action</th>
              <th>Résultat</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {shown.length === 0 && !lister.running && (
              <tr>
                <td colSpan={4} className="muted center">
                  Aucune action pour l'instant.
                </td>
              </tr>
            )}
            {shown.map((a) => (
              <Fragment key={a.id}>
                <tr
                  className={open === a.id ? "sel" : undefined}
                  title="Détail ligne par ligne"
                  style={{ cursor: "pointer" }}
                  {...openable(() => void openAction(a))}
                >
                  <td className="nowrap">{shortDateTime(a.startedAt)}</td>
                  <td>
                    {open === a.id ? "▾" : "▸"} <b>{a.label}</b>{" "}
                    {a.undoneBy !== null && <span className="badge b-mute">Annulée (#{a.undoneBy})</span>}
                  </td>
                  <td>
                    <span className="badge b-ok">{okText(a)}</span>
                    {a.conflicts > 0 && <span className="badge b-warn">{countOf(a.conflicts, "conflit")}</span>}
                    {a.errors > 0 && <span className="badge b-err">{countOf(a.errors, "erreur")}</span>}
                    {a.status === "stopped" && (
                      <span className="badge b-mute" title={a.message ?? ""}>
                        Interrompue
                      </span>
                    )}
                  </td>
                  <td className="nowrap" onClick={(e) => e.stopPropagation()}>
                    <span className="row2 tight">
                      {retryable(a) && (
                        <button className="btn sm" disabled={runner.running} onClick={() => void start("retry", a)}>
                          Relancer les erreurs
                        </button>
                      )}
                      {a.conflicts > 0 && (
                        <button
                          className="btn sm"
                          title="Écrit la valeur de l'action même si elle a été modifiée entre-temps"
                          disabled={runner.running}
                          onClick={() => {
                            setMessage(null);
                            setAsk({ which: "force", action: a });
                          }}
                        >
                          Forcer les conflits…
                        </button>
                      )}
                      {undoable(a) && (
                        <button className="btn sm" disabled={runner.running} onClick={() => void start("undo", a)}>
                          Annuler l'action
                        </button>
                      )}
                      </span>
                  </td>
                </tr>
                {open === a.id && (
                  <tr>
                    <td colSpan={4} className="jdetail">
                      <Detail
                        cut={lines ? capText(a, lines.length) : null}
                        lines={lines}
                        error={detailer.error}
                        loading={detailer.running}
                        filter={lineFilter}
                        onFilter={setLineFilter}
                        exporting={exporter.running}
                        onExport={() => void doExport(a)}
                      />
                    </td>
                  </tr>
                )}
              </Fragment>
            ))}
          </tbody>
        </table>
      </div>
      {ask && (
        <FollowUpDialog
          key={ask.which + ask.action.id}
          ask={ask}
          onClose={() => setAsk(null)}
          onApplied={(r) => void done(ask.which, r)}
        />
      )}
    </div>
  );
}

function Detail(props: {
  cut: string | null;
  lines: JournalLine[] | null;
  error: string | null;
  loading: boolean;
  filter: LineFilter;
  onFilter: (f: LineFilter) => void;
  exporting: boolean;
  onExport: () => void;
}) {
  const all = props.lines ?? [];
  const count = (s: LineFilter) => (s === "all" ? all.length : all.filter((l) => l.status === s).length);
  const options = (["all", "ok", "conflict", "error", "pending"] as LineFilter[]).map(
    (s) => [s, (s === "all" ? "Toutes" : STATUSES[s][0]) + " (" + count(s) + ")"] as [LineFilter, string],
  );
  const shown = (props.filter === "all" ? all : all.filter((l) => l.status === props.filter)).slice(0, MAX_LINES);
  return (
    <div className="jlines">
      <div className="row2 tight" style={{ marginBottom: 8 }}>
        <Seg label="Statut" value={props.filter} onChange={props.onFilter} options={options} />
        <span className="grow" />
        <button className="btn sm" disabled={props.exporting} onClick={props.onExport}>
          Exporter (CSV)
        </button>
      </div>
      {props.error ? (
        <div className="alert err">{props.error}</div>
      ) : props.lines === null ? (
        props.loading && <p className="muted">Chargement…</p>
      ) : (
        <>
          {props.cut && (
            <p className="muted small cap-note" data-demo="journal-cap">
              {props.cut}
            </p>
          )}
          <WindowedTable
            items={shown}
            columns={7}
            head={
              <tr>
                <th className="num">Id</th>
                <th>Produit</th>
                <th>Champ</th>
                <th>Avant</th>
                <th>Après</th>
                <th>Statut</th>
                <th>Message</th>
              </tr>
            }
            row={(l, i) => (
              <tr key={i}>
                <td className="num mono">{lineId(l.productId)}</td>
                <td>
                  <span className="ellipsis">{l.label}</span>
                </td>
                <td>{FIELDS[l.field] ?? l.field}</td>
                <td title={l.old}>{journalValue(l.field, l.old)}</td>
                <td title={l.new}>{journalValue(l.field, l.new)}</td>
                <td>
                  <span className={"badge " + (STATUSES[l.status]?.[1] ?? "b-mute")}>
                    {STATUSES[l.status]?.[0] ?? l.status}
                  </span>
                </td>
                <td title={l.message ?? ""}>
                  <span className="ellipsis">{l.message ?? ""}</span>
                </td>
              </tr>
            )}
          />
        </>
      )}
    </div>
  );
}
