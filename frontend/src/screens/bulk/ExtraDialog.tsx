// "Autres champs": one product field the catalog cache does not hold, set to one
// value; the preview reads the current values from the shop, on request.
import { useEffect, useRef, useState } from "react";
import { cmd } from "../../api/commands";
import { useAction } from "../../api/useAction";
import { confirmOk, DialogFrame, EditFoot } from "../../ui/DialogFrame";
import { frCount, needsConfirm, selectedText } from "../../ui/format";
import { WindowedTable } from "../../ui/WindowedTable";
import { useBulkRunner } from "../../ui/useBulkRunner";

export type ExtraKind = "text" | "number" | "bool" | "choice" | "date" | "tax";

export interface ExtraField {
  key: string;
  label: string;
  kind: ExtraKind;
  hint?: string;
  options?: [string, string][];
}

const f = (key: string, label: string, kind: ExtraKind, hint?: string, options?: [string, string][]): ExtraField => ({
  key,
  label,
  kind,
  hint,
  options,
});

export const EXTRA_GROUPS: [string, ExtraField[]][] = [
  [
    "Identifiants",
    [
      f("upc", "UPC", "text", "12 chiffres"),
      f("isbn", "ISBN", "text", "32 car."),
      f("mpn", "MPN", "text", "40 car."),
      f("supplierReference", "Référence fournisseur", "text", "64 car."),
    ],
  ],
  [
    "Logistique",
    [
      f("location", "Emplacement", "text", "ex. A-12"),
      f("width", "Largeur", "number", "cm"),
      f("height", "Hauteur", "number", "cm"),
      f("depth", "Profondeur", "number", "cm"),
      f("minimalQuantity", "Quantité minimale", "number", "≥ 1"),
      f("lowStockThreshold", "Seuil de stock bas", "number", "unités"),
      f("lowStockAlert", "Alerte de stock bas par e-mail", "bool"),
      f("outOfStock", "Hors stock", "choice", undefined, [
        ["2", "Selon la configuration"],
        ["0", "Refuser les commandes"],
        ["1", "Accepter les commandes"],
      ]),
    ],
  ],
  [
    "Vente",
    [
      f("visibility", "Visibilité", "choice", undefined, [
        ["both", "Partout"],
        ["catalog", "Catalogue uniquement"],
        ["search", "Recherche uniquement"],
        ["none", "Nulle part"],
      ]),
      f("availableForOrder", "Disponible à la commande", "bool"),
      f("showPrice", "Afficher le prix", "bool"),
      f("onlineOnly", "En ligne uniquement", "bool"),
      f("condition", "État", "choice", undefined, [
        ["new", "Neuf"],
        ["used", "Occasion"],
        ["refurbished", "Reconditionné"],
      ]),
      f("onSale", "Afficher « En solde »", "bool"),
      f("availableDate", "Date de disponibilité", "date"),
    ],
  ],
  ["Prix", [f("taxRulesGroup", "Règle de taxe", "tax"), f("ecotax", "Écotaxe", "number", "€ TTC")]],
];

export const EXTRA_FIELDS = new Map(EXTRA_GROUPS.flatMap(([, list]) => list.map((x) => [x.key, x] as const)));

export interface ExtraFieldsAnswer {
  fields: string[];
  taxRulesGroups: { id: number; name: string }[];
}

export interface ExtraAnswer {
  planId: number;
  label: string;
  selected: number;
  changed: number;
  unchanged: number;
  negative: number;
  blockedReason: string | null;
  lines: { id: number; reference: string; name: string; before: string; after: string }[];
}

/** The value a newly chosen field starts with. */
export function initialValue(field: ExtraField, groups: ExtraFieldsAnswer["taxRulesGroups"]): string {
  if (field.kind === "bool") return "true";
  if (field.kind === "choice") return field.options![0][0];
  if (field.kind === "tax") return groups.length > 0 ? String(groups[0].id) : "";
  return "";
}

/** A stored value as the table and tiles show it. */
export function extraValueText(field: ExtraField, v: string, groups: ExtraFieldsAnswer["taxRulesGroups"]): string {
  if (field.kind === "bool") return v === "true" ? "Oui" : "Non";
  if (field.kind === "choice") return field.options!.find(([k]) => k === v)?.[1] ?? v;
  if (field.kind === "tax") {
    if (v === "0") return "Aucune taxe";
    return groups.find((g) => String(g.id) === v)?.name ?? "#" + v;
  }
  // "0.500000" as the keeper writes it: "0,5".
  if (field.kind === "number" && v.trim() !== "" && Number.isFinite(Number(v)))
    return Number(v).toLocaleString("fr-FR", { maximumFractionDigits: 6 });
  return v === "" ? "—" : v;
}

export function ExtraDialog(props: { ids: number[]; onClose: () => void; onApplied: () => void }) {
  const [info, setInfo] = useState<ExtraFieldsAnswer | null>(null);
  const [key, setKey] = useState("visibility");
  const [value, setValue] = useState("both");
  const [onlyIfEmpty, setOnlyIfEmpty] = useState(false);
  const [summary, setSummary] = useState<ExtraAnswer | null>(null);
  const [typed, setTyped] = useState("");
  // Any change of the form starts a new round: an answer of an older round is dropped.
  const round = useRef(0);
  const runner = useBulkRunner(props.onApplied);
  const loader = useAction(cmd.extraFields);
  const previewer = useAction(cmd.extraPreview);
  const field = EXTRA_FIELDS.get(key)!;
  const groups = info?.taxRulesGroups ?? [];

  useEffect(() => {
    void loader.run().then((a) => a && setInfo(a as ExtraFieldsAnswer));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const changed = () => {
    round.current++;
    setSummary(null);
    setTyped("");
  };
  const chooseField = (k: string) => {
    setKey(k);
    setValue(initialValue(EXTRA_FIELDS.get(k)!, groups));
    changed();
  };
  async function ask() {
    if (!info || previewer.running) return;
    const mine = ++round.current;
    const answer = (await previewer.run(props.ids, key, value, onlyIfEmpty)) as ExtraAnswer | undefined;
    if (answer && mine === round.current) setSummary(answer);
  }

  let input: React.ReactNode;
  const onValue = (v: string) => {
    setValue(v);
    changed();
  };
  if (field.kind === "bool" || field.kind === "choice" || field.kind === "tax") {
    const options: [string, string][] =
      field.kind === "bool"
        ? [
            ["true", "Oui"],
            ["false", "Non"],
          ]
        : field.kind === "choice"
          ? field.options!
          : [["0", "Aucune taxe"], ...groups.map((g): [string, string] => [String(g.id), g.name])];
    input = (
      <select value={value} onChange={(e) => onValue(e.target.value)}>
        {options.map(([k, label]) => (
          <option key={k} value={k}>
            {label}
          </option>
        ))}
      </select>
    );
  } else {
    input = (
      <input
        className="mono big"
        type={field.kind === "date" ? "date" : "text"}
        inputMode={field.kind === "number" ? "decimal" : undefined}
        placeholder={field.kind === "date" ? undefined : field.hint + " · vide = effacer"}
        value={value}
        onChange={(e) => onValue(e.target.value)}
      />
    );
  }

  const formPane = (
    <form
      className="form-grid"
      onSubmit={(e) => {
        e.preventDefault();
        void ask();
      }}
    >
      <label className="field">
        <span className="field-label">Champ</span>
        <select value={key} data-demo="extra-field" onChange={(e) => chooseField(e.target.value)}>
          {EXTRA_GROUPS.map(([group, list]) => (
            <optgroup key={group} label={group}>
              {list.map((x) => {
                const missing = !!info && !info.fields.includes(x.key);
                return (
                  <option key={x.key} value={x.key} disabled={missing}>
                    {x.label + (missing ? " (absent de cette version)" : "")}
                  </option>
                );
              })}
            </optgroup>
          ))}
        </select>
      </label>
      <label className="field">
        <span className="field-label">Nouvelle valeur</span>
        {input}
      </label>
      {(field.kind === "text" || field.kind === "date") && (
        <label className="check">
          <input
            type="checkbox"
            checked={onlyIfEmpty}
            onChange={(e) => {
              setOnlyIfEmpty(e.target.checked);
              changed();
            }}
          />
          Uniquement si le champ est vide
        </label>
      )}
      <button className="btn" type="submit" disabled={previewer.running || !info}>
        {previewer.running ? "Lecture sur la boutique…" : "Aperçu"}
      </button>
      <div className="note">
        Ces champs ne sont pas dans le cache local : l'aperçu lit les valeurs actuelles sur la boutique (500 produits
        par appel). Un produit modifié entre-temps revient en conflit.
      </div>
    </form>
  );

  const blocked = !!summary?.blockedReason;
  const show = (v: string) => extraValueText(field, v, groups);
  const previewPane = (
    <>
      {loader.error && <div className="alert err">{loader.error}</div>}
      {previewer.error && <div className="alert err">{previewer.error}</div>}
      {summary?.blockedReason && (
        <div className="alert err">
          <b>Bloqué</b> : {summary.blockedReason}
        </div>
      )}
      {!summary && !previewer.running && (
        <p className="muted">Choisissez le champ et la valeur, puis « Aperçu ».</p>
      )}
      {summary && (
        <div className="preview-body">
          <div className="kpis three" data-demo="extra-kpis">
            <div className="kpi">
              <div>Produits modifiés</div>
              <div>{frCount(summary.changed)}</div>
            </div>
            <div className="kpi">
              <div>{"Déjà à cette valeur" + (onlyIfEmpty ? " ou renseignés" : "")}</div>
              <div>{frCount(summary.unchanged)}</div>
            </div>
            <div className={"kpi" + (blocked ? " warn" : "")}>
              <div>Bloquant</div>
              <div>{blocked ? 1 : 0}</div>
            </div>
          </div>
          <WindowedTable
            className="grow"
            items={summary.lines}
            columns={4}
            head={
              <tr>
                <th>Référence</th>
                <th>Nom</th>
                <th>Avant</th>
                <th>Après</th>
              </tr>
            }
            row={(l) => (
              <tr key={l.id}>
                <td className="mono">{l.reference}</td>
                <td>
                  <span className="ellipsis">{l.name}</span>
                </td>
                <td className="muted">{show(l.before)}</td>
                <td>
                  <b>{show(l.after)}</b>
                </td>
              </tr>
            )}
          />
        </div>
      )}
    </>
  );

  const n = summary?.changed ?? 0;
  const applicable = !!summary && n > 0 && !blocked && confirmOk(n, typed) && !runner.busy;
  return (
    <DialogFrame
      title="Autres champs"
      subtitle={selectedText(props.ids.length)}
      runner={runner}
      onClose={props.onClose}
      demo="extra-dialog"
      form={formPane}
      preview={previewPane}
      foot={
        <EditFoot
          hint="Annulable depuis le Journal"
          confirmCount={needsConfirm(n) ? n : null}
          typed={typed}
          onTyped={setTyped}
          onCancel={props.onClose}
          applyText={blocked ? "Corriger pour continuer" : summary?.label || "Appliquer"}
          applyDisabled={!applicable}
          onApply={() => summary && void runner.run(summary.planId)}
        />
      }
    />
  );
}
