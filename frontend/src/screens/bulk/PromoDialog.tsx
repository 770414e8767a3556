// "Nouvelle campagne de prix spécifiques": a specific price for each selected product,
// grouped under a campaign label, previewed as the form is filled in.
import { useEffect, useState } from "react";
import { cmd } from "../../api/commands";
import { reportError } from "../../api/errors";
import { confirmOk, DialogFrame, EditFoot, Seg } from "../../ui/DialogFrame";
import { frCount, money2, needsConfirm, percentText, plural, selectedText } from "../../ui/format";
import { Computing, keyInputs, previewKey, unreadableText, Unreadable, usePreview } from "../../ui/usePreview";
import { WindowedTable } from "../../ui/WindowedTable";
import { useBulkRunner } from "../../ui/useBulkRunner";
import { campaignStatus, nowText, type PromosOverview } from "../promos/rules";
import { DateField } from "../../ui/DateField";

export type Rounding = "cent" | "x90" | "x99";

export interface PromoOp {
  campaign: string;
  kind: "percent" | "amount";
  value: string;
  from: string;
  to: string;
  groupId: number;
  countryId: number;
  fromQuantity: number;
  rounding: Rounding | null;
  floorAtCost: boolean;
}

export interface PromoLine {
  id: number;
  reference: string;
  name: string;
  priceTtc: string;
  finalTtc: string;
  margin: string | null;
  note: string | null;
  blocked: boolean;
  /** The campaign would raise the price the shop shows now. */
  rise?: boolean;
  /** The default combination's price before and after, for a product with combinations. */
  defaultTtc?: string | null;
  defaultFinalTtc?: string | null;
}

export interface PromoAnswer {
  planId: number;
  label: string;
  selected: number;
  created: number;
  floored: number;
  overlaps: number;
  blocked: number;
  lines: PromoLine[];
  rises?: number;
  warning?: string | null;
}

const VALUE_RE = /^\d+([.,]\d+)?$/;

/** The operation as sent, or null while it cannot be previewed. */
export function promoOpToSend(form: PromoOp): PromoOp | null {
  const value = form.value.trim();
  if (form.campaign.trim() === "" || !VALUE_RE.test(value)) return null;
  return { ...form, value: value.replace(",", ".") };
}

/** What the minimum quantity field stores: the number read, at least 1. */
export function quantityOf(text: string): number {
  const n = Math.floor(Number(text));
  return text.trim() === "" || !Number.isFinite(n) || n < 1 ? 1 : n;
}

export function initialOp(now: Date = new Date()): PromoOp {
  return {
    campaign: "",
    kind: "percent",
    value: "20",
    from: now.toISOString().slice(0, 10),
    to: "",
    groupId: 0,
    countryId: 0,
    fromQuantity: 1,
    rounding: null,
    floorAtCost: true,
  };
}

/** "Créer 3 prix spécifiques". */
export function createText(n: number): string {
  return "Créer " + frCount(n) + " prix " + plural(n, "spécifique");
}

function groupsByName(o: PromosOverview | null) {
  return o ? [...o.groups].sort((a, b) => a.name.localeCompare(b.name, "fr")) : [];
}

const ROUNDINGS: [string, string][] = [
  ["", "Aucun (réduction exacte)"],
  ["cent", "Centime"],
  ["x90", "x,90"],
  ["x99", "x,99"],
];

const PROMO_HEAD = (
  <tr>
    <th>Référence</th>
    <th>Nom</th>
    <th className="num">Prix TTC</th>
    <th className="num">Soldé TTC</th>
    <th className="num">Marge</th>
    <th>Remarque</th>
  </tr>
);

function promoRow(l: PromoLine) {
  return (
    <tr key={l.id} className={l.blocked ? "off" : undefined}>
      <td className="mono">{l.reference}</td>
      <td>
        <span className="ellipsis">{l.name}</span>
      </td>
      <td className="num muted">
        <s>{money2(l.priceTtc)}</s>
        {l.defaultTtc != null && (
          <div className="small" title="déclinaison par défaut">
            <s>{money2(l.defaultTtc)}</s>
          </div>
        )}
      </td>
      <td className="num">
        <b className={l.rise ? "neg" : undefined}>{money2(l.finalTtc)}</b>
        {l.defaultFinalTtc != null && (
          <div className="small" data-demo="promo-default">
            {money2(l.defaultFinalTtc)} <span className="muted">déclinaison par défaut</span>
          </div>
        )}
      </td>
      <td className="num">{percentText(l.margin)}</td>
      <td>
        {l.note ? (
          // several notes may follow one another: the whole text on hover
          <span className={"badge " + (l.blocked ? "b-err" : "b-warn")} title={l.note}>
            {l.note}
          </span>
        ) : null}
      </td>
    </tr>
  );
}

export function PromoDialog(props: { ids: number[]; onClose: () => void; onApplied: () => void }) {
  const [form, setForm] = useState<PromoOp>(() => initialOp());
  const [typed, setTyped] = useState("");
  // Prices the campaign raises are sent only once the keeper agrees.
  const [confirmRises, setConfirmRises] = useState(false);
  const [overview, setOverview] = useState<PromosOverview | null>(null);
  const runner = useBulkRunner(props.onApplied);
  const set = (patch: Partial<PromoOp>) => setForm((f) => ({ ...f, ...patch }));

  useEffect(() => {
    let live = true;
    // A failure leaves the lists at "Tous" and the dialog silent: only the report knows of it.
    (cmd.promosOverview() as Promise<PromosOverview>).then(
      (o) => live && setOverview(o),
      (e) => reportError(e, "promosOverview"),
    );
    return () => {
      live = false;
    };
  }, []);

  const op = promoOpToSend(form);
  const key = op ? previewKey(props.ids, { op, confirmRises }) : null;
  const promoPreview = (k: string) => {
    const asked = keyInputs<{ op: PromoOp; confirmRises: boolean }>(k);
    return cmd.promoPreview(props.ids, asked.op, asked.confirmRises) as Promise<PromoAnswer>;
  };
  const preview = usePreview(key, promoPreview, 400, runner.stage === "edit", true, true);
  const p = preview.value;
  const created = p ? p.created : 0;
  const label = form.campaign.trim();
  const now = nowText();

  const formPane = (
    <div className="form-grid">
      <label className="field">
        <span className="field-label">Étiquette de campagne</span>
        <input
          autoFocus
          data-demo="promo-name"
          placeholder="Soldes été 2026"
          value={form.campaign}
          onChange={(e) => set({ campaign: e.target.value })}
        />
        <span className="hint">Permet de supprimer toute la campagne en un clic.</span>
      </label>
      <div className="field">
        <span className="field-label">Réduction</span>
        <div className="row2 tight">
          <div style={{ width: 120, flex: "none" }}>
            <Seg
              wide
              label="Type de réduction"
              demo="promo-kind"
              value={form.kind}
              onChange={(kind) => set({ kind })}
              options={[
                ["percent", "%"],
                ["amount", "€ TTC"],
              ]}
            />
          </div>
          <label className="field grow">
            <span className="sr-only">Valeur de réduction</span>
            <input
              className="mono big"
              inputMode="decimal"
              data-demo="promo-value"
              value={form.value}
              onChange={(e) => set({ value: e.target.value })}
            />
          </label>
        </div>
      </div>
      <div className="grid2 fit">
        <label className="field">
          <span className="field-label">Du</span>
          <DateField data-demo="promo-from" value={form.from} onValue={(v) => set({ from: v })} />
        </label>
        <label className="field">
          <span className="field-label">Au</span>
          <DateField data-demo="promo-to" value={form.to} onValue={(v) => set({ to: v })} />
        </label>
        <label className="field">
          <span className="field-label">Groupe clients</span>
          <select value={form.groupId} onChange={(e) => set({ groupId: Number(e.target.value) })}>
            <option value={0}>Tous</option>
            {groupsByName(overview).map((g) => (
              <option key={g.id} value={g.id}>
                {g.name}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span className="field-label">Pays</span>
          <select value={form.countryId} onChange={(e) => set({ countryId: Number(e.target.value) })}>
            <option value={0}>Tous</option>
            {overview?.countries.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span className="field-label">À partir de (qté)</span>
          <input
            type="number"
            min={1}
            value={form.fromQuantity}
            onChange={(e) => set({ fromQuantity: quantityOf(e.target.value) })}
          />
        </label>
        <label className="field">
          <span className="field-label">Arrondi TTC</span>
          <select
            data-demo="promo-rounding"
            value={form.rounding ?? ""}
            onChange={(e) => set({ rounding: e.target.value === "" ? null : (e.target.value as Rounding) })}
          >
            {ROUNDINGS.map(([v, text]) => (
              <option key={v} value={v}>
                {text}
              </option>
            ))}
          </select>
        </label>
      </div>
      <label className="check">
        <input type="checkbox" checked={form.floorAtCost} onChange={(e) => set({ floorAtCost: e.target.checked })} />
        Ne jamais passer sous le prix d'achat
      </label>
      {overview && overview.campaigns.length > 0 && (
        <div className="field">
          <span className="field-label">Campagnes existantes</span>
          <div className="camps">
            {overview.campaigns.slice(0, 4).map((c) => {
              const [status, cls] = campaignStatus(c, now);
              return (
                <button
                  key={c.label}
                  type="button"
                  className="camp"
                  title="Reprendre cette étiquette"
                  onClick={() => set({ campaign: c.label })}
                >
                  <span className={"badge " + cls}>{status}</span>
                  <b>{c.label}</b> <span className="muted">{frCount(c.count)} prix</span>
                </button>
              );
            })}
          </div>
        </div>
      )}
    </div>
  );

  const previewPane = (
    <>
      {preview.error && <div className="alert err">{preview.error}</div>}
      {label === "" && <div className="alert warn">Donnez une étiquette à la campagne pour voir l'aperçu.</div>}
      {label !== "" && !op && <Unreadable text={unreadableText(form.value, "une réduction positive", "20 ou 12,5")} />}
      <Computing on={preview.computing} />
      {p && (
        <div className={"preview-body" + (preview.matches ? "" : " stale")}>
          <div className="kpis" data-demo="promo-kpis">
            <div className="kpi">
              <div>Prix spécifiques créés</div>
              <div>{frCount(p.created)}</div>
            </div>
            <div className="kpi">
              <div>Limités au prix d'achat</div>
              <div>{frCount(p.floored)}</div>
            </div>
            <div className={"kpi" + (p.overlaps > 0 ? " warn" : "")}>
              <div>Chevauchent une autre promo</div>
              <div>{frCount(p.overlaps)}</div>
            </div>
            <div className={"kpi" + (p.blocked > 0 ? " warn" : "")}>
              <div>Non envoyés</div>
              <div>{frCount(p.blocked)}</div>
            </div>
          </div>
          {p.warning && <div className="alert warn">{p.warning}</div>}
          {(p.rises ?? 0) > 0 && (
            <div className="alert err" data-demo="promo-rises">
              <b>{frCount(p.rises ?? 0)}</b>
              {(p.rises ?? 0) > 1
                ? " prix monteraient au lieu de baisser (un prix spécifique ou une règle s'applique déjà)."
                : " prix monterait au lieu de baisser (un prix spécifique ou une règle s'applique déjà)."}
              <label className="check">
                <input
                  type="checkbox"
                  data-demo="promo-confirm-rises"
                  checked={confirmRises}
                  onChange={(e) => setConfirmRises(e.target.checked)}
                />{" "}
                Envoyer aussi ces hausses
              </label>
            </div>
          )}
          <WindowedTable className="grow" items={p.lines} head={PROMO_HEAD} row={promoRow} columns={6} />
        </div>
      )}
    </>
  );

  const applicable =
    !!p && preview.matches && !preview.running && created > 0 && confirmOk(created, typed) && !runner.busy;
  return (
    <DialogFrame
      title="Nouvelle campagne de prix spécifiques"
      subtitle={selectedText(props.ids.length) + (label !== "" ? " · " + label : "")}
      runner={runner}
      onClose={props.onClose}
      demo="promo-dialog"
      closeDemo="bulk-close"
      form={formPane}
      formClass="wide"
      preview={previewPane}
      foot={
        <EditFoot
          hint="Chemin rapide · lots de 500 · créations dédoublonnées par clé client · annulable depuis le Journal"
          confirmCount={needsConfirm(created) ? created : null}
          typed={typed}
          onTyped={setTyped}
          onCancel={props.onClose}
          applyText={createText(created)}
          applyDisabled={!applicable}
          applyDemo="promo-apply"
          onApply={() => p && void runner.run(p.planId)}
        />
      }
    />
  );
}
