// The advanced filter panel: one row per condition; it holds no state of its own.
import {
  CATALOG_FIELDS,
  EMPTY_FILTER,
  kindOf,
  newCondition,
  operatorsFor,
  type CategoryOption,
  type Condition,
  type FieldDef,
  type Filter,
} from "./filters";

export const DEFAULT_NOTE = "S'ajoute à la recherche, au filtre Actifs et à la catégorie ; enregistré avec la vue.";

export interface FilterPanelProps {
  value: Filter;
  onChange: (f: Filter) => void;
  categories: CategoryOption[];
  onClose: () => void;
  fields?: FieldDef[];
  choices?: Record<string, [string, string][]>;
  note?: string;
}

export function FilterPanel(p: FilterPanelProps) {
  const fields = p.fields ?? CATALOG_FIELDS;
  const { conditions, any } = p.value;
  const set = (i: number, c: Condition) =>
    p.onChange({ conditions: conditions.map((x, j) => (j === i ? c : x)), any });

  return (
    <section className="adv" aria-label="Filtre avancé" data-demo="adv">
      <div className="adv-head">
        <b>Filtre avancé</b>
        {conditions.length >= 2 && (
          <div className="seg-mini" role="group" aria-label="Combinaison des conditions">
            <button className={any ? "" : "on"} onClick={() => p.onChange({ conditions, any: false })}>
              Toutes (ET)
            </button>
            <button className={any ? "on" : ""} onClick={() => p.onChange({ conditions, any: true })}>
              Au moins une (OU)
            </button>
          </div>
        )}
        <span className="grow" />
        {conditions.length > 0 && (
          <button className="btn sm ghost" onClick={() => p.onChange(EMPTY_FILTER)}>
            Tout effacer
          </button>
        )}
        <button className="btn sm ghost" aria-label="Fermer le filtre avancé" onClick={p.onClose}>
          ✕
        </button>
      </div>
      {conditions.map((c, i) => {
        const kind = kindOf(c.field, fields);
        const ops = operatorsFor(c.field, fields);
        const op = ops.find((o) => o.id === c.op);
        return (
          <div className="adv-row" key={i} data-demo="adv-row" data-row={i}>
            <span className="adv-join muted">{i === 0 ? "Où" : any ? "ou" : "et"}</span>
            <select
              aria-label="Champ"
              data-demo="adv-field"
              value={c.field}
              onChange={(e) => set(i, newCondition(e.target.value, fields))}
            >
              {fields.map((f) => (
                <option key={f.id} value={f.id}>
                  {f.label}
                </option>
              ))}
            </select>
            <select
              aria-label="Opérateur"
              data-demo="adv-op"
              value={c.op}
              onChange={(e) => set(i, { ...c, op: e.target.value })}
            >
              {ops.map((o) => (
                <option key={o.id} value={o.id}>
                  {o.label}
                </option>
              ))}
            </select>
            {!op?.noValue && (
              <ValueEditor
                c={c}
                kind={kind}
                categories={p.categories}
                choices={p.choices?.[c.field] ?? []}
                onChange={(value) => set(i, { ...c, value })}
              />
            )}
            <button
              className="btn sm ghost"
              aria-label="Retirer la condition"
              onClick={() => p.onChange({ conditions: conditions.filter((_, j) => j !== i), any })}
            >
              ✕
            </button>
          </div>
        );
      })}
      <div className="adv-foot">
        <button
          className="btn sm"
          data-demo="adv-add"
          onClick={() => p.onChange({ conditions: [...conditions, newCondition(fields[0].id, fields)], any })}
        >
          + Ajouter une condition
        </button>
        <span className="muted small">{p.note ?? DEFAULT_NOTE}</span>
      </div>
    </section>
  );
}

function ValueEditor(p: {
  c: Condition;
  kind: string;
  categories: CategoryOption[];
  choices: [string, string][];
  onChange: (v: string) => void;
}) {
  const { c, kind } = p;
  if (kind === "bool")
    return (
      <select className="adv-val" data-demo="adv-value" value={c.value} onChange={(e) => p.onChange(e.target.value)}>
        <option value="true">Oui</option>
        <option value="false">Non</option>
      </select>
    );
  if (kind === "choice" || kind === "cat") {
    const list: [string, string][] = kind === "cat" ? p.categories.map((o) => [String(o.id), o.label]) : p.choices;
    return (
      <select className="adv-val" value={c.value} onChange={(e) => p.onChange(e.target.value)}>
        <option value="">Choisir…</option>
        {list.map(([v, label]) => (
          <option key={v} value={v}>
            {label}
          </option>
        ))}
      </select>
    );
  }
  const days = c.op === "lastDays";
  return (
    <input
      className="adv-val"
      aria-label="Valeur"
      data-demo="adv-value"
      type={kind === "date" && !days ? "date" : "text"}
      inputMode={kind === "num" || days ? "decimal" : undefined}
      placeholder={kind === "num" ? "0,00" : days ? "7" : "Valeur"}
      value={c.value}
      onChange={(e) => p.onChange(e.target.value)}
    />
  );
}
