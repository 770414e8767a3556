// Prix & promos: the campaigns of specific prices on a calendar and in a table, the
// prices of the chosen one, and the whole-campaign changes (dates, copy, deletion);
// the promo codes in the second tab.
import { useEffect, useId, useRef, useState } from "react";
import { useModal } from "../../ui/useEscape";
import { cmd } from "../../api/commands";
import { useAction } from "../../api/useAction";
import { DialogFrame, EditFoot } from "../../ui/DialogFrame";
import { frCount, money2 } from "../../ui/format";
import { useBulkRunner } from "../../ui/useBulkRunner";
import { usePreview } from "../../ui/usePreview";
import { useQueuedLoad } from "../orders/useSalesData";
import { WindowedTable } from "../../ui/WindowedTable";
import { CodesTab } from "./CodesTab";
import {
  calendarBar,
  catalogRules,
  narrowPrices,
  priceChangeText,
  priceScope,
  calendarScale,
  campaignScope,
  campaignStatus,
  finalTtc,
  initialPeriod,
  nowText,
  periodText,
  position,
  reductionText,
  scopeText,
  type Campaign,
  type CampaignPrice,
  type PeriodMode,
  type PromosOverview,
} from "./rules";
import { DateField } from "../../ui/DateField";

type Tab = "campaigns" | "codes";

export function PromosScreen(props: { profileId: string; onNewCampaign: () => void }) {
  const [tab, setTab] = useState<Tab>("campaigns");
  const tabs: [Tab, string][] = [
    ["campaigns", "Campagnes (prix spécifiques)"],
    ["codes", "Codes promo"],
  ];
  return (
    <div className="promos">
      <div className="seg-mini promos-tabs" role="tablist" aria-label="Prix et promos">
        {tabs.map(([k, label]) => (
          <button key={k} role="tab" aria-selected={tab === k} className={tab === k ? "on" : ""} onClick={() => setTab(k)}>
            {label}
          </button>
        ))}
      </div>
      {tab === "campaigns" ? (
        <CampaignsTab onNewCampaign={props.onNewCampaign} />
      ) : (
        <CodesTab profileId={props.profileId} />
      )}
    </div>
  );
}

export type PlanKind = "delete" | "dates" | "copy";

const CONFIRM: Record<PlanKind, { what: string; body: string; button: string }> = {
  delete: {
    what: "prix spécifiques supprimés",
    body: "Les prix spécifiques de cette campagne seront supprimés de la boutique. Les autres prix spécifiques ne sont pas touchés.",
    button: "Supprimer {count} prix",
  },
  dates: {
    what: "prix spécifiques à redater",
    body: "Chaque prix de la campagne prend la nouvelle période. Un prix modifié entre-temps dans PrestaShop est signalé et laissé tel quel.",
    button: "Modifier {count} prix",
  },
  copy: {
    what: "prix spécifiques créés",
    body: "Mêmes produits, mêmes réductions, sous une nouvelle étiquette et sur la nouvelle période. La campagne d'origine n'est pas touchée.",
    button: "Créer {count} prix",
  },
};

interface PlanSummary {
  planId: number;
  label: string;
  lines: number;
}

const PRICES_SHOWN = 2000;

const readOverview = () => cmd.promosOverview() as Promise<PromosOverview>;
const readPrices = (label: string) => cmd.campaignPrices(label) as Promise<CampaignPrice[]>;
const deletePreview = (label: string) => cmd.campaignDeletePreview(label) as Promise<PlanSummary>;

function CampaignsTab({ onNewCampaign }: { onNewCampaign: () => void }) {
  const [overview, setOverview] = useState<PromosOverview | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [period, setPeriod] = useState<{ mode: PeriodMode; campaign: Campaign } | null>(null);
  const [pending, setPending] = useState<{ plan: PlanSummary; kind: PlanKind } | null>(null);
  const lister = useAction(readOverview);
  const deleter = useAction(deletePreview);
  // The prices of the chosen campaign only: a later choice wins over a late answer.
  const prices = usePreview(chosen, readPrices, 0, true, true, true);
  const shown = prices.matches ? prices.value : null;

  // A reload asked while one runs (after a change) is made again once it ends: the answer
  // of a read started before the change must not be the last one shown.
  const reload = useQueuedLoad(async () => {
    const o = await lister.run();
    if (o) setOverview(o);
  });
  useEffect(() => {
    void reload();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const askDelete = async (label: string) => {
    const plan = await deleter.run(label);
    if (plan) setPending({ plan, kind: "delete" });
  };
  const closeConfirm = () => {
    setPending(null);
    setChosen(null);
    void reload();
  };

  const campaigns = overview?.campaigns ?? [];
  return (
    <>
      <div className="promos-head">
        <h2>Campagnes</h2>
        <span className="grow" />
        <button className="btn" disabled={lister.running} onClick={() => void reload()}>
          Actualiser
        </button>
        <button
          className="btn pri"
          title="Sélectionnez des produits dans le Catalogue, puis clic droit › Modifier en masse"
          onClick={onNewCampaign}
        >
          + Nouvelle campagne
        </button>
      </div>
      {lister.error && <div className="alert err">{lister.error}</div>}
      {overview && campaigns.length === 0 && (
        <div className="empty">
          <b>Aucune campagne</b>
          <span className="muted">
            Sélectionnez des produits dans le Catalogue, puis clic droit › Modifier en masse › Campagne de prix
            spécifiques.
          </span>
        </div>
      )}
      {overview && campaigns.length > 0 && (
        <>
          <Calendar campaigns={campaigns} />
          <div className="table-scroll">
            <table className="t">
              <thead>
                <tr>
                  <th>Étiquette</th>
                  <th>Période</th>
                  <th className="num">Prix</th>
                  <th>Statut</th>
                  <th>Portée</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {campaigns.map((c) => (
                  <CampaignRow
                    key={c.label}
                    c={c}
                    overview={overview}
                    chosen={chosen === c.label}
                    deleting={deleter.running}
                    onChoose={() => setChosen(c.label)}
                    onPeriod={(mode) => setPeriod({ mode, campaign: c })}
                    onDelete={() => void askDelete(c.label)}
                  />
                ))}
              </tbody>
            </table>
          </div>
          {deleter.error && <div className="alert err">{deleter.error}</div>}
        </>
      )}
      {overview && <ShopRules overview={overview} />}
      {chosen !== null && overview && (
        <>
          <div className="promos-head">
            <b>{chosen}</b>
            <span className="muted">
              {shown ? "· " + frCount(shown.length) + " prix spécifiques" : prices.error ? "" : "chargement…"}
            </span>
          </div>
          {prices.error && <div className="alert err">{prices.error}</div>}
          {shown && <PricesTable prices={shown} overview={overview} />}
        </>
      )}
      {period && (
        <PeriodDialog
          mode={period.mode}
          campaign={period.campaign}
          onClose={() => setPeriod(null)}
          onPlan={(plan) => {
            setPeriod(null);
            setPending({ plan, kind: period.mode });
          }}
        />
      )}
      {pending && <ConfirmDialog plan={pending.plan} kind={pending.kind} onClose={closeConfirm} />}
    </>
  );
}

function Calendar({ campaigns }: { campaigns: Campaign[] }) {
  const now = Date.now();
  const scale = calendarScale(campaigns, now);
  const today = position(scale, now);
  const nowUtc = nowText();
  return (
    <section className="card timeline" aria-label="Calendrier des campagnes">
      {campaigns.map((c) => {
        const bar = calendarBar(scale, c);
        const text = periodText(c.from, c.to);
        return (
          <div key={c.label} className="tl-row">
            <span className="ellipsis" title={c.label}>
              {c.label}
            </span>
            <div className="tl">
              <div
                className={"tl-bar " + campaignStatus(c, nowUtc)[1]}
                style={{ left: bar.left + "%", width: bar.width + "%" }}
                title={text}
              >
                {bar.text === "inside" && text}
              </div>
              {bar.text === "left" && (
                <span className="tl-out" style={{ right: 100 - bar.at + "%" }}>
                  {text}
                </span>
              )}
              {bar.text === "right" && (
                <span className="tl-out" style={{ left: bar.at + "%" }}>
                  {text}
                </span>
              )}
              <i className="tl-today" style={{ left: today + "%" }} />
            </div>
          </div>
        );
      })}
    </section>
  );
}

function CampaignRow(props: {
  c: Campaign;
  overview: PromosOverview;
  chosen: boolean;
  deleting: boolean;
  onChoose: () => void;
  onPeriod: (mode: PeriodMode) => void;
  onDelete: () => void;
}) {
  const { c } = props;
  const [status, cls] = campaignStatus(c, nowText());
  return (
    <tr className={props.chosen ? "sel" : undefined}>
      <td>
        <button className="linkish" aria-current={props.chosen || undefined} onClick={props.onChoose}>
          {c.label}
        </button>
      </td>
      <td className="mono muted">{periodText(c.from, c.to)}</td>
      <td className="num">{frCount(c.count)}</td>
      <td>
        <span className={"badge " + cls}>{status}</span>
      </td>
      <td className="muted">{campaignScope(c, props.overview)}</td>
      <td className="nowrap">
        <button className="btn sm" onClick={() => props.onPeriod("dates")}>
          Dates
        </button>{" "}
        <button className="btn sm" onClick={() => props.onPeriod("copy")}>
          Dupliquer
        </button>{" "}
        <button className="btn sm danger" disabled={props.deleting} onClick={props.onDelete}>
          Supprimer la campagne
        </button>
      </td>
    </tr>
  );
}

const PRICES_HEAD = (
  <tr>
    <th>Référence</th>
    <th>Produit</th>
    <th>Groupe</th>
    <th>Pays</th>
    <th className="num">Qté min</th>
    <th className="num">Réduction</th>
    <th className="num">Prix TTC</th>
    <th className="num">Final TTC</th>
    <th>Dates</th>
  </tr>
);

// The catalogue rules' prices and the ones for someone in particular, made in the shop's back
// office: shown for what they are, never changed from here.
function ShopRules({ overview }: { overview: PromosOverview }) {
  const prices = overview.prices ?? [];
  const rules = catalogRules(prices);
  const narrow = narrowPrices(prices);
  if (rules.length === 0 && narrow.length === 0) return null;
  return (
    <div className="table-scroll" data-demo="shop-rules">
      <table className="t">
        <thead>
          <tr>
            <th>Prix de la boutique hors campagne</th>
            <th>Portée</th>
            <th className="num">Prix</th>
            <th className="num">Réduction</th>
            <th>Période</th>
          </tr>
        </thead>
        <tbody>
          {rules.map((r) => (
            <tr key={"r" + r.ruleId}>
              <td>
                Règle « {r.name} » <span className="badge b-mute">lecture seule</span>
              </td>
              <td className="muted">règle de prix catalogue</td>
              <td className="num">{frCount(r.count)}</td>
              <td className="num">{r.reduction}</td>
              <td className="mono muted">{r.period}</td>
            </tr>
          ))}
          {narrow.slice(0, 200).map((p) => (
            <tr key={"p" + p.id}>
              <td>
                Produit #{p.productId} · prix spécifique #{p.id}
              </td>
              <td>{priceScope(p, overview)}</td>
              <td className="num">1</td>
              <td className="num">{priceChangeText(p)}</td>
              <td className="mono muted">{periodText(p.from, p.to)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function PricesTable({ prices, overview }: { prices: CampaignPrice[]; overview: PromosOverview }) {
  const items = prices.length > PRICES_SHOWN ? prices.slice(0, PRICES_SHOWN) : prices;
  return (
    <WindowedTable
      className="prices"
      demo="campaign-prices"
      items={items}
      head={PRICES_HEAD}
      columns={9}
      row={(p) => (
        <tr key={p.id}>
          <td className="mono">{p.reference}</td>
          <td>
            <span className="ellipsis">{p.name}</span>
          </td>
          <td>{scopeText([p.groupId], overview.groups, "Tous")}</td>
          <td>{scopeText([p.countryId], overview.countries, "Tous")}</td>
          <td className="num">{p.fromQuantity}</td>
          <td className="num">{reductionText(p)}</td>
          <td className="num muted">{p.priceTtc === "" ? "" : <s>{money2(p.priceTtc)}</s>}</td>
          <td className="num">
            <b>{finalTtc(p)}</b>
          </td>
          <td className="mono muted">{periodText(p.from, p.to)}</td>
        </tr>
      )}
    />
  );
}

function askPeriod(mode: PeriodMode, label: string, newLabel: string, from: string, to: string) {
  const answer = mode === "dates" ? cmd.campaignDatesPreview(label, from, to) : cmd.campaignDuplicatePreview(label, newLabel, from, to);
  return answer as Promise<PlanSummary>;
}

export function PeriodDialog(props: {
  mode: PeriodMode;
  campaign: Campaign;
  onClose: () => void;
  onPlan: (plan: PlanSummary) => void;
}) {
  const { mode, campaign: c } = props;
  const [dates, setDates] = useState(() => initialPeriod(c, mode));
  const [newLabel, setNewLabel] = useState(c.label + " (copie)");
  const asker = useAction(askPeriod);
  const titleId = useId();
  const copying = mode === "copy";
  const box = useRef<HTMLElement>(null);
  useModal(box, props.onClose, !asker.running);

  const preview = async () => {
    const plan = await asker.run(mode, c.label, newLabel, dates.from, dates.to);
    if (plan) props.onPlan(plan);
  };
  return (
    <div className="veil">
      <section ref={box} tabIndex={-1} className="dlg small" role="dialog" aria-modal="true" aria-labelledby={titleId} data-demo="campaign-period">
        <header className="dlg-head">
          <div className="grow">
            <h2 id={titleId}>{copying ? "Dupliquer la campagne" : "Modifier les dates"}</h2>
            <div className="muted">
              « {c.label} » · {frCount(c.count)} prix · {periodText(c.from, c.to)}
            </div>
          </div>
          <button className="btn ghost" aria-label="Fermer" onClick={props.onClose}>
            ✕
          </button>
        </header>
        <div className="dlg-body">
          <div className="dlg-preview form-grid">
            {copying && (
              <label className="field">
                <span className="field-label">Étiquette de la copie</span>
                <input value={newLabel} onChange={(e) => setNewLabel(e.target.value)} />
              </label>
            )}
            <div className="grid2 fit">
              <label className="field">
                <span className="field-label">Début</span>
                <DateField value={dates.from} onValue={(v) => setDates((d) => ({ ...d, from: v }))} />
              </label>
              <label className="field">
                <span className="field-label">Fin</span>
                <DateField value={dates.to} onValue={(v) => setDates((d) => ({ ...d, to: v }))} />
              </label>
            </div>
            <span className="hint">Dates vides : sans limite. Début à 00:00, fin à 23:59.</span>
            {asker.error && <div className="alert err">{asker.error}</div>}
          </div>
        </div>
        <footer className="dlg-foot">
          <span className="grow" />
          <button className="btn" onClick={props.onClose}>
            Annuler
          </button>
          <button
            className="btn pri"
            disabled={asker.running || (copying && newLabel.trim() === "")}
            onClick={() => void preview()}
          >
            Aperçu
          </button>
        </footer>
      </section>
    </div>
  );
}

export function ConfirmDialog(props: { plan: PlanSummary; kind: PlanKind; onClose: () => void }) {
  const { plan, kind } = props;
  const runner = useBulkRunner(noop);
  const texts = CONFIRM[kind];
  return (
    <DialogFrame
      title={plan.label}
      subtitle={frCount(plan.lines) + " " + texts.what + " · annulable depuis le Journal"}
      size="small"
      runner={runner}
      onClose={props.onClose}
      demo="campaign-confirm"
      form={null}
      preview={<p>{texts.body}</p>}
      foot={
        <EditFoot
          hint=""
          onCancel={props.onClose}
          applyText={texts.button.replace("{count}", frCount(plan.lines))}
          applyDisabled={runner.busy || plan.lines === 0}
          danger={kind === "delete"}
          onApply={() => void runner.run(plan.planId)}
        />
      }
    />
  );
}

const noop = () => {};
