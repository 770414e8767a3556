// The "Import" tab: a file read whole and sent once, its columns mapped to the shop's
// fields (with saved profiles), the plan shown line by line, then run as a bulk run.
import { SavedFile } from "../../ui/SavedFile";
import { useId, useRef, useState, type DragEvent, type ReactNode } from "react";
import { cmd } from "../../api/commands";
import { useAction } from "../../api/useAction";
import { useBulkFlow } from "../bulk/BulkFlow";
import { ResultFoot, ResultView, RunningView } from "../../ui/DialogFrame";
import { countOf, frCount, plural } from "../../ui/format";
import { useBulkRunner } from "../../ui/useBulkRunner";
import { WindowedTable } from "../../ui/WindowedTable";
import {
  ACTIONS,
  MAX_FILE_BYTES,
  STATE_BADGES,
  TOO_BIG,
  applyProfile,
  applyText,
  columnStates,
  customerErrorsCsv,
  diffValue,
  errorsFileName,
  filteredLines,
  footNotes,
  footText,
  forMode,
  keyField,
  labelOf,
  payloadOf,
  previewReady,
  shownLinesText,
  stepBadges,
  stepsLine,
  type ImportPlan,
  type ImportProfile,
  type LineFilter,
  type MatchKey,
  type Mode,
  type OpenFile,
  type PlanLine,
} from "./rules";

const ACCEPT = ".csv,.txt,.xlsx";

function readDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

const openFile = (name: string, data: string) => cmd.importOpen(name, data) as Promise<OpenFile>;
const saveProfile = (name: string, mapping: (string | null)[], key: MatchKey) =>
  cmd.importProfileSave(name, mapping, key) as Promise<ImportProfile[]>;
function runPreview(mode: Mode, mapping: (string | null)[], key: MatchKey, create: boolean): Promise<ImportPlan> {
  return (mode === "products" ? cmd.importPreview({ mapping, key, create }) : cmd.customerImportPreview(mapping)) as Promise<ImportPlan>;
}
function exportErrors(mode: Mode, file: OpenFile | null, plan: ImportPlan, options: { mapping: (string | null)[]; key: MatchKey; create: boolean }) {
  return mode === "products"
    ? cmd.importErrorsExport(options)
    : cmd.saveExport(errorsFileName(file?.name ?? null), customerErrorsCsv(plan.lines));
}

type ReadPlace = "drop" | "card";

export function ImportTab() {
  const flow = useBulkFlow();
  const [mode, setMode] = useState<Mode>("products");
  const [file, setFile] = useState<OpenFile | null>(null);
  const [mapping, setMapping] = useState<(string | null)[]>([]);
  const [key, setKey] = useState<MatchKey>("reference");
  const [profileName, setProfileName] = useState("");
  const [savedName, setSavedName] = useState<string | null>(null);
  const [step, setStep] = useState<"file" | "map" | "preview">("file");
  const [create, setCreate] = useState(false);
  const [filter, setFilter] = useState<LineFilter>("all");
  const [plan, setPlan] = useState<ImportPlan | null>(null);
  const [dragging, setDragging] = useState(false);
  const [reading, setReading] = useState(false);
  const [readError, setReadError] = useState<string | null>(null);
  const [readPlace, setReadPlace] = useState<ReadPlace>("drop");
  const opener = useAction(openFile);
  const saver = useAction(saveProfile);
  const previewer = useAction(runPreview);
  const errorsExporter = useAction(exportErrors);
  const [errorsPath, setErrorsPath] = useState<string | null>(null);
  const runner = useBulkRunner(flow.changed);

  async function read(chosen: File | undefined, place: ReadPlace) {
    if (!chosen || reading) return;
    setReadPlace(place);
    setReadError(null);
    opener.clearError();
    if (chosen.size > MAX_FILE_BYTES) {
      setReadError(TOO_BIG);
      return;
    }
    setReading(true);
    try {
      let data: string;
      try {
        data = await readDataUrl(chosen);
      } catch (e) {
        setReadError((e instanceof Error || e instanceof DOMException) && e.message ? e.message : "lecture impossible");
        return;
      }
      const answer = await opener.run(chosen.name, payloadOf(data));
      if (!answer) return;
      const kept = forMode(answer, mode);
      setFile(kept);
      setMapping(kept.mapping);
      setKey(kept.key);
      setProfileName(kept.profile ?? "");
      setSavedName(null);
      setPlan(null);
      setCreate(false);
      setFilter("all");
      setStep("map");
    } finally {
      setReading(false);
    }
  }
  const readShown = (place: ReadPlace) => (readPlace === place ? (readError ?? opener.error) : null);

  async function preview(withCreate: boolean) {
    setStep("preview");
    const answer = await previewer.run(mode, mapping, key, withCreate);
    setPlan(answer ?? null);
  }

  function closeRun() {
    setFile(null);
    setPlan(null);
    setStep("file");
    runner.reset();
  }

  const current = runner.stage !== "edit" ? "run" : step;
  let body: ReactNode;
  if (runner.stage !== "edit") {
    body = (
      <section className="card run">
        {runner.stage === "running" && <RunningView progress={runner.progress} onStop={runner.stop} />}
        {runner.stage === "done" && runner.result && (
          <>
            <ResultView result={runner.result} />
            <footer className="dlg-foot">
              <ResultFoot runner={runner} allowUndo onClose={closeRun} />
            </footer>
          </>
        )}
      </section>
    );
  } else if (step === "file" || !file) {
    body = (
      <FileStep
        mode={mode}
        onMode={setMode}
        dragging={dragging}
        onDragging={setDragging}
        busy={reading}
        error={readShown("drop")}
        onFile={(f) => void read(f, "drop")}
      />
    );
  } else if (step === "map") {
    body = (
      <MapStep
        mode={mode}
        file={file}
        mapping={mapping}
        onMapping={setMapping}
        matchKey={key}
        onKey={setKey}
        profileName={profileName}
        onProfileName={setProfileName}
        savedName={savedName}
        busy={reading}
        readError={readShown("card")}
        onChange={(f) => void read(f, "card")}
        saving={saver.running}
        saveError={saver.error}
        onSave={async () => {
          const name = profileName.trim();
          const list = await saver.run(name, mapping, key);
          if (!list) return;
          setFile((f) => (f ? { ...f, profiles: list } : f));
          setSavedName(name);
        }}
        previewing={previewer.running}
        onCancel={() => {
          setFile(null);
          setPlan(null);
          setStep("file");
        }}
        onPreview={() => void preview(create)}
      />
    );
  } else {
    body = (
      <PreviewStep
        mode={mode}
        file={file}
        keyLabel={labelOf(file.fields, keyField(mode, key))}
        plan={plan}
        create={create}
        previewing={previewer.running}
        error={previewer.error ?? runner.error}
        filter={filter}
        onFilter={setFilter}
        onCreate={(on) => {
          setCreate(on);
          void preview(on);
        }}
        exporting={errorsExporter.running}
        exportError={errorsExporter.error}
        exported={errorsPath}
        onExport={async () => {
          if (!plan) return;
          setErrorsPath(null);
          const path = await errorsExporter.run(mode, file, plan, { mapping, key, create });
          if (typeof path === "string") setErrorsPath(path);
        }}
        onBack={() => setStep("map")}
        busy={runner.busy}
        onApply={() => plan && void runner.run(plan.planId)}
      />
    );
  }

  return (
    <div className="import">
      <div className="row2 tight steps-bar">
        <span className="muted">{stepsLine(mode, file?.name ?? null, profileName)}</span>
        <span className="grow" />
        <span className="steps">
          {stepBadges(current, runner.stage === "done").map((b) => (
            <span key={b.text} className={"badge " + b.cls}>
              {b.text}
            </span>
          ))}
        </span>
      </div>
      {body}
    </div>
  );
}

function Radios<T extends string>(props: {
  label: string;
  className?: string;
  options: [T, string][];
  value: T;
  onChange: (v: T) => void;
}) {
  const name = useId();
  return (
    <div role="radiogroup" aria-label={props.label} className={props.className}>
      {props.options.map(([v, text]) => (
        <label key={v} className="check">
          <input type="radio" name={name} checked={props.value === v} onChange={() => props.onChange(v)} />
          {text}
        </label>
      ))}
    </div>
  );
}

/** The button that opens the system's file chooser, and its hidden input. */
function ChooseButton(props: { caption: string; busy: boolean; small?: boolean; onFile: (f: File | undefined) => void }) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <button className={"btn" + (props.small ? " sm" : " pri")} disabled={props.busy} onClick={() => input.current?.click()}>
        {props.busy ? "Lecture…" : props.caption}
      </button>
      <input
        ref={input}
        type="file"
        accept={ACCEPT}
        hidden
        onChange={(e) => {
          props.onFile(e.target.files?.[0]);
          // The same file chosen again is read again.
          e.target.value = "";
        }}
      />
    </>
  );
}

function FileStep(props: {
  mode: Mode;
  onMode: (m: Mode) => void;
  dragging: boolean;
  onDragging: (on: boolean) => void;
  busy: boolean;
  error: string | null;
  onFile: (f: File | undefined) => void;
}) {
  const over = (e: DragEvent) => {
    e.preventDefault();
    props.onDragging(true);
  };
  return (
    <section
      className={"card drop" + (props.dragging ? " on" : "")}
      data-demo="import-drop"
      onDragEnter={over}
      onDragOver={over}
      onDragLeave={() => props.onDragging(false)}
      onDrop={(e) => {
        e.preventDefault();
        props.onDragging(false);
        props.onFile(e.dataTransfer.files[0]);
      }}
    >
      <Radios
        label="Type d'import"
        className="row2 tight"
        options={[
          ["products", "Produits"],
          ["customers", "Clients"],
        ]}
        value={props.mode}
        onChange={props.onMode}
      />
      <b>Déposez un fichier CSV ou XLSX</b>
      {props.mode === "customers" && (
        <span className="muted">Clients existants, retrouvés par e-mail : groupes ajoutés, newsletter. Aucun compte n'est créé.</span>
      )}
      <span className="muted small">
        Exports fournisseurs, tableurs Excel ou LibreOffice : encodage et séparateur détectés automatiquement. Première ligne = en-têtes.
      </span>
      <ChooseButton caption="Choisir un fichier" busy={props.busy} onFile={props.onFile} />
      {props.error && <div className="alert err">{props.error}</div>}
    </section>
  );
}

function MapStep(props: {
  mode: Mode;
  file: OpenFile;
  mapping: (string | null)[];
  onMapping: (m: (string | null)[]) => void;
  matchKey: MatchKey;
  onKey: (k: MatchKey) => void;
  profileName: string;
  onProfileName: (n: string) => void;
  savedName: string | null;
  busy: boolean;
  readError: string | null;
  onChange: (f: File | undefined) => void;
  saving: boolean;
  saveError: string | null;
  onSave: () => void;
  previewing: boolean;
  onCancel: () => void;
  onPreview: () => void;
}) {
  const { file, mapping, mode } = props;
  const kf = keyField(mode, props.matchKey);
  const states = columnStates(mapping, kf);
  const mapped = mapping.filter((f) => f !== null).length;
  const others = mapping.length - mapped;
  const chosen = file.profiles.some((p) => p.name === props.profileName) ? props.profileName : "";
  return (
    <div className="import-map">
      <div className="import-side">
        <section className="card">
          <div className="card-head">
            <b>Fichier</b>
            <ChooseButton caption="Changer" small busy={props.busy} onFile={props.onChange} />
          </div>
          {props.readError && <div className="alert err">{props.readError}</div>}
          <span className="mono">{file.name}</span>
          <div className="kv">
            <span>Lignes</span>
            <span>{frCount(file.rows)}</span>
            <span>Encodage détecté</span>
            <span>{file.encoding}</span>
            {file.separator && (
              <>
                <span>Séparateur</span>
                <span className="mono">{file.separator}</span>
              </>
            )}
            <span>En-tête</span>
            <span>ligne 1</span>
          </div>
          {(file.valuelessFormulas ?? 0) > 0 && (
            <div className="alert warn" role="status">
              {countOf(file.valuelessFormulas ?? 0, "formule")} sans valeur enregistrée : ouvrez le fichier dans votre
              tableur et enregistrez-le
            </div>
          )}
        </section>
        {mode === "products" && (
          <section className="card">
            <b>Profil de mapping</b>
            <select
              aria-label="Profil de mapping"
              value={chosen}
              onChange={(e) => {
                const p = file.profiles.find((x) => x.name === e.target.value);
                if (!p) {
                  props.onProfileName("");
                  return;
                }
                props.onProfileName(p.name);
                props.onMapping(applyProfile(file.headers, mapping, p));
                props.onKey(p.key);
              }}
            >
              <option value="">— Aucun —</option>
              {file.profiles.map((p) => (
                <option key={p.name} value={p.name}>
                  {p.name}
                </option>
              ))}
            </select>
            {file.profile !== null && (
              <span className="muted small">
                Appliqué automatiquement : {frCount(mapped)} {mapped > 1 ? "colonnes reconnues" : "colonne reconnue"} sur {frCount(mapping.length)}.
              </span>
            )}
            <input
              placeholder="Nom du profil"
              aria-label="Nom du profil"
              value={props.profileName}
              onChange={(e) => props.onProfileName(e.target.value)}
            />
            <button className="btn sm" disabled={props.profileName.trim() === "" || props.saving} onClick={props.onSave}>
              Enregistrer le profil
            </button>
            {props.savedName !== null && <span className="muted small">Profil « {props.savedName} » enregistré.</span>}
            {props.saveError && <div className="alert err">{props.saveError}</div>}
          </section>
        )}
        <section className="card">
          <b>Clé de rapprochement</b>
          {mode === "products" ? (
            <>
              <Radios
                label="Clé de rapprochement"
                options={[
                  ["reference", "Référence produit"],
                  ["ean13", "EAN13"],
                ]}
                value={props.matchKey}
                onChange={props.onKey}
              />
              <span className="muted small">Rapprochement sur le cache local ; une ligne sans correspondance est « absente ».</span>
            </>
          ) : (
            <>
              <span>E-mail du client</span>
              <span className="muted small">Un e-mail inconnu de la boutique est « absent » : aucun compte n'est créé.</span>
            </>
          )}
        </section>
      </div>
      <section className="card import-cols grow">
        <div className="card-head">
          <b>Colonnes du fichier → champs PrestaShop</b>
          <span>
            <span className="badge b-ok">
              {mapped} {plural(mapped, "mappée")}
            </span>
            <span className="badge b-mute">
              {others} {plural(others, "ignorée")}
            </span>
          </span>
        </div>
        <div className="table-scroll grow">
          <table className="t">
            <thead>
              <tr>
                <th>Colonne du fichier</th>
                <th>Exemples</th>
                <th>Champ PrestaShop</th>
                <th>État</th>
              </tr>
            </thead>
            <tbody>
              {file.headers.map((h, i) => {
                const [text, cls] = STATE_BADGES[states[i]];
                return (
                  <tr key={i} className={states[i] === "dup" ? "bad" : states[i] === "ignored" ? "off" : undefined}>
                    <td className="mono">{h === "" ? "(sans titre)" : h}</td>
                    <td className="muted samples" title={(file.samples[i] ?? []).join(" · ")}>
                      {(file.samples[i] ?? []).join(" · ")}
                    </td>
                    <td>
                      <select
                        className="input-sm"
                        aria-label={"Champ pour " + h}
                        value={mapping[i] ?? ""}
                        onChange={(e) => props.onMapping(mapping.map((f, j) => (j === i ? e.target.value || null : f)))}
                      >
                        <option value="">Ignorer cette colonne</option>
                        {file.fields.map(([k, label]) => (
                          <option key={k} value={k}>
                            {k === kf ? label + " (clé)" : label}
                          </option>
                        ))}
                      </select>
                    </td>
                    <td>
                      <span className={"badge " + cls}>{text}</span>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
        <div className="muted small" data-demo="import-notes">
          {footNotes(mode, mapping, kf, file.fields).map((n) => (
            <div key={n}>{n}</div>
          ))}
        </div>
        <div className="row2 tight">
          <span className="grow" />
          <button className="btn" onClick={props.onCancel}>
            Annuler
          </button>
          <button
            className="btn pri"
            data-demo="import-preview"
            disabled={!previewReady(mapping, kf) || props.previewing}
            onClick={props.onPreview}
          >
            Aperçu de l'import
          </button>
        </div>
      </section>
    </div>
  );
}

function Figure(props: { label: string; value: string; sub?: string | null; err?: boolean }) {
  return (
    <div className={"kpi" + (props.err ? " err" : "")}>
      <div>{props.label}</div>
      <div>{props.value}</div>
      {props.sub && <div className="muted small">{props.sub}</div>}
    </div>
  );
}

function Diffs({ line, fields }: { line: PlanLine; fields: [string, string][] }) {
  return (
    <span className="diffs clamp">
      {line.diffs.map((d, i) => (
        <span key={i} className="diff">
          <span className="muted">{labelOf(fields, d.field)}</span>{" "}
          {d.before !== "" && (
            <>
              <s className="muted">{diffValue(d.field, d.before)}</s>{" "}
            </>
          )}
          <b>{diffValue(d.field, d.after)}</b>
        </span>
      ))}
    </span>
  );
}

function PreviewStep(props: {
  mode: Mode;
  file: OpenFile;
  keyLabel: string;
  plan: ImportPlan | null;
  create: boolean;
  previewing: boolean;
  error: string | null;
  filter: LineFilter;
  onFilter: (f: LineFilter) => void;
  onCreate: (on: boolean) => void;
  exporting: boolean;
  exportError: string | null;
  /** Where the rejected rows were last saved. */
  exported: string | null;
  onExport: () => void;
  onBack: () => void;
  busy: boolean;
  onApply: () => void;
}) {
  const { plan, mode, file, create } = props;
  const back = (
    <button className="btn" onClick={props.onBack}>
      Retour au mapping
    </button>
  );
  if (!plan) {
    return (
      <section className="import-preview">
        {props.error && <div className="alert err">{props.error}</div>}
        {props.previewing ? (
          <div className="muted">
            <span className="spinner" />
            Rapprochement de {frCount(file.rows)} lignes…
          </div>
        ) : (
          <div>{back}</div>
        )}
      </section>
    );
  }
  const c = plan.counts;
  const products = mode === "products";
  const errors = plan.lines.filter((l) => l.action === "error").slice(0, 2);
  const chips: [LineFilter, string][] = [
    ["all", "Toutes · erreurs en tête (" + frCount(file.rows) + ")"],
    ["update", "Mises à jour (" + c.update + ")"],
    ...(products ? ([["create", "Créations (" + c.create + ")"]] as [LineFilter, string][]) : []),
    ["error", "Erreurs (" + c.error + ")"],
  ];
  const lines = filteredLines(plan.lines, props.filter);
  const shown = shownLinesText(plan);
  return (
    <section className="import-preview grow">
      {props.error && <div className="alert err">{props.error}</div>}
      <div className="kpis five">
        <Figure
          label="À mettre à jour"
          value={frCount(c.update)}
          sub={(plan.renames ?? 0) > 0 ? "dont " + frCount(plan.renames!) + " " + plural(plan.renames!, "changement") + " de nom" : null}
        />
        {products ? (
          <Figure
            label="À créer"
            value={String(create ? c.create : c.missing)}
            sub={!create && c.missing > 0 ? "si cochée" : null}
          />
        ) : (
          <Figure label="Absents" value={String(c.missing)} sub={c.missing > 0 ? "aucun compte créé" : null} />
        )}
        <Figure label="Inchangés" value={frCount(c.unchanged)} />
        <Figure label="Erreurs" value={String(c.error)} err={c.error > 0} />
      </div>
      {(errors.length > 0 || (c.missing > 0 && !create) || (plan.belowCost ?? 0) > 0) && (
        <div className="alerts">
          {errors.map((l) => (
            <div key={l.line} className="alert err">
              <b>Ligne {frCount(l.line)}</b> {l.detail}
            </div>
          ))}
          {(plan.belowCost ?? 0) > 0 && (
            <div className="alert warn">
              <b>
                {frCount(plan.belowCost!)} prix
              </b>{" "}
              sous le prix d'achat (vous pouvez appliquer quand même)
            </div>
          )}
          {c.missing > 0 && !create && (
            <div className="alert warn">
              <b>
                {frCount(c.missing)} {plural(c.missing, "ligne")}
              </b>{" "}
              sans correspondance dans la boutique{products ? "" : " : aucun compte n'est créé"}
            </div>
          )}
        </div>
      )}
      <div className="row2 tight wrap">
        <div className="chips">
          {chips.map(([k, label]) => (
            <button key={k} className={"chip" + (props.filter === k ? " on" : "")} onClick={() => props.onFilter(k)}>
              {label}
            </button>
          ))}
        </div>
        {shown && <span className="muted small">{shown}</span>}
        <span className="grow" />
        {products && (
          <label className="check">
            <input
              type="checkbox"
              checked={create}
              disabled={props.previewing}
              onChange={(e) => props.onCreate(e.target.checked)}
            />
            Créer les absents ({create ? c.create : c.missing} : produits désactivés, déclinaisons)
          </label>
        )}
      </div>
      <WindowedTable
        className="grow"
        items={lines}
        columns={6}
        head={
          <tr>
            <th className="num c-line">Ligne</th>
            <th className="c-key">{props.keyLabel}</th>
            <th className="c-name">Nom</th>
            <th className="c-diffs">Modifications</th>
            <th className="c-action">Action</th>
            <th>Détail</th>
          </tr>
        }
        row={(l) => {
          const [label, cls] = ACTIONS[l.action];
          return (
            <tr key={l.line} className={l.action === "error" ? "bad" : undefined}>
              <td className="num mono">{l.line}</td>
              <td className="mono cut" title={l.key}>
                {l.key}
              </td>
              <td className="cut" title={l.name}>
                {l.name}
              </td>
              <td className="two">
                <Diffs line={l} fields={file.fields} />
              </td>
              <td>
                <span className={"badge " + cls}>{label}</span>
              </td>
              <td className={"two " + (l.action === "error" ? "err-t" : "muted")} title={l.detail}>
                <span className="clamp">{l.detail}</span>
              </td>
            </tr>
          );
        }}
      />
      <footer className="dlg-foot card">
        <span className="muted small">{footText(c.error, plan.sent)}</span>
        <span className="grow" />
        {props.exportError && <span className="err-t small">{props.exportError}</span>}
        {props.exported && !props.exportError && <SavedFile className="small" label="Enregistré : " path={props.exported} />}
        <button className="btn" disabled={props.exporting || c.error + c.missing === 0} onClick={props.onExport}>
          Exporter les erreurs (CSV)
        </button>
        {back}
        <button
          className="btn pri"
          data-demo="import-run"
          disabled={plan.sent === 0 || props.previewing || props.busy}
          onClick={props.onApply}
        >
          {applyText(plan, create)}
        </button>
      </footer>
    </section>
  );
}
