// "Modifier le prix": a price change over many products, previewed as it is typed.
import { useMemo, useState } from "react";
import { cmd } from "../../api/commands";
import { idRanges } from "../../api/idRanges";
import { applyToText, confirmOk, DialogFrame, EditFoot, Seg } from "../../ui/DialogFrame";
import { frCount, money2, needsConfirm, percentText, selectedText } from "../../ui/format";
import { Computing, keyInputs, previewKey, unreadableText, Unreadable, usePreview } from "../../ui/usePreview";
import { WindowedTable } from "../../ui/WindowedTable";
import { useBulkRunner } from "../../ui/useBulkRunner";

export interface PriceOp {
  change: "percent" | "amount" | "set";
  value: string;
  base: "ht" | "ttc";
  rounding: "cent" | "x90" | "x99";
  marginFloor: string | null;
}

export interface PriceLine {
  id: number;
  reference: string;
  name: string;
  wholesalePrice: string;
  before: string;
  after: string;
  afterTtc: string;
  margin: string | null;
  alerts: string[];
  /** The default combination's new price with tax, for a product with combinations. */
  defaultAfterTtc?: string | null;
}

export interface PriceAnswer {
  planId: number;
  label: string;
  selected: number;
  changed: number;
  unchanged: number;
  blocked: number;
  belowCost: number;
  bigChange: number;
  raisedToFloor: number;
  avgChange: string;
  lines: PriceLine[];
}

export const ALERTS: Record<string, [string, string]> = {
  not_positive: ["Prix ≤ 0 (non envoyé)", "b-err"],
  below_cost: ["Sous prix d'achat", "b-err"],
  big_change: ["Écart > 50 %", "b-warn"],
  raised_to_floor: ["Relevé au plancher", "b-warn"],
};

const VALUE_RE = /^-?\d+([.,]\d+)?$/;

/** The operation as sent, or null while the value cannot be sent. */
export function priceOpToSend(form: PriceOp): PriceOp | null {
  const v = form.value.trim();
  if (!VALUE_RE.test(v)) return null;
  return { ...form, value: v.replace(",", ".") };
}

export function avgChangeText(avg: string): string {
  return (Number(avg) > 0 ? "+" : "") + percentText(avg);
}

const INITIAL: PriceOp = { change: "percent", value: "10", base: "ht", rounding: "x90", marginFloor: "25" };

const PRICE_HEAD = (
  <tr>
    <th>Référence</th>
    <th>Nom</th>
    <th className="num">Achat HT</th>
    <th className="num">Avant HT</th>
    <th className="num">Après HT</th>
    <th className="num">Après TTC</th>
    <th className="num">Marge</th>
    <th>Alerte</th>
  </tr>
);

function priceRow(l: PriceLine) {
  return (
    <tr key={l.id}>
      <td className="mono">{l.reference}</td>
      <td>
        <span className="ellipsis">{l.name}</span>
      </td>
      <td className="num muted">{money2(l.wholesalePrice)}</td>
      <td className="num muted">
        <s>{money2(l.before)}</s>
      </td>
      <td className="num">
        <b>{money2(l.after)}</b>
      </td>
      <td className="num">
        {money2(l.afterTtc)}
        {l.defaultAfterTtc != null && (
          <div className="small" data-demo="price-default">
            {money2(l.defaultAfterTtc)} <span className="muted">déclinaison par défaut</span>
          </div>
        )}
      </td>
      <td className="num">{percentText(l.margin)}</td>
      <td>
        {l.alerts.map((a) => (
          <span key={a} className={"badge " + (ALERTS[a]?.[1] ?? "b-mute")}>
            {ALERTS[a]?.[0] ?? a}
          </span>
        ))}
      </td>
    </tr>
  );
}

export function PriceDialog(props: { ids: number[]; onClose: () => void; onApplied: () => void }) {
  const [form, setForm] = useState<PriceOp>(INITIAL);
  const [typed, setTyped] = useState("");
  const [alertsOnly, setAlertsOnly] = useState(false);
  const runner = useBulkRunner(props.onApplied);
  const op = priceOpToSend(form);
  const key = op ? previewKey(props.ids, op) : null;
  // Written once per selection, not at every keystroke.
  const sentIds = useMemo(() => idRanges(props.ids), [props.ids]);
  const pricePreview = (k: string) => cmd.pricePreview(sentIds, keyInputs<PriceOp>(k)) as Promise<PriceAnswer>;
  // A value that does not read leaves no figures of an older one on screen.
  const preview = usePreview(key, pricePreview, 200, runner.stage === "edit", true);
  const p = preview.value;
  const n = p ? p.changed - p.blocked : 0;
  const alertCount = p ? p.blocked + p.belowCost + p.bigChange + p.raisedToFloor : 0;
  const set = (patch: Partial<PriceOp>) => setForm((f) => ({ ...f, ...patch }));
  const lines = p ? (alertsOnly ? p.lines.filter((l) => l.alerts.length > 0) : p.lines) : [];
  const stepOf = (i: number) => {
    const current = runner.stage === "edit" ? 0 : runner.stage === "running" ? 1 : 2;
    return "st" + (i === current ? " on" : i < current ? " done" : "");
  };

  const formPane = (
    <div className="form-grid">
      <div className="field">
        <span className="field-label">Opération</span>
        <Seg
          wide
          label="Opération"
          demo="bulk-price-change"
          value={form.change}
          onChange={(change) => set({ change })}
          options={[
            ["percent", "± %"],
            ["amount", "± €"],
            ["set", "= valeur"],
          ]}
        />
      </div>
      <div className="row2">
        <label className="field grow">
          <span className="field-label">{form.change === "set" ? "Nouveau prix" : "Valeur (négative = baisse)"}</span>
          <input
            className="mono big"
            inputMode="decimal"
            data-demo="bulk-price-value"
            value={form.value}
            onChange={(e) => set({ value: e.target.value })}
          />
        </label>
        <div className="field">
          <span className="field-label">Base</span>
          <Seg
            label="Base"
            demo="bulk-price-base"
            value={form.base}
            onChange={(base) => set({ base })}
            options={[
              ["ht", "HT"],
              ["ttc", "TTC"],
            ]}
          />
        </div>
      </div>
      <div className="field" role="radiogroup" aria-label="Arrondi" data-demo="bulk-price-rounding">
        <span className="field-label">Arrondi</span>
        {(
          [
            ["cent", "Au centime"],
            ["x90", "Terminaison x,90"],
            ["x99", "Terminaison x,99"],
          ] as const
        ).map(([k, label]) => (
          <label key={k} className={"opt" + (form.rounding === k ? " on" : "")} data-value={k}>
            <input type="radio" name="rounding" checked={form.rounding === k} onChange={() => set({ rounding: k })} />
            {label}
          </label>
        ))}
      </div>
      <div className="field" data-demo="bulk-price-floor">
        <label className="check">
          <input
            type="checkbox"
            checked={form.marginFloor !== null}
            onChange={(e) => set({ marginFloor: e.target.checked ? "25" : null })}
          />
          Plancher de marge
        </label>
        {form.marginFloor !== null && (
          <span className="check indent">
            <input
              className="small mono"
              aria-label="Taux de marque minimum"
              value={form.marginFloor}
              onChange={(e) => set({ marginFloor: e.target.value })}
            />
            <span className="muted">% de taux de marque minimum</span>
          </span>
        )}
      </div>
      <div className="note">
        <b>Chemin rapide</b> · lots de 500 · valeurs absolues + valeur attendue : un prix modifié entre-temps revient en
        conflit, rien n'est écrasé.
      </div>
    </div>
  );

  const previewPane = (
    <>
      {preview.error && <div className="alert err">{preview.error}</div>}
      <Unreadable text={op ? null : unreadableText(form.value, "un nombre", form.change === "percent" ? "10 ou -5,5" : "2 ou 12,50")} />
      <Computing on={preview.computing} />
      {p && (
        <div className={"preview-body" + (preview.matches ? "" : " stale")}>
          <div className="kpis" data-demo="bulk-price-kpis">
            <div className="kpi">
              <div>Lignes modifiées</div>
              <div>{frCount(n)}</div>
            </div>
            <div className="kpi">
              <div>Inchangées</div>
              <div>{p.unchanged.toLocaleString("fr-FR")}</div>
            </div>
            <div className="kpi">
              <div>Variation moyenne</div>
              <div>{avgChangeText(p.avgChange)}</div>
            </div>
            <div className={"kpi" + (alertCount > 0 ? " warn" : "")}>
              <div>Alertes</div>
              <div>{alertCount.toLocaleString("fr-FR")}</div>
            </div>
          </div>
          {p.blocked > 0 && (
            <div className="alert err">
              <b>{frCount(p.blocked)}</b> prix nuls ou négatifs : ces lignes ne seront pas envoyées.
            </div>
          )}
          {p.belowCost > 0 && (
            <div className="alert err">
              <b>{frCount(p.belowCost)}</b> prix sous le prix d'achat.
            </div>
          )}
          {p.raisedToFloor > 0 && (
            <div className="alert warn">
              <b>{frCount(p.raisedToFloor)}</b> prix relevés au plancher de marge.
            </div>
          )}
          {p.bigChange > 0 && (
            <div className="alert warn">
              <b>{frCount(p.bigChange)}</b> écarts de plus de 50 %.
            </div>
          )}
          <div className="card-head">
            <b>Avant / après</b>
            <label className="check">
              <input type="checkbox" checked={alertsOnly} onChange={(e) => setAlertsOnly(e.target.checked)} />
              Avec alerte seulement
            </label>
          </div>
          <WindowedTable
            className="grow"
            demo="bulk-price-preview"
            items={lines}
            head={PRICE_HEAD}
            row={priceRow}
            columns={8}
            after={
              p.lines.length < p.changed && (
                <p className="center muted small">
                  {frCount(p.lines.length)} {p.lines.length > 1 ? "premières lignes affichées" : "première ligne affichée"} sur{" "}
                  {frCount(p.changed)}.
                </p>
              )
            }
          />
        </div>
      )}
    </>
  );

  const applicable = !!p && preview.matches && n > 0 && confirmOk(n, typed) && !runner.busy;
  return (
    <DialogFrame
      title="Modifier le prix"
      subtitle={selectedText(props.ids.length)}
      runner={runner}
      onClose={props.onClose}
      demo="bulk-price-dialog"
      closeDemo="bulk-close"
      headExtra={
        <div className="stepper mini">
          <span className={stepOf(0)}>
            <i>1</i>Opération et aperçu{runner.stage !== "edit" && " ✓"}
          </span>
          <span className={stepOf(1)}>
            <i>2</i>Exécution{runner.stage === "done" && " ✓"}
          </span>
          <span className={stepOf(2)}>
            <i>3</i>Résultat
          </span>
        </div>
      }
      form={formPane}
      preview={previewPane}
      foot={
        <EditFoot
          hint="Annulable depuis le Journal · les lignes modifiées entre-temps reviendront en conflit"
          confirmCount={needsConfirm(n) ? n : null}
          typed={typed}
          onTyped={setTyped}
          onCancel={props.onClose}
          applyText={p ? applyToText(n) : "Appliquer"}
          applyDisabled={!applicable}
          onApply={() => p && void runner.run(p.planId)}
        />
      }
    />
  );
}
