// The "Suivi" cell: a number typed in place is planned and applied at once.
import { useEffect, useState } from "react";
import { cmd } from "../../api/commands";
import { useAction } from "../../api/useAction";
import { applyPlan, failureOf } from "../../ui/useBulkRunner";

type Saved = { ok: true; tracking: string } | { ok: false; message: string };

async function saveTracking(id: number, tracking: string): Promise<Saved> {
  const planId = (await cmd.orderTrackingPlan(id, tracking)) as number;
  const { report } = await applyPlan(planId);
  const failed = failureOf(report, "non enregistré");
  return failed === null ? { ok: true, tracking } : { ok: false, message: failed };
}

export function TrackingCell(props: {
  order: { id: number; reference: string; tracking: string };
  disabled: boolean;
  onSaved: (tracking: string) => void;
}) {
  const { order } = props;
  const stored = order.tracking ?? "";
  const [text, setText] = useState(stored);
  const [failure, setFailure] = useState<string | null>(null);
  const saver = useAction(saveTracking);

  useEffect(() => {
    setText(stored);
    setFailure(null);
  }, [stored]);

  const save = async () => {
    const value = text.trim();
    if (value === stored) return;
    setFailure(null);
    const answer = await saver.run(order.id, value);
    if (answer === undefined) return;
    if (answer.ok) props.onSaved(answer.tracking);
    else setFailure(answer.message);
  };
  const failed = failure ?? saver.error;

  return (
    <span className="tcell" onClick={(e) => e.stopPropagation()} onDoubleClick={(e) => e.stopPropagation()}>
      <input
        className={"cell mono" + (failed ? " bad" : "")}
        value={text}
        placeholder="—"
        aria-label={"Suivi " + order.reference}
        // A narrow column cuts the number: the whole of it in the tooltip.
        title={failed ?? (text || undefined)}
        aria-invalid={failed ? true : undefined}
        disabled={props.disabled || saver.running}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => void save()}
        onKeyDown={(e) => {
          if (e.key === "Enter") e.currentTarget.blur();
          else if (e.key === "Escape") {
            setText(stored);
            setFailure(null);
            saver.clearError();
            // Put back first, so leaving the field finds nothing to save.
            const input = e.currentTarget;
            requestAnimationFrame(() => input.blur());
          }
        }}
      />
      {saver.running && <span className="spinner" />}
    </span>
  );
}
