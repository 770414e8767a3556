// Runs one operation at a time for a component, with running, slow and error state.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, reportError } from "./errors";

export const SLOW_MS = 300;

export interface Action<A extends unknown[], R> {
  run: (...args: A) => Promise<R | undefined>;
  running: boolean;
  slow: boolean;
  error: string | null;
  clearError: () => void;
}

export function useAction<A extends unknown[], R>(op: (...args: A) => Promise<R>): Action<A, R> {
  const [running, setRunning] = useState(false);
  const [slow, setSlow] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const inFlight = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const run = useCallback(
    async (...args: A): Promise<R | undefined> => {
      if (inFlight.current) return undefined;
      inFlight.current = true;
      setRunning(true);
      setError(null);
      const timer = setTimeout(() => mounted.current && setSlow(true), SLOW_MS);
      try {
        return await op(...args);
      } catch (e) {
        reportError(e, op.name || "action");
        if (mounted.current) setError(errorText(e));
        return undefined;
      } finally {
        clearTimeout(timer);
        inFlight.current = false;
        if (mounted.current) {
          setRunning(false);
          setSlow(false);
        }
      }
    },
    [op],
  );
  const clearError = useCallback(() => setError(null), []);
  return { run, running, slow, error, clearError };
}
