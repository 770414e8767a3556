// "Textes et SEO": names, summaries and SEO texts rewritten from a template or by
// search and replace, in the chosen languages, previewed text by text.
import { useEffect, useRef, useState } from "react";
import { cmd } from "../../api/commands";
import { DialogFrame, EditFoot, Seg } from "../../ui/DialogFrame";
import { countOf, frCount, plural } from "../../ui/format";
import { Computing, keyInputs, previewKey, usePreview } from "../../ui/usePreview";
import { useBulkRunner } from "../../ui/useBulkRunner";

export type TextField = "name" | "descriptionShort" | "metaTitle" | "metaDescription" | "linkRewrite";

export const TEXT_FIELDS: [TextField, string][] = [
  ["name", "Nom"],
  ["descriptionShort", "Description courte"],
  ["metaTitle", "Meta title"],
  ["metaDescription", "Meta description"],
  ["linkRewrite", "URL simplifiée"],
];
const FIELD_LABEL = Object.fromEntries(TEXT_FIELDS) as Record<TextField, string>;

export const VARIABLES = ["name", "manufacturer", "category", "price", "reference"];

export const DEFAULT_TEMPLATES: Record<TextField, string> = {
  metaTitle: "{name} - {manufacturer} | Boutique",
  metaDescription: "{name} {manufacturer} à {price}. Livraison et retours faciles.",
  linkRewrite: "{name}",
  name: "{name}",
  descriptionShort: "",
};

export interface Language {
  id: number;
  iso: string;
  name: string;
}

export interface TextOp {
  mode: "template" | "replace";
  fields: TextField[];
  langs: number[];
  templates: [TextField, string][];
  search: string;
  replace: string;
  caseSensitive: boolean;
  skipEmptyVariable: boolean;
}

export interface TextDiff {
  field: TextField;
  before: string;
  after: string;
  length: number;
  limit: number | null;
}

export interface TextLine {
  id: number;
  reference: string;
  name: string;
  lang: string;
  alerts: string[];
  diffs: TextDiff[];
}

export interface TextsAnswer {
  planId: number;
  label: string;
  texts: number;
  products: number;
  tooLongTitle: number;
  tooLongDescription: number;
  emptyVariable: number;
  blocked: number;
  /** The texts each chosen language gets, in the shop's order. */
  byLang: { lang: string; texts: number }[];
  lines: TextLine[];
}

export interface TextsForm {
  mode: "template" | "replace";
  fields: TextField[];
  langs: number[];
  templates: Record<TextField, string>;
  search: string;
  replace: string;
  caseSensitive: boolean;
  /** Ticked "Inclure les lignes à variable vide". */
  includeEmptyVariable: boolean;
}

/** The operation as sent, or null while nothing may be asked. */
export function textOpToSend(f: TextsForm): TextOp | null {
  if (f.fields.length === 0 || f.langs.length === 0) return null;
  if (f.mode === "replace" && f.search === "") return null;
  return {
    mode: f.mode,
    fields: f.fields,
    langs: f.langs,
    templates: f.fields.map((k) => [k, f.templates[k]]),
    search: f.search,
    replace: f.replace,
    caseSensitive: f.caseSensitive,
    skipEmptyVariable: !f.includeEmptyVariable,
  };
}

/** The shop's default language, the first it lists: the only one chosen at opening. */
export function initialLangs(list: readonly Language[]): number[] {
  return list.length > 0 ? [list[0].id] : [];
}

/** "Appliquer à 4 textes (FR 2 · EN 2)". */
export function applyText(texts: number, byLang: readonly { lang: string; texts: number }[]): string {
  const base = "Appliquer à " + frCount(texts) + " " + plural(texts, "texte");
  if (byLang.length === 0) return base;
  return base + " (" + byLang.map((l) => l.lang.toUpperCase() + " " + frCount(l.texts)).join(" · ") + ")";
}

/** Batches of 50 products, at least one. */
export function batchCount(products: number): number {
  return Math.max(1, Math.ceil(products / 50));
}

export function lineHasAlert(l: TextLine): boolean {
  return l.alerts.length > 0 || l.diffs.some((d) => d.limit !== null && d.length > d.limit);
}

/** `text` with its [start, end) range replaced by `insert`, and the caret after it. */
export function insertAt(text: string, start: number, end: number, insert: string): { text: string; caret: number } {
  const a = Math.max(0, Math.min(start, text.length));
  const b = Math.max(a, Math.min(end, text.length));
  return { text: text.slice(0, a) + insert + text.slice(b), caret: a + insert.length };
}

type Editor = HTMLInputElement | HTMLTextAreaElement;

export function TextsDialog(props: { ids: number[]; onClose: () => void; onApplied: () => void }) {
  const [languages, setLanguages] = useState<Language[]>([]);
  const [form, setForm] = useState<TextsForm>({
    mode: "template",
    fields: ["metaTitle", "metaDescription"],
    langs: [],
    templates: DEFAULT_TEMPLATES,
    search: "",
    replace: "",
    caseSensitive: false,
    includeEmptyVariable: false,
  });
  const [alertsOnly, setAlertsOnly] = useState(false);
  const target = useRef<TextField>("metaTitle");
  const editors = useRef(new Map<TextField, Editor>());
  const caretAfter = useRef<{ field: TextField; caret: number } | null>(null);
  const runner = useBulkRunner(props.onApplied);

  useEffect(() => {
    // A failure leaves the list empty, so nothing is ever previewed; it is reported as unhandled.
    void cmd.textsLanguages().then((answer) => {
      const list = answer as Language[];
      setLanguages(list);
      setForm((f) => ({ ...f, langs: initialLangs(list) }));
    });
  }, []);

  // The caret goes after an inserted variable once the new text is on screen.
  useEffect(() => {
    const c = caretAfter.current;
    if (!c) return;
    caretAfter.current = null;
    const el = editors.current.get(c.field);
    if (el) {
      el.focus();
      el.setSelectionRange(c.caret, c.caret);
    }
  });

  const op = textOpToSend(form);
  const key = op ? previewKey(props.ids, op) : null;
  const textsPreview = (k: string) => cmd.textsPreview(props.ids, keyInputs<TextOp>(k)) as Promise<TextsAnswer>;
  const preview = usePreview(key, textsPreview, 400, runner.stage === "edit", true);
  // A failed call shows no preview.
  const p = preview.error ? null : preview.value;
  const set = (patch: Partial<TextsForm>) => setForm((f) => ({ ...f, ...patch }));
  const setTemplate = (k: TextField, v: string) => setForm((f) => ({ ...f, templates: { ...f.templates, [k]: v } }));
  const toggleField = (k: TextField, on: boolean) =>
    setForm((f) => ({ ...f, fields: on ? [...f.fields.filter((x) => x !== k), k] : f.fields.filter((x) => x !== k) }));
  const toggleLang = (id: number) =>
    setForm((f) => ({ ...f, langs: f.langs.includes(id) ? f.langs.filter((x) => x !== id) : [...f.langs, id] }));

  function insertVariable(v: string) {
    const field = target.current;
    const el = editors.current.get(field);
    const text = form.templates[field];
    const start = el ? (el.selectionStart ?? text.length) : text.length;
    const end = el ? (el.selectionEnd ?? start) : text.length;
    const out = insertAt(text, start, end, "{" + v + "}");
    setTemplate(field, out.text);
    if (el) caretAfter.current = { field, caret: out.caret };
  }
  const editorRef = (k: TextField) => (el: Editor | null) => {
    if (el) editors.current.set(k, el);
    else editors.current.delete(k);
  };

  const alertCount = p ? p.lines.filter(lineHasAlert).length : 0;
  const cards = p ? (alertsOnly ? p.lines.filter(lineHasAlert) : p.lines) : [];
  const batches = batchCount(p ? p.products : props.ids.length);

  const formPane = (
    <div className="form-grid">
      <Seg
        wide
        label="Mode"
        value={form.mode}
        onChange={(mode) => set({ mode })}
        options={[
          ["replace", "Rechercher / remplacer"],
          ["template", "Modèle"],
        ]}
      />
      <div className="field">
        <span className="field-label">Champs ciblés</span>
        {TEXT_FIELDS.map(([k, label]) => (
          <label key={k} className="check">
            <input type="checkbox" checked={form.fields.includes(k)} onChange={(e) => toggleField(k, e.target.checked)} />
            {label}
          </label>
        ))}
      </div>
      <div className="field">
        <span className="field-label">Langues</span>
        <div className="chips">
          {languages.map((l) => (
            <button
              key={l.id}
              type="button"
              className={"chip" + (form.langs.includes(l.id) ? " on" : "")}
              aria-pressed={form.langs.includes(l.id)}
              title={l.name}
              onClick={() => toggleLang(l.id)}
            >
              {l.iso.toUpperCase()}
            </button>
          ))}
        </div>
      </div>
      {form.mode === "template" ? (
        <>
          {form.fields.map((k) => {
            const long = k === "metaDescription" || k === "descriptionShort";
            const common = {
              ref: editorRef(k),
              className: long ? "tpl mono" : "mono",
              value: form.templates[k],
              onFocus: () => (target.current = k),
              onChange: (e: React.ChangeEvent<Editor>) => setTemplate(k, e.target.value),
            };
            return (
              <label key={k} className="field">
                <span className="field-label">{"Modèle · " + FIELD_LABEL[k].toLowerCase()}</span>
                {long ? <textarea rows={3} {...common} /> : <input {...common} />}
              </label>
            );
          })}
          <div className="field">
            <span className="field-label">Insérer une variable</span>
            <div className="chips">
              {VARIABLES.map((v) => (
                <button
                  key={v}
                  type="button"
                  className="chip mono"
                  // The target keeps its selection: the click must not take the focus.
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => insertVariable(v)}
                >
                  {"{" + v + "}"}
                </button>
              ))}
            </div>
          </div>
          <label className="check">
            <input
              type="checkbox"
              checked={form.includeEmptyVariable}
              onChange={(e) => set({ includeEmptyVariable: e.target.checked })}
            />
            Inclure les lignes à variable vide
          </label>
        </>
      ) : (
        <>
          <label className="field">
            <span className="field-label">Rechercher</span>
            <input value={form.search} onChange={(e) => set({ search: e.target.value })} />
          </label>
          <label className="field">
            <span className="field-label">Remplacer par</span>
            <input
              placeholder="(vide = supprimer)"
              value={form.replace}
              onChange={(e) => set({ replace: e.target.value })}
            />
          </label>
          <label className="check">
            <input
              type="checkbox"
              checked={form.caseSensitive}
              onChange={(e) => set({ caseSensitive: e.target.checked })}
            />
            Respecter la casse
          </label>
        </>
      )}
      <div className="note" data-demo="texts-batches">
        <b>Chemin complet</b>
        {" · Product::update · " + countOf(batches, "lot") + " de 50 · annulable depuis le Journal"}
      </div>
    </div>
  );

  const previewPane = (
    <>
      {preview.error && <div className="alert err">{preview.error}</div>}
      <Computing on={preview.computing && !preview.error} />
      {p && (
        <div className={"preview-body" + (preview.matches ? "" : " stale")}>
          <div className="kpis" data-demo="texts-kpis">
            <div className="kpi">
              <div>Textes modifiés</div>
              <div>{frCount(p.texts)}</div>
            </div>
            <div className={"kpi" + (p.tooLongTitle !== 0 ? " warn" : "")}>
              <div>Meta title &gt; 70 car.</div>
              <div>{frCount(p.tooLongTitle)}</div>
            </div>
            <div className={"kpi" + (p.tooLongDescription !== 0 ? " warn" : "")}>
              <div>Meta description &gt; 160 car.</div>
              <div>{frCount(p.tooLongDescription)}</div>
            </div>
            <div className="kpi">
              <div>Variable vide</div>
              <div>{frCount(p.emptyVariable)}</div>
            </div>
          </div>
          <div className="card-head">
            <b>Aperçu des différences</b>
            <Seg
              label="Lignes affichées"
              value={alertsOnly ? "alerts" : "all"}
              onChange={(v) => setAlertsOnly(v === "alerts")}
              options={[
                ["all", "Tous"],
                ["alerts", "Avec alerte (" + alertCount + ")"],
              ]}
            />
          </div>
          <div className="diffcards grow" data-demo="texts-cards">
            {cards.length === 0 && <p className="center muted">Aucun texte modifié.</p>}
            {cards.map((l, i) => (
              <div key={l.id + ":" + l.lang + ":" + i} className="dcard">
                <div className="row2 tight wrap">
                  <span className="mono">{l.reference}</span>
                  <b>{l.name}</b>
                  <span className="badge b-mute">{l.lang}</span>
                  {l.alerts.map((a, j) => (
                    <span key={j} className="badge b-warn">
                      {a}
                    </span>
                  ))}
                </div>
                {l.diffs.map((d) => (
                  <div key={d.field} className="dline">
                    <span className="dfield muted">{FIELD_LABEL[d.field] ?? d.field}</span>
                    <span className="grow">
                      {d.before !== "" && <del>{d.before}</del>} <ins>{d.after}</ins>
                    </span>
                    {d.limit !== null && (
                      <span className={"badge small-note " + (d.length > d.limit ? "b-err" : "b-mute")}>
                        {d.length + " / " + d.limit}
                      </span>
                    )}
                  </div>
                ))}
              </div>
            ))}
          </div>
        </div>
      )}
    </>
  );

  const texts = p?.texts ?? 0;
  const applicable = !!p && preview.matches && texts > 0 && !runner.busy && !preview.running;
  return (
    <DialogFrame
      title="Textes et SEO"
      subtitle={
        countOf(props.ids.length, "produit") + " · " + countOf(languages.length, "langue")
      }
      runner={runner}
      onClose={props.onClose}
      demo="texts-dialog"
      form={formPane}
      formClass="wide"
      preview={previewPane}
      foot={
        <EditFoot
          hint="Meta title : 70 car. max · meta description : 160 car. max · annulable depuis le Journal"
          onCancel={props.onClose}
          applyText={p ? applyText(texts, p.byLang ?? []) : applyText(0, [])}
          applyDisabled={!applicable}
          onApply={() => p && void runner.run(p.planId)}
        />
      }
    />
  );
}
