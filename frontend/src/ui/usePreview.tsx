// Automatic preview of a dialog's form. Every preview is tagged with the inputs it
// was asked for; only the answer for the latest inputs is shown, a change made while
// a call is in flight is previewed as soon as that call returns, and `matches` tells
// whether the plan on screen is the form's.
import { useEffect, useRef, useState } from "react";
import { useAction } from "../api/useAction";

export interface Preview<P> {
  value: P | null;
  /** The shown preview was computed for the current inputs. */
  matches: boolean;
  /** A preview of the current inputs is awaited (the pause or the call). */
  computing: boolean;
  running: boolean;
  error: string | null;
}

/**
 * `key` names the inputs (null: the form is incomplete and nothing is asked);
 * `ask` computes the preview of those inputs. `active` is false outside the edit
 * stage. With `clearOnIncomplete` an incomplete form also drops the shown preview,
 * and with `clearOnFailure` a failed call does.
 */
export function usePreview<P>(
  key: string | null,
  ask: (key: string) => Promise<P>,
  delayMs: number,
  active: boolean,
  clearOnIncomplete = false,
  clearOnFailure = false,
): Preview<P> {
  const [shown, setShown] = useState<{ key: string; value: P } | null>(null);
  // The inputs whose last call failed: nothing more is awaited for them.
  const [failed, setFailed] = useState<string | null>(null);
  const action = useAction(ask);
  const latest = useRef<string | null>(key);
  const inFlight = useRef(false);
  const asked = useRef<string | null>(null);
  const mounted = useRef(true);
  const activeRef = useRef(active);
  latest.current = key;
  activeRef.current = active;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  async function fire(k: string) {
    inFlight.current = true;
    asked.current = k;
    const answer = await action.run(k);
    inFlight.current = false;
    if (!mounted.current) return;
    const now = latest.current;
    // An answer for inputs the form has left is dropped: the newer inputs are asked next.
    if (k === now) {
      if (answer !== undefined) setShown({ key: k, value: answer });
      else {
        setFailed(k);
        if (clearOnFailure) setShown(null);
      }
    }
    if (now !== null && now !== k && activeRef.current) void fire(now);
  }

  useEffect(() => {
    if (!active) return;
    if (key === null) {
      if (clearOnIncomplete) {
        setShown(null);
        // Inputs met again after the clearing are asked again.
        asked.current = null;
      }
      return;
    }
    const t = setTimeout(() => {
      // A catch-up call may already have asked for these inputs.
      if (!inFlight.current && asked.current !== key) void fire(key);
    }, delayMs);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, active]);

  const matches = shown !== null && key !== null && shown.key === key;
  return {
    value: shown?.value ?? null,
    matches,
    computing: active && key !== null && !matches && failed !== key,
    running: action.running,
    error: action.error,
  };
}

const tags = new WeakMap<readonly number[], number>();
let nextTag = 0;

/**
 * The key of a preview's inputs: the id list by its identity (a dialog's list is never
 * changed in place, and writing 50,000 ids out at every render costs), then the rest.
 */
export function previewKey(ids: readonly number[], rest: unknown): string {
  let tag = tags.get(ids);
  if (tag === undefined) tags.set(ids, (tag = ++nextTag));
  return tag + ":" + JSON.stringify(rest);
}

/** The inputs of a key made by previewKey, besides the ids. */
export function keyInputs<T>(key: string): T {
  return JSON.parse(key.slice(key.indexOf(":") + 1)) as T;
}

/** Why the preview pane shows no figures: the value typed does not read as the dialog's number. */
export function unreadableText(value: string, what: string, example: string): string {
  const v = value.trim();
  return (
    (v === "" ? "Aucune valeur saisie" : "« " + v + " » ne se lit pas comme " + what) +
    " : pas d'aperçu. Saisissez par exemple " +
    example +
    "."
  );
}

/** The preview pane's note of an unreadable value, in place of the figures it cleared. */
export function Unreadable({ text }: { text: string | null }) {
  return text ? (
    <div className="alert warn" role="status" data-demo="preview-unreadable">
      {text}
    </div>
  ) : null;
}

/** The preview pane's line while a preview of the current inputs is awaited. */
export function Computing({ on }: { on: boolean }) {
  return on ? (
    <p className="muted computing" role="status">
      <span className="spinner" />
      Calcul de l'aperçu…
    </p>
  ) : null;
}
