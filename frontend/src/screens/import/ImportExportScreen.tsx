// "Import / export": two tabs; each tab starts afresh whenever it is shown.
import { useState } from "react";
import { ExportTab } from "./ExportTab";
import { ImportTab } from "./ImportTab";

type Tab = "import" | "export";

export function ImportExportScreen() {
  const [tab, setTab] = useState<Tab>("import");
  return (
    <div className="impexp">
      <div className="seg-mini" role="tablist" aria-label="Import ou export">
        {(
          [
            ["import", "Import"],
            ["export", "Export"],
          ] as [Tab, string][]
        ).map(([t, label]) => (
          <button
            key={t}
            type="button"
            role="tab"
            aria-selected={tab === t}
            className={tab === t ? "on" : ""}
            data-demo="import-tab"
            data-value={t}
            onClick={() => setTab(t)}
          >
            {label}
          </button>
        ))}
      </div>
      {tab === "import" ? <ImportTab /> : <ExportTab />}
    </div>
  );
}
