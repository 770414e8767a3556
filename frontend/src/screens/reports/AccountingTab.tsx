// The accounting export: a period, the journals the native side derives from the
// shop's documents, checked on screen, and their files in one of five layouts.
import { SavedFile } from "../../ui/SavedFile";
import { useEffect, useState } from "react";
import { cmd } from "../../api/commands";
import { useAction } from "../../api/useAction";
import { frCount, money2, percentText } from "../../ui/format";
import { Computing, usePreview } from "../../ui/usePreview";
import { Figure, PeriodFields } from "./SalesTab";
import { ACCOUNTING_PRESETS, entryAmount, entryDate, periodOf, roundedText, samePeriod, type Period } from "./rules";

export interface RateAccount {
  rate: string;
  account: string;
}

export interface MethodAccount {
  contains: string;
  account: string;
}

export interface Settings {
  salesJournal: string;
  paymentsJournal: string;
  customerAccount: string;
  customerAux: boolean;
  salesAccount: string;
  salesByRate: RateAccount[];
  euAccount: string;
  exportAccount: string;
  shippingAccount: string;
  wrappingAccount: string;
  discountAccount: string;
  vatAccount: string;
  vatByRate: RateAccount[];
  paymentAccount: string;
  paymentAccounts: MethodAccount[];
  roundingLoss: string;
  roundingGain: string;
  siren: string;
}

interface Entry {
  journal: string;
  date: string;
  piece: string;
  account: string;
  accountLabel: string;
  aux: string;
  auxLabel: string;
  label: string;
  debit: string;
  credit: string;
}

interface JournalSummary {
  entries: Entry[];
  pieces: number;
  byRate: { rate: string; base: string; tax: string }[];
  totalDebit: string;
  totalCredit: string;
  rounded: number;
  anomalies: string[];
}

interface AccountingPreview {
  invoices: number;
  slips: number;
  payments: number;
  sales: JournalSummary;
  bank: JournalSummary;
}

type Layout = "fec" | "csv" | "sage" | "ebp" | "pennylane";
type What = "sales" | "payments" | "documents";
type TextMember = Exclude<keyof Settings, "customerAux" | "salesByRate" | "vatByRate" | "paymentAccounts">;

const LAYOUTS: [Layout, string, string][] = [
  ["fec", "FEC", "Fichier des écritures comptables (administration fiscale, tous logiciels)"],
  ["csv", "CSV générique", "Point-virgule, décimale virgule"],
  ["sage", "Sage", "Import paramétrable Sage 100 (dates JJMMAA)"],
  ["ebp", "EBP", "Import d'écritures EBP"],
  ["pennylane", "Pennylane", "Fichier d'import Pennylane"],
];

const TEXT_MEMBERS: [TextMember, string][] = [
  ["salesJournal", "Journal des ventes"],
  ["paymentsJournal", "Journal des encaissements"],
  ["customerAccount", "Clients (collectif)"],
  ["salesAccount", "Ventes (autres taux)"],
  ["euAccount", "Ventes UE à 0 %"],
  ["exportAccount", "Ventes export à 0 %"],
  ["shippingAccount", "Port facturé"],
  ["wrappingAccount", "Emballage cadeau"],
  ["discountAccount", "Remises accordées"],
  ["vatAccount", "TVA collectée (autres taux)"],
  ["paymentAccount", "Encaissements (autres moyens)"],
  ["roundingLoss", "Écart d'arrondi (charge)"],
  ["roundingGain", "Écart d'arrondi (produit)"],
  ["siren", "SIREN (nom du FEC)"],
];

interface Inputs {
  from: string;
  to: string;
  settings: Settings;
}

const askPreview = (key: string) => {
  const { from, to, settings } = JSON.parse(key) as Inputs;
  return cmd.accountingPreview(from, to, settings) as Promise<AccountingPreview>;
};
const save = (settings: Settings) => cmd.accountingSettingsSave(settings);
const exportFile = (from: string, to: string, settings: Settings, format: Layout, what: What) =>
  cmd.accountingExport(from, to, settings, format, what) as Promise<string>;

export function AccountingTab() {
  const [period, setPeriod] = useState<Period>(() => periodOf("lastMonth"));
  const [layout, setLayout] = useState<Layout>("fec");
  const [settings, setSettings] = useState<Settings | null>(null);
  const [showPlan, setShowPlan] = useState(false);
  const [view, setView] = useState<"sales" | "bank">("sales");
  const [path, setPath] = useState<string | null>(null);
  const saver = useAction(save);
  const exporter = useAction(exportFile);

  useEffect(() => {
    // A failed load leaves the tab without settings; the page's handler of unhandled failures reports it.
    void (cmd.accountingSettings() as Promise<Settings>).then(setSettings);
  }, []);

  const key = settings && period.from && period.to ? JSON.stringify({ from: period.from, to: period.to, settings }) : null;
  // Only the preview of the period and settings on screen is shown; a date set again is asked again.
  const preview = usePreview(key, askPreview, 300, settings !== null, true);
  const p = preview.matches ? preview.value : null;
  const now = new Date();
  const edit = (change: Partial<Settings>) => setSettings((s) => (s ? { ...s, ...change } : s));

  const runExport = async (what: What) => {
    if (!settings) return;
    setPath(null);
    const written = await exporter.run(period.from, period.to, settings, layout, what);
    if (written !== undefined) setPath(written);
  };
  const hasDocuments = !!p && p.invoices + p.slips > 0;
  const shown = p ? p[view] : null;

  return (
    <div className="compta">
      <div className="card compta-top">
        <div className="row2 tight wrap">
          <span className="lbl">Période</span>
          {ACCOUNTING_PRESETS.map(([k, label]) => (
            <button
              key={k}
              className={"btn sm" + (samePeriod(period, periodOf(k, now)) ? " pri" : "")}
              onClick={() => setPeriod(periodOf(k))}
            >
              {label}
            </button>
          ))}
          <PeriodFields period={period} set={setPeriod} />
          <span className="grow" />
          <button className="btn sm" onClick={() => setShowPlan(!showPlan)}>
            {showPlan ? "Masquer" : "Plan de comptes"}
          </button>
        </div>
        <div className="row2 tight wrap">
          <span className="lbl">Format</span>
          {LAYOUTS.map(([k, label, description]) => (
            <button
              key={k}
              className={"btn sm" + (layout === k ? " pri" : "")}
              data-demo="accounting-format"
              data-value={k}
              title={description}
              onClick={() => setLayout(k)}
            >
              {label}
            </button>
          ))}
          <span className="muted">{LAYOUTS.find(([k]) => k === layout)![2]}</span>
        </div>
      </div>

      {showPlan && settings && (
        <Plan settings={settings} edit={edit} saving={saver.running} error={saver.error} onSave={() => void saver.run(settings)} />
      )}

      {preview.error && <div className="alert err">{preview.error}</div>}
      <Computing on={preview.computing && !preview.error} />
      {p && shown && (
        <>
          <div className="kpis four">
            <Figure title="Factures" value={frCount(p.invoices)} />
            <Figure title="Avoirs" value={frCount(p.slips)} />
            <Figure title="Règlements" value={frCount(p.payments)} />
            {Number(shown.totalDebit) === Number(shown.totalCredit) ? (
              <Figure title={view === "sales" ? "Journal des ventes" : "Encaissements"} value="Équilibré" cls="ok" />
            ) : (
              <Figure title={view === "sales" ? "Journal des ventes" : "Encaissements"} value="Déséquilibré" cls="err" />
            )}
          </div>
          {p.sales.anomalies.length > 0 && (
            <div className="alert warn">
              <b>À vérifier</b>
              <ul>
                {p.sales.anomalies.map((a, i) => (
                  <li key={i}>{a}</li>
                ))}
              </ul>
            </div>
          )}
          {roundedText(p.sales.rounded) && <div className="alert">{roundedText(p.sales.rounded)}</div>}
          <div className="compta-body">
            <div className="compta-rates">
              <div className="card">
                <b>Ventilation (factures − avoirs)</b>
                <table className="t">
                  <thead>
                    <tr>
                      <th>Taux</th>
                      <th className="num">Base HT</th>
                      <th className="num">TVA</th>
                    </tr>
                  </thead>
                  <tbody>
                    {p.sales.byRate.map((r) => (
                      <tr key={r.rate}>
                        <td>{percentText(r.rate)}</td>
                        <td className="num">{money2(r.base)}</td>
                        <td className="num">{money2(r.tax)}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
                <b>Exporter</b>
                <button
                  className="btn pri"
                  data-demo="accounting-export"
                  disabled={exporter.running || !hasDocuments}
                  onClick={() => void runExport("sales")}
                >
                  Journal des ventes
                </button>
                <button className="btn" disabled={exporter.running || p.payments === 0} onClick={() => void runExport("payments")}>
                  Journal des encaissements
                </button>
                <button className="btn" disabled={exporter.running || !hasDocuments} onClick={() => void runExport("documents")}>
                  État des factures et avoirs (CSV)
                </button>
                {exporter.error && <div className="err-t">{exporter.error}</div>}
                {path && <SavedFile className="pos" label="Fichier écrit : " path={path} />}
                <p className="hint">
                  Fichiers uniquement, aucune connexion au logiciel comptable. Les colonnes Sage, EBP et Pennylane suivent
                  leurs imports standards : faites valider un premier fichier par le cabinet.
                </p>
              </div>
            </div>
            <div className="compta-entries card">
              <div className="seg-mini" role="group" aria-label="Écritures">
                <button className={view === "sales" ? "on" : ""} onClick={() => setView("sales")}>
                  Ventes ({frCount(p.sales.pieces)})
                </button>
                <button className={view === "bank" ? "on" : ""} onClick={() => setView("bank")}>
                  Encaissements ({frCount(p.bank.pieces)})
                </button>
              </div>
              <Entries summary={shown} />
            </div>
          </div>
        </>
      )}
    </div>
  );
}

function Entries({ summary }: { summary: JournalSummary }) {
  if (summary.entries.length === 0) return <span className="muted">Aucune écriture sur la période.</span>;
  return (
    <div className="table-scroll">
      <table className="t">
        <thead>
          <tr>
            <th>Jnl</th>
            <th>Date</th>
            <th>Pièce</th>
            <th>Compte</th>
            <th>Aux.</th>
            <th>Libellé</th>
            <th className="num">Débit</th>
            <th className="num">Crédit</th>
          </tr>
        </thead>
        <tbody>
          {summary.entries.map((e, i) => (
            <tr key={i} className={i === 0 || e.piece !== summary.entries[i - 1].piece ? "first" : undefined}>
              <td>{e.journal}</td>
              <td>{entryDate(e.date)}</td>
              <td className="mono">{e.piece}</td>
              <td className="mono" title={e.accountLabel}>
                {e.account}
              </td>
              <td className="mono">{e.aux}</td>
              <td>{e.label}</td>
              <td className="num">{entryAmount(e.debit)}</td>
              <td className="num">{entryAmount(e.credit)}</td>
            </tr>
          ))}
        </tbody>
        <tfoot>
          <tr>
            <td colSpan={6}>Totaux</td>
            <td className="num">{money2(summary.totalDebit)}</td>
            <td className="num">{money2(summary.totalCredit)}</td>
          </tr>
        </tfoot>
      </table>
    </div>
  );
}

/** The chart of accounts as edited; every edit goes to the next preview and export, saved or not. */
function Plan(props: {
  settings: Settings;
  edit: (change: Partial<Settings>) => void;
  saving: boolean;
  error: string | null;
  onSave: () => void;
}) {
  const { settings: s, edit } = props;
  return (
    <div className="card plan">
      <div className="plan-grid">
        {TEXT_MEMBERS.map(([member, label]) => (
          <label key={member}>
            <span className="field-label">{label}</span>
            <input className="input-sm mono" value={s[member]} onChange={(e) => edit({ [member]: e.target.value })} />
          </label>
        ))}
      </div>
      <label className="check">
        <input type="checkbox" checked={s.customerAux} onChange={(e) => edit({ customerAux: e.target.checked })} />
        Compte auxiliaire par client (C000123)
      </label>
      <div className="plan-grid three">
        <RateTable title="Ventes par taux de TVA" rows={s.salesByRate} set={(salesByRate) => edit({ salesByRate })} />
        <RateTable title="TVA collectée par taux" rows={s.vatByRate} set={(vatByRate) => edit({ vatByRate })} />
        <div className="form-grid" role="group" aria-label="Encaissements par moyen de paiement">
          <span className="field-label">Encaissements par moyen de paiement</span>
          {s.paymentAccounts.map((r, i) => (
            <div key={i} className="row2 tight">
              <input
                className="input-sm mono"
                placeholder="contient…"
                value={r.contains}
                onChange={(e) => edit({ paymentAccounts: replaced(s.paymentAccounts, i, { ...r, contains: e.target.value }) })}
              />
              <input
                className="input-sm mono"
                aria-label="Compte"
                value={r.account}
                onChange={(e) => edit({ paymentAccounts: replaced(s.paymentAccounts, i, { ...r, account: e.target.value }) })}
              />
              <button
                className="btn ghost sm"
                aria-label="Retirer"
                onClick={() => edit({ paymentAccounts: s.paymentAccounts.filter((_, j) => j !== i) })}
              >
                ✕
              </button>
            </div>
          ))}
          <button
            className="btn sm"
            onClick={() => edit({ paymentAccounts: [...s.paymentAccounts, { contains: "", account: "512000" }] })}
          >
            + Moyen de paiement
          </button>
        </div>
      </div>
      <div className="row2 tight">
        <button className="btn pri sm" disabled={props.saving} onClick={props.onSave}>
          Enregistrer le plan de comptes
        </button>
        {props.error && <span className="err-t">{props.error}</span>}
      </div>
    </div>
  );
}

function RateTable(props: { title: string; rows: RateAccount[]; set: (rows: RateAccount[]) => void }) {
  const { rows, set } = props;
  return (
    <div className="form-grid" role="group" aria-label={props.title}>
      <span className="field-label">{props.title}</span>
      {rows.map((r, i) => (
        <div key={i} className="row2 tight">
          <input
            className="input-sm mono small"
            aria-label="Taux %"
            value={r.rate}
            onChange={(e) => set(replaced(rows, i, { ...r, rate: e.target.value }))}
          />
          %
          <input
            className="input-sm mono"
            aria-label="Compte"
            value={r.account}
            onChange={(e) => set(replaced(rows, i, { ...r, account: e.target.value }))}
          />
          <button className="btn ghost sm" aria-label="Retirer" onClick={() => set(rows.filter((_, j) => j !== i))}>
            ✕
          </button>
        </div>
      ))}
      <button className="btn sm" onClick={() => set([...rows, { rate: "", account: "" }])}>
        + Taux
      </button>
    </div>
  );
}

function replaced<T>(rows: T[], i: number, row: T): T[] {
  return rows.map((r, j) => (j === i ? row : r));
}
