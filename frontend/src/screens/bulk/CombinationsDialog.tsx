// "Déclinaisons · {product}": the missing combinations of one product, generated from
// the chosen attribute values, edited as rows, then created.
import { useEffect, useId, useMemo, useState } from "react";
import { cmd } from "../../api/commands";
import { useAction } from "../../api/useAction";
import { DialogFrame, EditFoot } from "../../ui/DialogFrame";
import { frCount, plural } from "../../ui/format";
import { Computing, usePreview } from "../../ui/usePreview";
import { useBulkRunner } from "../../ui/useBulkRunner";
import type { PlanAnswer } from "./types";
import {
  amount,
  autoTemplate,
  comboCount,
  isWhole,
  valueIndex,
  valuesLabel,
  ValueChip,
  type CombinationsInfo,
  type Draft,
} from "./combos";

interface GenerateInputs {
  values: number[];
  template: string;
  quantity: number;
  eanPrefix: string | null;
}

/** A proposed combination as edited: its stock as typed. */
interface DraftRow extends Draft {
  quantityText: string;
}

const digitsOnly = (text: string) => text.replace(/\D/g, "");

/** What the drafts' stock input keeps: an optional minus sign followed by digits. */
const STOCK_TYPING = /^-?\d*$/;

function toSend(rows: DraftRow[]): Draft[] {
  return rows.map(({ quantityText, ...d }) => ({ ...d, quantity: isWhole(quantityText) ? Number(quantityText) : 0 }));
}

export function CombinationsDialog(props: { productId: number; onClose: () => void; onApplied: () => void }) {
  const runner = useBulkRunner(props.onApplied);
  const editing = runner.stage === "edit";
  const [info, setInfo] = useState<CombinationsInfo | null>(null);
  const reader = useAction(cmd.combinationsInfo);
  const [chosen, setChosen] = useState<number[]>([]);
  const [template, setTemplate] = useState<string | null>(null);
  const [stock, setStock] = useState("0");
  const [withEan, setWithEan] = useState(false);
  const [prefix, setPrefix] = useState("");
  const [drafts, setDrafts] = useState<DraftRow[]>([]);
  const radios = useId();

  useEffect(() => {
    reader.run(props.productId).then((i) => i && setInfo(i as CombinationsInfo));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.productId]);

  const groups = useMemo(() => (info?.groups ?? []).filter((g) => g.values.length > 0), [info]);
  const index = useMemo(() => valueIndex(info?.groups ?? []), [info]);
  const used = useMemo(() => new Set(info?.combinations.flatMap((c) => c.attributeIds)), [info]);
  const shownTemplate = template ?? autoTemplate(groups, chosen);
  const stockText = stock.trim();

  const inputs: GenerateInputs | null =
    info && chosen.length > 0 && isWhole(stockText)
      ? {
          values: chosen,
          template: shownTemplate,
          quantity: Number(stockText),
          eanPrefix: withEan && prefix !== "" ? prefix : null,
        }
      : null;
  const generate = (k: string) => {
    const i = JSON.parse(k) as GenerateInputs;
    return cmd.combinationsGenerate(props.productId, i.values, i.template, i.quantity, i.eanPrefix) as Promise<Draft[]>;
  };
  const generated = usePreview(inputs && JSON.stringify(inputs), generate, 300, !!info && editing, true);
  // Each answer replaces the rows, edits made before included.
  useEffect(() => {
    setDrafts((generated.value ?? []).map((d) => ({ ...d, quantityText: String(d.quantity) })));
  }, [generated.value]);

  const planner = useAction((drafts: Draft[]) => cmd.combinationsPlan(props.productId, drafts) as Promise<PlanAnswer>);
  const create = async () => {
    const plan = await planner.run(toSend(drafts));
    if (plan) await runner.run(plan.planId);
  };

  const toggle = (id: number) => setChosen((c) => (c.includes(id) ? c.filter((x) => x !== id) : [...c, id]));
  const edit = (i: number, patch: Partial<DraftRow>) =>
    setDrafts((rows) => rows.map((r, k) => (k === i ? { ...r, ...patch } : r)));
  /** One editable text of a draft; `keep` gives what is kept of a typed text (null: nothing). */
  const cellInput = (
    i: number,
    d: DraftRow,
    field: "reference" | "priceImpact" | "quantityText" | "ean13",
    label: string,
    style: string,
    keep: (typed: string) => string | null = (v) => v,
  ) => (
    <input
      className={"cell " + style}
      aria-label={label + " " + d.label}
      value={d[field]}
      onChange={(e) => {
        const v = keep(e.target.value);
        if (v !== null) edit(i, { [field]: v });
      }}
    />
  );
  const makeDefault = (i: number) => setDrafts((rows) => rows.map((r, k) => ({ ...r, default: k === i })));
  const count = comboCount(groups, chosen);
  const draftDefault = drafts.some((d) => d.default);

  const formPane = (
    <div className="form-grid">
      {groups.map((g) => (
        <fieldset key={g.id} className="attr">
          <legend className="field-label">{g.name}</legend>
          <div className="chips">
            {g.values.map((v) => (
              <ValueChip
                key={v.id}
                value={v}
                isColor={g.isColor}
                on={chosen.includes(v.id)}
                have={used.has(v.id)}
                onToggle={() => toggle(v.id)}
              />
            ))}
          </div>
        </fieldset>
      ))}
      <div className="combo-count" data-demo="combo-count">
        <span className="mono">{count.text}</span>
        <span>{plural(count.total, "combinaison")}</span>
        {count.total > 0 && (
          <span className="badge b-ok">
            {frCount(drafts.length)} {plural(drafts.length, "nouvelle")}
          </span>
        )}
      </div>
      <label className="field">
        <span className="field-label">Modèle de référence</span>
        <input className="mono" value={shownTemplate} onChange={(e) => setTemplate(e.target.value)} />
        <span className="hint muted">
          {"→ " + (drafts.length > 0 ? drafts[0].reference : "{ref} et {Nom du groupe}")}
        </span>
      </label>
      <label className="field">
        <span className="field-label">Stock initial</span>
        <input className="mono" value={stock} onChange={(e) => setStock(e.target.value)} />
      </label>
      <label className="check">
        <input type="checkbox" checked={withEan} onChange={(e) => setWithEan(e.target.checked)} />
        Générer les EAN13
      </label>
      {withEan && (
        <label className="field">
          <span className="field-label">Préfixe (7 à 11 chiffres)</span>
          <input
            className="mono"
            placeholder="376012345"
            value={prefix}
            onChange={(e) => setPrefix(digitsOnly(e.target.value))}
          />
        </label>
      )}
      <div className="note">
        <b>Chemin complet</b> · créations dédoublonnées par clé client · annulable depuis le Journal
      </div>
    </div>
  );

  const error = reader.error ?? generated.error ?? planner.error;
  const previewPane = (
    <>
      {error && <div className="alert err">{error}</div>}
      <div className="card-head">
        <b>Déclinaisons après génération</b>
        <span className="muted small">Les cellules restent éditables avant de créer</span>
      </div>
      <Computing on={generated.computing} />
      <div className="table-scroll grow">
        <table className="t drafts" data-demo="combo-drafts">
          <thead>
            <tr>
              <th>Référence</th>
              <th>Attributs</th>
              <th className="num">Impact HT</th>
              <th className="num">Stock</th>
              <th>EAN13</th>
              <th>Défaut</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {info?.combinations.map((c) => (
              <tr key={"c" + c.id} className="off">
                <td className="mono">{c.reference}</td>
                <td>{valuesLabel(index, c.attributeIds, true)}</td>
                <td className="num">{amount(c.priceImpact)}</td>
                <td className="num">{c.quantity}</td>
                <td className="mono">{c.ean13}</td>
                <td>
                  {c.default && (
                    <input type="radio" aria-label="Défaut actuel" disabled checked={!draftDefault} readOnly />
                  )}
                </td>
                <td />
              </tr>
            ))}
            {drafts.map((d, i) => (
              <tr key={d.attributeIds.join("-")} className="new">
                <td>{cellInput(i, d, "reference", "Référence", "mono")}</td>
                <td>{d.label}</td>
                <td>{cellInput(i, d, "priceImpact", "Impact HT", "num")}</td>
                <td>{cellInput(i, d, "quantityText", "Stock", "num", (v) => (STOCK_TYPING.test(v) ? v : null))}</td>
                <td>{cellInput(i, d, "ean13", "EAN13", "mono", (v) => digitsOnly(v).slice(0, 13))}</td>
                <td>
                  <input
                    type="radio"
                    name={radios}
                    aria-label="Déclinaison par défaut"
                    checked={d.default}
                    onChange={() => makeDefault(i)}
                  />
                </td>
                <td>
                  <button
                    type="button"
                    className="btn ghost sm"
                    aria-label="Retirer"
                    onClick={() => setDrafts((rows) => rows.filter((_, k) => k !== i))}
                  >
                    ✕
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </>
  );

  const n = drafts.length;
  const busy = generated.computing || generated.running || planner.running || runner.busy;
  return (
    <DialogFrame
      title={"Déclinaisons · " + (info?.name ?? "…")}
      subtitle={info ? info.reference || "#" + props.productId : "…"}
      runner={runner}
      onClose={props.onClose}
      size="wide"
      demo="combinations-dialog"
      form={formPane}
      formClass="wide"
      preview={previewPane}
      foot={
        <EditFoot
          hint="Les déclinaisons existantes ne sont pas modifiées"
          onCancel={props.onClose}
          applyText={"Créer " + frCount(n) + " " + plural(n, "déclinaison")}
          applyDisabled={n === 0 || busy}
          onApply={() => void create()}
        />
      }
    />
  );
}
