// Automatic preview of a dialog's form. Every preview is tagged with the inputs it
// was asked for; a change made while a call is in flight is previewed as soon as
// that call returns, and `matches` tells whether the plan on screen is the form's.
import { useEffect, useRef, useState } from "react";
import { useAction } from "../../api/useAction";

export interface Preview<P> {
  value: P | null;
  /** The shown preview was computed for the current inputs. */
  matches: boolean;
  running: boolean;
  error: string | null;
}

/**
 * `key` names the inputs (null: the form is incomplete and nothing is asked);
 * `ask` computes the preview of those inputs. `active` is false outside the edit
 * stage. With `clearOnIncomplete` an incomplete form also drops the shown preview.
 */
export function usePreview<P>(
  key: string | null,
  ask: (key: string) => Promise<P>,
  delayMs: number,
  active: boolean,
  clearOnIncomplete = false,
): Preview<P> {
  const [shown, setShown] = useState<{ key: string; value: P } | null>(null);
  const action = useAction(ask);
  const latest = useRef<string | null>(key);
  const inFlight = useRef(false);
  const asked = useRef<string | null>(null);
  const mounted = useRef(true);
  latest.current = key;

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
    if (answer !== undefined) setShown({ key: k, value: answer });
    // The form moved on while this call ran: ask again for what it shows now.
    const now = latest.current;
    if (now !== null && now !== k && activeRef.current) void fire(now);
  }
  const activeRef = useRef(active);
  activeRef.current = active;

  useEffect(() => {
    if (!active) return;
    if (key === null) {
      if (clearOnIncomplete) setShown(null);
      return;
    }
    const t = setTimeout(() => {
      // A catch-up call may already have asked for these inputs.
      if (!inFlight.current && asked.current !== key) void fire(key);
    }, delayMs);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, active]);

  return {
    value: shown?.value ?? null,
    matches: shown !== null && key !== null && shown.key === key,
    running: action.running,
    error: action.error,
  };
}
