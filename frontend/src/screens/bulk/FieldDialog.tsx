// The field dialog: activation, stock, or one plain value over many products.
import { useState } from "react";
import { cmd } from "../../api/commands";
import { confirmOk, DialogFrame, EditFoot, Seg } from "../../ui/DialogFrame";
import { frCount, money2, needsConfirm, selectedText } from "../../ui/format";
import { Computing, keyInputs, previewKey, unreadableText, Unreadable, usePreview } from "../../ui/usePreview";
import { WindowedTable } from "../../ui/WindowedTable";
import { useBulkRunner } from "../../ui/useBulkRunner";

export type FieldKind = "active" | "stock" | "value";
export type ValueField = "reference" | "ean13" | "weight" | "wholesalePrice";

export type FieldOp =
  | { kind: "active"; active: boolean }
  | { kind: "stock"; mode: "set" | "adjust"; value: number; floorZero: boolean }
  | { kind: "value"; field: ValueField; value: string; onlyIfEmpty: boolean };

export interface FieldAnswer {
  planId: number;
  label: string;
  selected: number;
  changed: number;
  unchanged: number;
  negative: number;
  blockedReason: string | null;
  lines: { id: number; reference: string; name: string; before: string; after: string }[];
}

export const VALUE_FIELDS: [ValueField, string, string][] = [
  ["reference", "Référence", "texte"],
  ["ean13", "EAN13", "13 chiffres"],
  ["weight", "Poids", "kg"],
  ["wholesalePrice", "Prix d'achat HT", "€"],
];

const TITLES: Record<FieldKind, string> = {
  active: "Activer / désactiver",
  stock: "Stock",
  value: "Affecter une valeur à un champ",
};

export interface FieldForm {
  active: boolean;
  mode: "set" | "adjust";
  quantity: string;
  floorZero: boolean;
  field: ValueField;
  value: string;
  onlyIfEmpty: boolean;
}

export const FIELD_INITIAL: FieldForm = {
  active: false,
  mode: "adjust",
  quantity: "-1",
  floorZero: true,
  field: "ean13",
  value: "",
  onlyIfEmpty: false,
};

/** The operation as sent, or null while the form cannot be previewed. */
export function fieldOpToSend(kind: FieldKind, f: FieldForm): FieldOp | null {
  if (kind === "active") return { kind, active: f.active };
  if (kind === "stock") {
    const q = f.quantity.trim();
    if (!/^-?\d+$/.test(q)) return null;
    return { kind, mode: f.mode, value: Number(q), floorZero: f.floorZero };
  }
  return { kind, field: f.field, value: f.value, onlyIfEmpty: f.onlyIfEmpty };
}

/** The stock fields: set or adjust, the quantity, and the floor at 0. */
export function StockFields(props: {
  /** The switch's visible label; without one it is only named for assistive tools. */
  label?: string;
  mode: "set" | "adjust";
  quantity: string;
  floorZero: boolean;
  placeholder?: string;
  onChange: (patch: { mode?: "set" | "adjust"; quantity?: string; floorZero?: boolean }) => void;
}) {
  return (
    <>
      <div className="field">
        {props.label && <span className="field-label">{props.label}</span>}
        <Seg
          wide
          label={props.label ?? "Mode"}
          value={props.mode}
          onChange={(mode) => props.onChange({ mode })}
          options={[
            ["set", "Fixer à"],
            ["adjust", "Ajuster de"],
          ]}
        />
      </div>
      <label className="field">
        <span className="field-label">Quantité</span>
        <input
          className="mono big"
          placeholder={props.placeholder}
          value={props.quantity}
          onChange={(e) => props.onChange({ quantity: e.target.value })}
        />
      </label>
      <label className="check">
        <input
          type="checkbox"
          checked={props.floorZero}
          onChange={(e) => props.onChange({ floorZero: e.target.checked })}
        />
        Ne jamais descendre sous 0
      </label>
    </>
  );
}

/** A new value (empty clears it), and whether only empty values take it. */
export function NewValueFields(props: {
  value: string;
  onlyIfEmpty: boolean;
  onlyLabel: string;
  onChange: (patch: { value?: string; onlyIfEmpty?: boolean }) => void;
}) {
  return (
    <>
      <label className="field">
        <span className="field-label">Nouvelle valeur</span>
        <input
          className="mono big"
          placeholder="Vide = effacer"
          value={props.value}
          onChange={(e) => props.onChange({ value: e.target.value })}
        />
      </label>
      <label className="check">
        <input
          type="checkbox"
          checked={props.onlyIfEmpty}
          onChange={(e) => props.onChange({ onlyIfEmpty: e.target.checked })}
        />
        {props.onlyLabel}
      </label>
    </>
  );
}

/** A line's value as the screens write it: "12.500000" of a purchase price reads "12,50", a weight "0,5". */
export function fieldValueText(kind: FieldKind, v: string, field?: ValueField): string {
  if (kind === "active") return v === "true" ? "Actif" : "Inactif";
  if (v === "") return "—";
  const n = Number(v);
  if (kind === "value" && field === "wholesalePrice" && Number.isFinite(n)) return money2(v);
  if (kind === "value" && field === "weight" && Number.isFinite(n)) return n.toLocaleString("fr-FR", { maximumFractionDigits: 6 });
  return v;
}

export function FieldDialog(props: { kind: FieldKind; ids: number[]; onClose: () => void; onApplied: () => void }) {
  const { kind } = props;
  const [form, setForm] = useState<FieldForm>(FIELD_INITIAL);
  const [typed, setTyped] = useState("");
  const runner = useBulkRunner(props.onApplied);
  const op = fieldOpToSend(kind, form);
  const key = op ? previewKey(props.ids, op) : null;
  const fieldPreview = (k: string) => cmd.fieldPreview(props.ids, keyInputs<FieldOp>(k)) as Promise<FieldAnswer>;
  const preview = usePreview(key, fieldPreview, 150, runner.stage === "edit", true);
  const p = preview.value;
  const set = (patch: Partial<FieldForm>) => setForm((f) => ({ ...f, ...patch }));
  const blocked = !!p?.blockedReason;
  const changed = p?.changed ?? 0;

  const formPane =
    kind === "value" ? (
      <div className="form-grid">
        <div className="field" role="radiogroup" aria-label="Champ">
          <span className="field-label">Champ</span>
          {VALUE_FIELDS.map(([k, label, hint]) => (
            <label key={k} className={"opt" + (form.field === k ? " on" : "")}>
              <input type="radio" name="field" checked={form.field === k} onChange={() => set({ field: k })} />
              <span className="grow">
                {label} <span className="badge b-mute">rapide</span>
              </span>
              <span className="hint">{hint}</span>
            </label>
          ))}
        </div>
        <NewValueFields
          value={form.value}
          onlyIfEmpty={form.onlyIfEmpty}
          onlyLabel="Uniquement si le champ est vide"
          onChange={set}
        />
        <div className="note">
          Une même valeur sur plusieurs lignes n'a de sens que pour certains champs. Pour l'EAN, préférez le collage
          d'une colonne depuis un tableur.
        </div>
      </div>
    ) : kind === "active" ? (
      <div className="form-grid">
        <div className="field" role="radiogroup" aria-label="Action">
          <span className="field-label">Action</span>
          {(
            [
              [true, "Activer les produits"],
              [false, "Désactiver les produits"],
            ] as const
          ).map(([v, label]) => (
            <label key={label} className={"opt" + (form.active === v ? " on" : "")}>
              <input type="radio" name="active" checked={form.active === v} onChange={() => set({ active: v })} />
              {label}
            </label>
          ))}
        </div>
        <div className="note">
          <b>Chemin rapide</b> · lots de 500 · un produit modifié entre-temps revient en conflit.
        </div>
      </div>
    ) : (
      <div className="form-grid">
        <StockFields
          label="Opération"
          mode={form.mode}
          quantity={form.quantity}
          floorZero={form.floorZero}
          onChange={set}
        />
        <div className="note">
          <b>Chemin complet</b> · StockAvailable : PrestaShop gère hooks et mouvements de stock. Les produits à
          déclinaisons sont refusés (stock géré par déclinaison).
        </div>
      </div>
    );

  const previewPane = (
    <>
      {preview.error && <div className="alert err">{preview.error}</div>}
      {p?.blockedReason && (
        <div className="alert err">
          <b>Bloqué</b> : {p.blockedReason}
        </div>
      )}
      <Unreadable text={op ? null : unreadableText(form.quantity, "un nombre entier", "-1 ou 12")} />
      <Computing on={preview.computing} />
      {p && (
        <div className={"preview-body" + (preview.matches ? "" : " stale")}>
          <div className="kpis three">
            <div className="kpi">
              <div>Produits modifiés</div>
              <div>{frCount(p.changed)}</div>
            </div>
            <div className="kpi">
              <div>{kind === "value" ? "Ignorés (déjà renseignés)" : "Déjà dans cet état"}</div>
              <div>{frCount(p.unchanged)}</div>
            </div>
            {kind === "value" && (
              <div className={"kpi" + (blocked ? " warn" : "")}>
                <div>Bloquant</div>
                <div>{blocked ? 1 : 0}</div>
              </div>
            )}
            {kind === "stock" && (
              <div className={"kpi" + (p.negative !== 0 ? " warn" : "")}>
                <div>Stock négatif</div>
                <div>{frCount(p.negative)}</div>
              </div>
            )}
          </div>
          <WindowedTable
            className="grow"
            items={p.lines}
            columns={4}
            head={
              <tr>
                <th>Référence</th>
                <th>Nom</th>
                <th className="num">Avant</th>
                <th className="num">Après</th>
              </tr>
            }
            row={(l) => (
              <tr key={l.id}>
                <td className="mono">{l.reference}</td>
                <td>
                  <span className="ellipsis">{l.name}</span>
                </td>
                <td className="num muted">{fieldValueText(kind, l.before, form.field)}</td>
                <td className={"num" + (l.after !== "" && Number(l.after) < 0 ? " neg" : "")}>
                  <b>{fieldValueText(kind, l.after, form.field)}</b>
                </td>
              </tr>
            )}
          />
        </div>
      )}
    </>
  );

  const applicable = !!p && preview.matches && changed > 0 && !blocked && confirmOk(changed, typed) && !runner.busy;
  return (
    <DialogFrame
      title={TITLES[kind]}
      subtitle={selectedText(props.ids.length)}
      runner={runner}
      onClose={props.onClose}
      form={formPane}
      preview={previewPane}
      foot={
        <EditFoot
          hint="Annulable depuis le Journal"
          confirmCount={needsConfirm(changed) ? changed : null}
          typed={typed}
          onTyped={setTyped}
          onCancel={props.onClose}
          applyText={blocked ? "Corriger pour continuer" : p?.label || "Appliquer"}
          applyDisabled={!applicable}
          onApply={() => p && void runner.run(p.planId)}
        />
      }
    />
  );
}
