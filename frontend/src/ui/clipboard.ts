// The page's copy to the clipboard: a copy counts as done only once the clipboard has
// taken the text; otherwise the text is offered, selected, for the user to copy.
import { createElement, useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactElement } from "react";

export const COPY_FAILED = "Copie impossible : sélectionnez le texte ci-dessous et copiez-le.";

/** True once the clipboard holds `text`; false when the page may not write it. */
export async function writeClipboard(text: string): Promise<boolean> {
  try {
    // Without clipboard access (no permission, no secure context) the call throws or rejects.
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

/** The warning and the text to copy by hand, selected as it shows. */
export function CopyFallback({ text }: { text: string }): ReactElement {
  const area = useRef<HTMLTextAreaElement>(null);
  // Selected in the same commit that shows it: a passive effect runs later, so the text
  // could first show unselected.
  useLayoutEffect(() => {
    area.current?.focus();
    area.current?.select();
  }, [text]);
  return createElement(
    "div",
    { className: "copy-fallback" },
    createElement("div", { className: "alert warn", role: "alert" }, COPY_FAILED),
    createElement("textarea", {
      ref: area,
      className: "tpl mono",
      readOnly: true,
      value: text,
      rows: Math.min(6, text.split("\n").length),
      "aria-label": "Texte à copier",
      onFocus: (e: { currentTarget: HTMLTextAreaElement }) => e.currentTarget.select(),
    }),
  );
}

export interface Copier {
  /** Resolves true once copied; on failure the fallback holds the text. */
  copy: (text: string) => Promise<boolean>;
  /** What to show after a failed copy; null otherwise. */
  fallback: ReactElement | null;
}

export function useCopy(): Copier {
  const [failed, setFailed] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const copy = useCallback(async (text: string) => {
    const ok = await writeClipboard(text);
    if (mounted.current) setFailed(ok ? null : text);
    return ok;
  }, []);
  return { copy, fallback: failed === null ? null : createElement(CopyFallback, { text: failed }) };
}
