// A typed value given to the heavy work once typing pauses: the field shows every key at
// once, the filtering of a big list runs once per pause, in a render React may put off.
import { useDeferredValue, useEffect, useState } from "react";

export const SETTLE_MS = 150;

export function useSettled<T>(value: T, ms: number = SETTLE_MS): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    if (Object.is(value, settled)) return;
    const t = setTimeout(() => setSettled(value), ms);
    return () => clearTimeout(t);
  }, [value, settled, ms]);
  return useDeferredValue(settled);
}
