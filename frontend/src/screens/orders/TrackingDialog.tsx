// "Numéros de suivi en masse": numbers typed, pasted, read from a carrier's file or
// scanned; each line checked by the native side, then run through the bulk runner.
import { useCallback, useRef, useState, type ClipboardEvent, type DragEvent, type KeyboardEvent } from "react";
import { cmd } from "../../api/commands";
import { shippedState, useShopPrefs } from "../../prefs";
import { DialogFrame, EditFoot, Seg } from "../../ui/DialogFrame";
import { frCount } from "../../ui/format";
import { useBulkRunner } from "../../ui/useBulkRunner";
import { Computing, keyInputs, previewKey, usePreview } from "../../ui/usePreview";
import type { OrderState } from "./rules";
import { ScanBox } from "./ScanBox";
import {
  clearNumbers,
  gridRows,
  isGridPaste,
  linesByRow,
  pasteMerge,
  readCarrierFile,
  requestText,
  saveText,
  scanned,
  setRow,
  startingRows,
  verdict,
  type EntryColumn,
  type EntryRow,
  type ScanOrder,
  type TrackingPreview,
} from "./tracking";

interface Inputs {
  text: string;
  shipState: number | null;
  email: boolean;
  overwrite: boolean;
  lenient: boolean;
  /** Raised by "Actualiser": the shop's orders are read again by the next preview. */
  reading: number;
}

type Mode = "grid" | "scan";

const PREVIEW_DELAY_MS = 400;
// The preview's inputs are all in the rest of its key.
const NO_IDS: number[] = [];

const COLUMNS: [EntryColumn, string][] = [
  ["ref", "Commande"],
  ["tracking", "N° de suivi"],
];

export function TrackingDialog(props: {
  states: OrderState[];
  /** The orders the scan box recognises (none from an order's own panel). */
  orders: ScanOrder[];
  /** Lines of a reference, a tab and a number. */
  start: string;
  onClose: () => void;
  onApplied: () => void;
}) {
  const prefs = useShopPrefs();
  const shipped = shippedState(props.states, prefs);
  const [rows, setRows] = useState<EntryRow[]>(() => startingRows(props.start));
  const [mode, setMode] = useState<Mode>("grid");
  const [ship, setShip] = useState(true);
  const [email, setEmail] = useState(true);
  const [overwrite, setOverwrite] = useState(false);
  const [lenient, setLenient] = useState(false);
  const [dragging, setDragging] = useState(false);
  const grid = useRef<HTMLTableSectionElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  const runner = useBulkRunner(props.onApplied);
  // The native side keeps the orders it read between keystrokes: the first preview of the
  // dialog and the first after "Actualiser" read them again; a failed one leaves that to the next.
  const [reading, setReading] = useState(0);
  const readDone = useRef(-1);
  const ask = useCallback(async function askTrackingPreview(key: string) {
    const i = keyInputs<Inputs>(key);
    const refresh = i.reading !== readDone.current;
    const answer = (await cmd.ordersTrackingPreview(i.text, i.shipState, i.email, i.overwrite, i.lenient, refresh)) as TrackingPreview;
    readDone.current = i.reading;
    return answer;
  }, []);

  const text = requestText(rows);
  const inputs: Inputs = { text, shipState: ship ? (shipped?.id ?? null) : null, email, overwrite, lenient, reading };
  const preview = usePreview(
    text.trim() === "" ? null : previewKey(NO_IDS, inputs),
    ask,
    PREVIEW_DELAY_MS,
    runner.stage === "edit",
    true,
  );
  // Only a preview of the rows and options shown is shown.
  const p = preview.matches ? preview.value : null;
  const byRow = linesByRow(p);

  const merge = useCallback((pasted: string, start: number, column: EntryColumn) => {
    setRows((r) => pasteMerge(r, pasted, start, column));
  }, []);
  const readFile = async (file: File | undefined) => {
    if (!file) return;
    // An unreadable file is merged as empty text: nothing changes.
    const content = await file.text().catch(() => "");
    merge(readCarrierFile(content), 0, "tracking");
  };

  const focusCell = (row: number, column: EntryColumn) =>
    // After the grid has drawn the row a typed line may have added.
    requestAnimationFrame(() =>
      grid.current?.querySelector<HTMLInputElement>(`input[data-row="${row}"][data-col="${column}"]`)?.focus(),
    );
  const onKey = (e: KeyboardEvent<HTMLInputElement>, row: number, column: EntryColumn) => {
    if (e.key === "Enter" || e.key === "ArrowDown") {
      e.preventDefault();
      focusCell(row + 1, column);
    } else if (e.key === "ArrowUp" && row > 0) {
      e.preventDefault();
      focusCell(row - 1, column);
    }
  };
  const onPaste = (e: ClipboardEvent<HTMLInputElement>, row: number, column: EntryColumn) => {
    const pasted = e.clipboardData.getData("text/plain");
    if (!isGridPaste(pasted)) return;
    e.preventDefault();
    merge(pasted, row, column);
  };

  const dropEvents = {
    onDragOver: (e: DragEvent<HTMLDivElement>) => {
      if (!e.dataTransfer.types.includes("Files")) return;
      e.preventDefault();
      setDragging(true);
    },
    onDragLeave: (e: DragEvent<HTMLDivElement>) => {
      if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDragging(false);
    },
    onDrop: (e: DragEvent<HTMLDivElement>) => {
      setDragging(false);
      // Text dragged into a cell is the browser's to drop.
      if (e.dataTransfer.files.length === 0) return;
      e.preventDefault();
      void readFile(e.dataTransfer.files[0]);
    },
  };

  const form = (
    <>
      <div className="field-label">Saisie</div>
      <Seg
        label="Saisie"
        options={[
          ["grid", "Tableau"],
          ["scan", "Douchette"],
        ]}
        value={mode}
        onChange={setMode}
        wide
      />
      {mode === "grid" ? (
        <p className="note">
          <b>Comme dans Excel</b> : tapez le n° de suivi, Entrée passe à la ligne suivante. Collez une colonne de numéros
          depuis Excel : elle remplit vers le bas. Collez deux colonnes (commande et suivi) : chaque numéro rejoint sa
          commande, sans décalage possible.
        </p>
      ) : (
        <ScanBox orders={props.orders} onScan={(ref, tracking) => setRows((r) => scanned(r, ref, tracking))} />
      )}
      <div className="row2 tight trk-files">
        <button className="btn sm" onClick={() => picker.current?.click()}>
          Fichier transporteur…
        </button>
        <button className="btn sm" onClick={() => setRows(clearNumbers)}>
          Vider les suivis
        </button>
        <input
          ref={picker}
          type="file"
          accept=".csv,.txt,.tsv"
          hidden
          aria-label="Fichier transporteur"
          onChange={(e) => {
            void readFile(e.target.files?.[0]);
            e.target.value = "";
          }}
        />
      </div>
      <p className="muted small">
        Export CSV Colissimo, Chronopost, Mondial Relay… : aussi par glisser-déposer sur la fenêtre. Le nom du
        destinataire est vérifié.
      </p>
      <label className="check">
        <input type="checkbox" checked={ship} onChange={(e) => setShip(e.target.checked)} /> Passer au statut{" "}
        {shipped?.name ?? "expédié"}
      </label>
      <label className="check indent">
        <input type="checkbox" checked={ship && email} disabled={!ship} onChange={(e) => setEmail(e.target.checked)} />{" "}
        Envoyer l'e-mail avec le lien de suivi
      </label>
      <label className="check">
        <input type="checkbox" checked={overwrite} onChange={(e) => setOverwrite(e.target.checked)} /> Écraser les suivis
        existants
      </label>
      <label className="check">
        <input type="checkbox" checked={lenient} onChange={(e) => setLenient(e.target.checked)} /> Accepter les formats
        inattendus (transporteur mal renseigné)
      </label>
    </>
  );

  const shown = gridRows(rows);
  const figures: [string, number, string][] = [
    ["Rapprochées", p?.matched ?? 0, ""],
    ["Déjà un suivi", p?.hasTracking ?? 0, "warn"],
    ["Introuvables ou vides", p ? p.errors - p.suspicious : 0, "err"],
    ["Suspectes (non envoyées)", p?.suspicious ?? 0, "err"],
  ];
  const previewPane = (
    <>
      {preview.error && <div className="alert err">{preview.error}</div>}
      <div className="kpis" data-demo="tracking-kpis">
        {figures.map(([label, n, style]) => (
          <div key={label} className={"kpi" + (n !== 0 && style ? " " + style : "")}>
            <div>{label}</div>
            <div>{frCount(n)}</div>
          </div>
        ))}
      </div>
      <Computing on={preview.computing} />
      <div className="table-scroll grow">
        <table className="t trk">
          <thead>
            <tr>
              <th className="num">#</th>
              <th>Commande</th>
              <th>N° de suivi</th>
              <th>Client</th>
              <th>Transporteur</th>
              <th>Rapprochement</th>
              <th />
            </tr>
          </thead>
          <tbody ref={grid}>
            {shown.map((r, i) => {
              const line = byRow.get(i);
              const v = line && verdict(line);
              return (
                <tr key={i} className={v?.badge === "b-err" ? "bad" : undefined}>
                  <td className="num muted">{i + 1}</td>
                  {COLUMNS.map(([column, label]) => (
                    <td key={column}>
                      <input
                        className="cell mono"
                        data-row={i}
                        data-col={column}
                        placeholder={label}
                        aria-label={label + ", ligne " + (i + 1)}
                        value={r[column]}
                        onChange={(e) => setRows((all) => setRow(all, i, { ...(all[i] ?? r), [column]: e.target.value }))}
                        onKeyDown={(e) => onKey(e, i, column)}
                        onPaste={(e) => onPaste(e, i, column)}
                      />
                    </td>
                  ))}
                  <td className="nw">
                    {line?.customer}
                    {r.name && <span className="muted small"> · {r.name}</span>}
                  </td>
                  <td className="nw">{line?.carrier}</td>
                  <td>
                    {v && <span className={"badge " + v.badge}>{v.text}</span>}
                    {v?.hint && <span className="muted small"> {v.hint}</span>}
                  </td>
                  <td>
                    {(r.ref !== "" || r.tracking !== "") && (
                      <button
                        className="btn ghost sm"
                        aria-label={"Retirer la ligne " + (i + 1)}
                        onClick={() => setRows((all) => all.filter((_, k) => k !== i))}
                      >
                        ✕
                      </button>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </>
  );

  const matched = p?.matched ?? 0;
  return (
    <DialogFrame
      title="Numéros de suivi en masse"
      subtitle="Saisissez, collez depuis Excel, déposez l'export du transporteur ou scannez"
      size="wide"
      runner={runner}
      onClose={props.onClose}
      allowUndo={false}
      demo="tracking-dialog"
      form={form}
      bodyClass={dragging ? "drop-on" : undefined}
      bodyEvents={dropEvents}
      preview={previewPane}
      headExtra={
        runner.stage === "edit" && (
          <button
            className="btn sm"
            title="Relire les commandes de la boutique"
            disabled={runner.busy || preview.computing}
            onClick={() => setReading((n) => n + 1)}
          >
            Actualiser
          </button>
        )
      }
      foot={
        <EditFoot
          hint="Les lignes en erreur ne sont pas envoyées"
          onCancel={props.onClose}
          applyText={saveText(matched, ship)}
          applyDisabled={!p || matched === 0 || runner.busy || preview.computing}
          onApply={() => p && void runner.run(p.planId)}
        />
      }
    />
  );
}
