// A date field that reads and writes JJ/MM/AAAA: the browser's own date input follows the
// browser's language, not the page's, and shows mm/dd/yyyy under an English one.
import { useState } from "react";
import { frToIso, isoToFr } from "./dateText";

export function DateField(props: {
  /** ISO day "2026-12-17", or "" for none. */
  value: string;
  onValue: (iso: string) => void;
  min?: string;
  max?: string;
  className?: string;
  "data-demo"?: string;
  "aria-label"?: string;
}) {
  const [text, setText] = useState(() => isoToFr(props.value));
  // A value set from outside (a preset, a reset) replaces what is typed, unless it is what
  // the typed text already says. Adjusted while rendering, not in an effect, so that the
  // field never shows the old date in the same frame as its neighbour's new one.
  const [seen, setSeen] = useState(props.value);
  if (seen !== props.value) {
    setSeen(props.value);
    if (!(frToIso(text) === props.value || (text.trim() === "" && props.value === ""))) setText(isoToFr(props.value));
  }
  const iso = frToIso(text);
  const outside = iso !== null && ((props.min && iso < props.min) || (props.max && iso > props.max));
  const invalid = text.trim() !== "" && (iso === null || !!outside);
  return (
    <input
      type="text"
      inputMode="numeric"
      placeholder="JJ/MM/AAAA"
      size={10}
      className={"date-field" + (props.className ? " " + props.className : "")}
      data-demo={props["data-demo"]}
      aria-label={props["aria-label"]}
      aria-invalid={invalid || undefined}
      title={invalid ? "Date attendue : JJ/MM/AAAA" : undefined}
      value={text}
      onChange={(e) => {
        const next = e.target.value;
        setText(next);
        const read = frToIso(next);
        if (next.trim() === "") props.onValue("");
        else if (read !== null && !(props.min && read < props.min) && !(props.max && read > props.max)) props.onValue(read);
      }}
      onBlur={() => {
        // A date read is shown in full once the field is left ("1/2/26" → "01/02/2026"); a
        // field left empty shows the value it still has.
        if (iso !== null && !outside) setText(isoToFr(iso));
        else if (text.trim() === "") setText(isoToFr(props.value));
      }}
    />
  );
}
