// The Configuration screen: profiles and their test, the module, synchronisation, this
// shop's preferences, updates, local data and diagnostics.
import { SavedFile } from "../../ui/SavedFile";
import { useEffect, useState, type ReactNode } from "react";
import { cmd } from "../../api/commands";
import { reportError } from "../../api/errors";
import type { ConnectionTest, ProfileInput, StoredProfile, UpdateInfo } from "../../api/types";
import { InstallButton } from "../UpdateCard";
import { appVersion } from "../../api/core";
import { checkUpdates, sentence } from "../../api/updates";
import { useAction } from "../../api/useAction";
import { savePrefs, useShopPrefs, type ShopPrefs } from "../../prefs";
import { useCopy } from "../../ui/clipboard";
import { Spin } from "../../ui/Spin";
import { countOf, frCount } from "../../ui/format";
import {
  dateText,
  diagnosticText,
  moduleBadge,
  sizeText,
  staleHoursOf,
  stepMark,
  known,
  withoutScheme,
  type SettingsInfo,
} from "./rules";

type Section = "shops" | "module" | "sync" | "prefs" | "updates" | "data" | "diag";

const SECTIONS: [Section, string][] = [
  ["shops", "Boutiques & API"],
  ["module", "Module PrestaShop"],
  ["sync", "Synchronisation"],
  ["prefs", "Préférences"],
  ["updates", "Mises à jour"],
  ["data", "Données"],
  ["diag", "Diagnostic"],
];

const readInfo = () => cmd.settingsInfo() as Promise<SettingsInfo>;

export function SettingsScreen(props: { profileId: string; onManageShops: () => void; onSynchronise: (full: boolean) => void }) {
  const [section, setSection] = useState<Section>("shops");
  const [info, setInfo] = useState<SettingsInfo | null>(null);
  const [profiles, setProfiles] = useState<StoredProfile[]>([]);
  // A message, or where a file was saved ("{text}{path}", with a button to its folder).
  const [flash, setFlash] = useState<string | null>(null);
  const [saved, setSaved] = useState<{ label: string; path: string } | null>(null);
  const flashText = (t: string) => {
    setSaved(null);
    setFlash(t);
  };
  const flashSaved = (label: string, path: string) => {
    setFlash(null);
    setSaved({ label, path });
  };
  const infoReader = useAction(readInfo);

  const readAgain = async () => {
    const answer = await infoReader.run();
    if (answer) setInfo(answer);
  };
  useEffect(() => {
    void readAgain();
    // Without the list the tiles stay empty; the failure is reported, not shown.
    cmd.listProfiles().then(setProfiles, (e) => reportError(e, "listProfiles"));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const choose = (s: Section) => {
    setSection(s);
    setFlash(null);
    setSaved(null);
  };
  const open = profiles.find((p) => p.id === props.profileId) ?? null;

  return (
    <div className="settings">
      <nav className="settings-nav" aria-label="Sections de la configuration">
        {SECTIONS.map(([key, label]) => (
          <button key={key} className={"nav" + (section === key ? " on" : "")} aria-current={section === key || undefined} onClick={() => choose(key)}>
            {label}
          </button>
        ))}
      </nav>
      <div className="settings-body narrow">
        {infoReader.error && <div className="alert err">{infoReader.error}</div>}
        {flash && <div className="alert ok">{flash}</div>}
        {saved && <SavedFile label={saved.label} path={saved.path} />}
        {section === "shops" && <Shops profiles={profiles} open={open} station={info?.shop?.station} onManage={props.onManageShops} />}
        {section === "module" && <Module info={info} onSaved={flashSaved} />}
        {section === "sync" && <Sync info={info} onSynchronise={props.onSynchronise} />}
        {section === "prefs" && <PrefsCard onSaved={() => flashText("Préférences enregistrées pour cette boutique.")} />}
        {section === "updates" && <UpdatesCard />}
        {section === "data" && <Data info={info} onSaved={flashSaved} onSynchronise={props.onSynchronise} />}
        {section === "diag" && (
          <>
            <ErrorReportsCard />
            <Diagnostic info={info} reading={infoReader.running} onRead={() => void readAgain()} onFlash={flashText} />
          </>
        )}
      </div>
    </div>
  );
}

function Kv({ rows }: { rows: [string, ReactNode][] }) {
  return (
    <div className="kv">
      {rows.map(([k, v]) => (
        <Pair key={k} k={k} v={v} />
      ))}
    </div>
  );
}

function Pair({ k, v, mono }: { k: string; v: ReactNode; mono?: boolean }) {
  return (
    <>
      <span>{k}</span>
      <span className={mono ? "mono" : undefined}>{v}</span>
    </>
  );
}

// The stored profile as the test takes it: its secrets stay in the keyring.
function testInput(p: StoredProfile): ProfileInput {
  return {
    id: p.id,
    kind: p.kind,
    name: p.name,
    url: p.url,
    clientId: p.clientId,
    secret: null,
    station: p.station,
    devInsecureTls: p.devInsecureTls,
    httpUser: p.httpUser ?? "",
    httpPassword: null,
  } as unknown as ProfileInput;
}

function Shops(props: { profiles: StoredProfile[]; open: StoredProfile | null; station?: string; onManage: () => void }) {
  const [test, setTest] = useState<ConnectionTest | null>(null);
  const tester = useAction(cmd.testConnection);
  const { open } = props;
  const run = async () => {
    if (!open) return;
    const answer = await tester.run(testInput(open));
    setTest(answer ?? null);
  };
  return (
    <>
      <section className="card">
        <div className="card-head">
          <b>Profils de boutique</b>
          <button className="btn sm" onClick={props.onManage}>
            + Ajouter ou modifier une boutique
          </button>
        </div>
        <div className="tiles">
          {props.profiles.map((p) => (
            <div key={p.id} className={"tile" + (p.id === open?.id ? " on" : "")}>
              <b>{p.name}</b>
              <div className="small mono">{withoutScheme(p.url)}</div>
              <span className="badge b-mute">{p.kind === "webservice" ? "Webservice" : "Admin API"}</span>{" "}
              {p.id === open?.id && <span className="badge b-info">Ouverte</span>}
            </div>
          ))}
        </div>
      </section>
      {open && (
        <section className="card">
          <div className="card-head">
            <b>Tester la connexion · {open.name}</b>
            <button className="btn sm pri" disabled={tester.running} onClick={() => void run()}>
              <Spin on={tester.slow} />
              {tester.running ? "Test…" : test ? "Relancer" : "Tester"}
            </button>
          </div>
          <Kv
            rows={[
              ["Connexion", open.kind === "webservice" ? "Webservice (clé API)" : "Admin API (OAuth2 client_credentials)"],
              ["Poste", open.station || props.station || "—"],
              ["Secret", "dans le trousseau du système, jamais en clair"],
            ]}
          />
          {tester.error && <div className="alert err">{tester.error}</div>}
          {test?.steps.map((s) => {
            const [mark, cls] = stepMark(s.status);
            return (
              <div key={s.id} className="row2 tight check-line">
                <span className={"badge " + cls}>{mark}</span>
                <span className="grow">
                  {s.label}
                  {s.detail && <span className="muted"> · {s.detail}</span>}
                </span>
                <span className="small muted mono">{s.durationMs ? s.durationMs + " ms" : ""}</span>
              </div>
            );
          })}
        </section>
      )}
    </>
  );
}

export const MODULE_MISSING = "Téléchargement impossible : le zip du module est absent de l'app.";

function Module({ info, onSaved }: { info: SettingsInfo | null; onSaved: (label: string, path: string) => void }) {
  const zipper = useAction(cmd.moduleZipSave);
  const installed = info?.shop?.moduleVersion ?? null;
  const shipped = info?.moduleBundled ?? null;
  const [badge, cls] = moduleBadge(installed, shipped?.version);
  const missing = info && !shipped ? MODULE_MISSING : null;
  const save = async () => {
    const path = await zipper.run();
    if (path) onSaved("Module enregistré : ", path);
  };
  return (
    <section className="card pad-s narrow">
      <div className="row2 tight">
        <b>Module vrkbridge</b> <span className={"badge " + cls}>{badge}</span>
      </div>
      <div className="kpis">
        <div className="kpi">
          <span>Installé sur la boutique</span>
          <div>{installed ?? "—"}</div>
        </div>
        <div className="kpi">
          <span>Fourni avec l'app</span>
          <div>{shipped ? shipped.version || "—" : info ? "aucun" : "…"}</div>
        </div>
      </div>
      {info?.shop?.metaError && <div className="alert warn">{info.shop.metaError}</div>}
      <div>
        <button className="btn pri" disabled={zipper.running || !shipped} title={missing ?? undefined} onClick={() => void save()}>
          <Spin on={zipper.slow} />
          Télécharger le module (.zip)
        </button>
      </div>
      {missing && <div className="small muted">{missing}</div>}
      {zipper.error && <div className="alert err">{zipper.error}</div>}
      {shipped && (
        <div className="small muted mono">
          SHA-256 {shipped.sha256} · {sizeText(shipped.bytes)}
        </div>
      )}
      <p className="small muted">
        Installation : BO PrestaShop › <b>Modules</b> › <b>Téléverser un module</b>, puis choisir le zip. Une mise à jour
        s'installe de la même façon, sans désinstaller (les données du module sont conservées). Compatible PrestaShop 1.6.1
        à 9 ; toutes les ressources dès 1.7.7 ; vérifié sur 8.2.1 et 9.0.0. En <b>1.6</b> comme ailleurs, la clé
        Webservice reçoit <b>GET</b> sur chaque ressource vrk_* et <b>POST</b> sur <b>vrk_bulk</b>.
      </p>
    </section>
  );
}

function Sync({ info, onSynchronise }: { info: SettingsInfo | null; onSynchronise: (full: boolean) => void }) {
  const shop = info?.shop ?? null;
  const cursor = shop?.changeCursor;
  return (
    <section className="card">
      <b>Synchronisation</b>
      <Kv
        rows={[
          ["Au lancement", "Delta (changements depuis la dernière synchro)"],
          ["Produits en cache", shop?.products !== undefined ? frCount(shop.products) : "—"],
          ["Dernière synchro", dateText(shop?.lastSyncAt)],
          ["Curseur de la boutique", <span className="mono">{(cursor !== null && cursor !== undefined ? frCount(cursor) : "—") + " · purge à 30 j"}</span>],
          ["Commandes", "lues en direct : 90 derniers jours et toutes les non terminées"],
        ]}
      />
      <div className="row2 tight">
        <button className="btn" onClick={() => onSynchronise(false)}>
          Synchroniser maintenant
        </button>
        <button className="btn" onClick={() => onSynchronise(true)}>
          Tout resynchroniser
        </button>
      </div>
      <p className="small muted">« Tout resynchroniser » reconstruit le cache local depuis la boutique ; la grille reste utilisable pendant l'opération.</p>
    </section>
  );
}

function Data(props: { info: SettingsInfo | null; onSaved: (label: string, path: string) => void; onSynchronise: (full: boolean) => void }) {
  const backer = useAction(cmd.settingsBackup);
  const { info } = props;
  const backup = async () => {
    const path = await backer.run();
    if (path) props.onSaved("Sauvegarde : ", path);
  };
  return (
    <section className="card">
      <b>Données locales</b>
      <Kv
        rows={[
          ["Cache (produits)", sizeText(info?.cacheBytes) + " · jetable, reconstruit depuis la boutique"],
          ["settings.db", sizeText(info?.settingsBytes) + " · journal, vues, profils d'import, réglages"],
          ["Dossier", <span className="small mono">{info?.dataDir ?? ""}</span>],
        ]}
      />
      <div className="row2 tight">
        <button className="btn" disabled={backer.running} onClick={() => void backup()}>
          <Spin on={backer.slow} />
          Sauvegarder settings.db…
        </button>
        <button className="btn" onClick={() => props.onSynchronise(true)}>
          Reconstruire le cache
        </button>
      </div>
      {backer.error && <div className="alert err">{backer.error}</div>}
      <p className="small muted">Les secrets (clés API, secrets OAuth) sont dans le trousseau du système, jamais dans ces fichiers.</p>
    </section>
  );
}

interface StateRef {
  id: number;
  name: string;
  shipped: boolean;
}

const readStates = async () => ((await cmd.ordersList()) as { states?: StateRef[] }).states ?? [];
// True once stored: a failed save throws to the action hook.
const storePrefs = async (p: ShopPrefs) => {
  await savePrefs(p);
  return true;
};

export function PrefsCard({ onSaved }: { onSaved: () => void }) {
  const prefs = useShopPrefs();
  const [draft, setDraft] = useState<ShopPrefs>(prefs);
  const [states, setStates] = useState<StateRef[]>([]);
  const saver = useAction(storePrefs);
  // A new copy from the store replaces what is being edited.
  useEffect(() => setDraft(prefs), [prefs]);
  useEffect(() => {
    readStates().then(setStates, () => {});
  }, []);
  const save = async () => {
    if (await saver.run(draft)) onSaved();
  };
  return (
    <section className="card pad-s narrow">
      <b>Préférences de cette boutique</b>
      <label className="field">
        <span className="field-label">Seuil de fraîcheur</span>
        <span>
          <input
            type="number"
            className="small mono"
            min={1}
            max={72}
            value={draft.staleHours}
            onChange={(e) => setDraft((d) => ({ ...d, staleHours: staleHoursOf(e.target.value) }))}
          />{" "}
          heures avant que le bandeau « Données du… » passe à l'orange
        </span>
      </label>
      <StateChoice
        label="Statut à préparer (picking)"
        automatic="Automatique (premier statut payé non expédié)"
        states={states.filter((s) => !s.shipped)}
        value={draft.prepareStateId}
        onChange={(id) => setDraft((d) => ({ ...d, prepareStateId: id }))}
      />
      <StateChoice
        label="Statut après expédition"
        automatic="Automatique (premier statut « expédié »)"
        states={states.filter((s) => s.shipped)}
        value={draft.shippedStateId}
        onChange={(id) => setDraft((d) => ({ ...d, shippedStateId: id }))}
      />
      {saver.error && <div className="alert err">{saver.error}</div>}
      <div className="row2 tight">
        <span className="grow" />
        <button className="btn pri" disabled={saver.running} onClick={() => void save()}>
          <Spin on={saver.slow} />
          Enregistrer
        </button>
      </div>
      <p className="small muted">Utilisés par le picking (démarrage, « Marquer expédiée »), le statut en masse et les suivis collés.</p>
    </section>
  );
}

/** A state list whose first, empty choice leaves the state to the automatic rule. */
function StateChoice(props: { label: string; automatic: string; states: StateRef[]; value: number | null; onChange: (id: number | null) => void }) {
  return (
    <label className="field">
      <span className="field-label">{props.label}</span>
      <select value={props.value ?? ""} onChange={(e) => props.onChange(e.target.value === "" ? null : Number(e.target.value))}>
        <option value="">{props.automatic}</option>
        {props.states.map((s) => (
          <option key={s.id} value={s.id}>
            {s.name}
          </option>
        ))}
      </select>
    </label>
  );
}

function UpdatesCard() {
  const [info, setInfo] = useState<UpdateInfo | null>(null);
  const [channel, setChannel] = useState("stable");
  // Why this build looks for no updates, when it says so; the version is then the program's own.
  const [off, setOff] = useState<string | null>(null);
  const [version, setVersion] = useState("");
  const checker = useAction(checkUpdates);
  const channeler = useAction(cmd.updateSetChannel);
  const installer = useAction(cmd.updateInstall);

  const check = async () => {
    const answer = await checker.run();
    if (answer) {
      setOff(answer.off);
      if (answer.info) {
        setInfo(answer.info);
        setChannel(answer.info.channel);
      }
    }
  };
  useEffect(() => {
    void check();
    appVersion().then(setVersion, () => {});
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const choose = async (value: "stable" | "beta") => {
    const done = await channeler.run(value);
    if (done === undefined) return;
    setChannel(value);
    await check();
  };

  const current = info?.current ?? ((off && version) || "…");
  const errors = [checker.error, channeler.error, installer.error].filter((e): e is string => !!e);
  return (
    <section className="card pad-s narrow">
      <b>Mises à jour</b>
      <Kv
        rows={[
          ["Version installée", <span className="mono">{current}</span>],
          [
            "Canal",
            <select aria-label="Canal" value={channel} disabled={channeler.running} onChange={(e) => void choose(e.target.value as "stable" | "beta")}>
              <option value="stable">Stable</option>
              <option value="beta">Bêta (versions de test)</option>
            </select>,
          ],
        ]}
      />
      {errors.map((e, i) => (
        <div key={i} className="alert err">
          {e}
        </div>
      ))}
      {info?.version ? (
        <div className="upd-new">
          <b>Version {info.version} disponible</b>
          {info.notes && <div className="small">{info.notes}</div>}
          <InstallButton className="btn pri" running={installer.running} onInstall={() => void installer.run()} />
        </div>
      ) : (
        info && !off && <div className="small muted">Kelvaro est à jour.</div>
      )}
      <div>
        <button className="btn" disabled={checker.running || off !== null} title={off ?? undefined} onClick={() => void check()}>
          {checker.running ? "Vérification…" : "Vérifier maintenant"}
        </button>
      </div>
      {off ? (
        <p className="small muted">{sentence(off)}</p>
      ) : (
        <p className="small muted">Vérification automatique au lancement puis toutes les 6 h. Jamais d'installation pendant une opération en masse.</p>
      )}
    </section>
  );
}

function ErrorReportsCard() {
  const [state, setState] = useState<{ available: boolean; enabled: boolean } | null>(null);
  useEffect(() => {
    (cmd.errorReportsGet() as Promise<{ available: boolean; enabled: boolean }>).then(setState, () => setState(null));
  }, []);
  if (!state?.available) return null;
  const change = (enabled: boolean) =>
    cmd.errorReportsSet(enabled).then(
      () => setState((s) => s && { ...s, enabled }),
      (e) => reportError(e, "errorReportsSet"),
    );
  return (
    <section className="card pad-s narrow">
      <label className="check">
        <input type="checkbox" checked={state.enabled} onChange={(e) => void change(e.target.checked)} />
        Envoyer les rapports d'erreur à l'éditeur
      </label>
      <p className="small muted">
        Plantages et erreurs inattendues seulement, pour corriger vite. Aucune donnée de la boutique : e-mails et jetons masqués, ni adresse IP ni nom de poste.
      </p>
    </section>
  );
}

function Diagnostic(props: { info: SettingsInfo | null; reading: boolean; onRead: () => void; onFlash: (t: string) => void }) {
  const copier = useCopy();
  const i = props.info;
  const s = i?.shop ?? null;
  const copy = async () => {
    if (await copier.copy(diagnosticText(i))) props.onFlash("Informations copiées : collez-les dans votre demande de support.");
  };
  return (
    <section className="card">
      <b>Diagnostic</b>
      <div className="kv">
        <Pair mono k="Système" v={(i?.os ?? "") + " · " + (i?.arch ?? "")} />
        <Pair mono k="Application" v={i?.appVersion ?? ""} />
        <Pair mono k="Module" v={"vrkbridge " + known(s?.moduleVersion) + " · api " + known(s?.apiVersion)} />
        <Pair mono k="PrestaShop" v={known(s?.psVersion) + " · PHP " + known(s?.phpVersion)} />
        <Pair mono k="Boutique" v={s?.url ?? ""} />
        <Pair mono k="Cache" v={countOf(s?.products ?? 0, "produit") + " · " + sizeText(i?.cacheBytes)} />
        <Pair mono k="Dernière synchro" v={dateText(s?.lastSyncAt)} />
        <Pair mono k="Capacités" v={<span className="small">{(s?.capabilities ?? []).join(" · ")}</span>} />
      </div>
      <div className="row2 tight">
        <button className="btn pri" onClick={() => void copy()}>
          Copier les infos
        </button>
        <button className="btn" disabled={props.reading} onClick={props.onRead}>
          Actualiser
        </button>
      </div>
      {copier.fallback}
      <p className="small muted">Aucun secret ni jeton dans ces informations.</p>
    </section>
  );
}
