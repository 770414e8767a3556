// The cell edit dialog: checks a batch of grid edits and applies the accepted ones.
import { useEffect, useState } from "react";
import { cmd } from "../../api/commands";
import { useAction } from "../../api/useAction";
import { DialogFrame, EditFoot } from "../../ui/DialogFrame";
import { plural } from "../../ui/format";
import type { CellEdit } from "./types";
import { useBulkRunner } from "../../ui/useBulkRunner";
import { WindowedTable } from "../../ui/WindowedTable";
import { displayValue } from "../catalog/columns";

export interface CellsLine {
  id: number;
  reference: string;
  column: string;
  before: string;
  after: string;
  error: string;
}

export interface CellsAnswer {
  planId: number;
  label: string;
  changed: number;
  unchanged: number;
  errors: number;
  lines: CellsLine[];
}

export const cellsPreview = (edits: CellEdit[]) => cmd.cellsPreview(edits) as Promise<CellsAnswer>;

export function cellsSubtitle(a: CellsAnswer | null): string {
  if (!a) return "Contrôle des valeurs…";
  let s =
    a.changed + " " + plural(a.changed, "modification") + " · " + a.unchanged + " " + plural(a.unchanged, "inchangée");
  if (a.errors !== 0) s += " · " + a.errors + " " + plural(a.errors, "erreur") + " " + plural(a.errors, "ignorée");
  return s;
}

export function CellsDialog(props: {
  title: string;
  edits: CellEdit[];
  labels?: Record<string, string>;
  onClose: () => void;
  onApplied: () => void;
}) {
  const [answer, setAnswer] = useState<CellsAnswer | null>(null);
  const checker = useAction(cellsPreview);
  const runner = useBulkRunner(props.onApplied);

  useEffect(() => {
    checker.run(props.edits).then((a) => a && setAnswer(a));
    // Asked once: to change the edits the user cancels and edits the grid again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const preview = (
    <>
      {checker.error && <div className="alert err">{checker.error}</div>}
      {answer &&
        (answer.lines.length === 0 ? (
          <p className="muted">Aucune valeur ne change.</p>
        ) : (
          <WindowedTable
            className="grow"
            items={answer.lines}
            columns={5}
            head={
              <tr>
                <th>Référence</th>
                <th>Colonne</th>
                <th>Avant</th>
                <th>Après</th>
                <th>Remarque</th>
              </tr>
            }
            row={(l, i) => (
              <tr key={i} className={l.error ? "bad" : undefined}>
                <td className="mono">{l.reference}</td>
                <td>{props.labels?.[l.column] ?? l.column}</td>
                <td className="muted" title={l.before}>
                  {displayValue(l.column, l.before)}
                </td>
                <td title={l.after}>
                  {/* A refused value is shown as it was typed. */}
                  <b>{l.error ? l.after : displayValue(l.column, l.after)}</b>
                </td>
                <td className="err-t" title={l.error || undefined}>
                  {l.error}
                </td>
              </tr>
            )}
          />
        ))}
    </>
  );

  return (
    <DialogFrame
      title={props.title}
      subtitle={cellsSubtitle(answer)}
      size="small"
      runner={runner}
      onClose={props.onClose}
      demo="cells-dialog"
      form={null}
      preview={preview}
      foot={
        <EditFoot
          hint="Chaque ligne porte sa valeur attendue · annulable depuis le Journal"
          onCancel={props.onClose}
          cancelDemo="cells-cancel"
          applyDemo="cells-apply"
          applyText={answer ? answer.label : "…"}
          applyDisabled={!answer || answer.changed === 0 || runner.busy}
          onApply={() => answer && void runner.run(answer.planId)}
        />
      }
    />
  );
}
