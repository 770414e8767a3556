// Escape closes the topmost panel that asked for it (a panel opened from another sits above it).
import { useEffect, useRef } from "react";

const stack: (() => void)[] = [];

function onKey(e: KeyboardEvent) {
  if (e.key !== "Escape" || e.defaultPrevented || stack.length === 0) return;
  e.preventDefault();
  stack[stack.length - 1]();
}

/** While `active`, Escape calls `onClose` when this is the topmost such panel. */
export function useEscape(onClose: () => void, active = true): void {
  const latest = useRef(onClose);
  latest.current = onClose;
  useEffect(() => {
    if (!active) return;
    const close = () => latest.current();
    if (stack.length === 0) window.addEventListener("keydown", onKey);
    stack.push(close);
    return () => {
      stack.splice(stack.indexOf(close), 1);
      if (stack.length === 0) window.removeEventListener("keydown", onKey);
    };
  }, [active]);
}
