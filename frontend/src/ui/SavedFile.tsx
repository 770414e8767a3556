// Where a download was saved, and a button that shows it in the file manager.
import { cmd } from "../api/commands";
import { useAction } from "../api/useAction";

/** "{label}{path}{suffix}", then "Ouvrir le dossier"; a refusal of the desktop is said beside it. */
export function SavedFile(props: { label: string; path: string; suffix?: string; className?: string }) {
  const opener = useAction(cmd.showSavedFile);
  return (
    <div className={(props.className ?? "alert ok") + " saved-file"} data-demo="saved-file">
      <span className="saved-path">{props.label + props.path + (props.suffix ?? "")}</span>
      <button className="btn sm" disabled={opener.running} onClick={() => void opener.run(props.path)}>
        Ouvrir le dossier
      </button>
      {opener.error && <span className="err-t small">{opener.error}</span>}
    </div>
  );
}
