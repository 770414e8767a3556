// Start screen: saved profiles, the profile form with its connection test, and
// moving a profile between workstations.
import { cloneElement, useEffect, useId, useRef, useState, type ReactElement } from "react";
import { cmd } from "../api/commands";
import type { ConnectionTest, ProfileInput, ProfileKind, Requirements, StoredProfile, StepStatus } from "../api/types";
import { useAction } from "../api/useAction";
import { Logo } from "../ui/Logo";
import { Spin } from "../ui/Spin";
import { UpdateCard } from "./UpdateCard";
import { SavedFile } from "../ui/SavedFile";

export const IMPORT_LIMIT = 64 * 1024;

export function newProfile(): ProfileInput {
  return {
    id: null,
    kind: "webservice",
    name: "",
    url: "https://",
    clientId: "",
    secret: "",
    station: "",
    devInsecureTls: false,
    httpUser: "",
    httpPassword: "",
  };
}

export function formOf(p: StoredProfile): ProfileInput {
  return { ...p, httpUser: p.httpUser ?? "", secret: "", httpPassword: "" };
}

export function usable(t: ConnectionTest | null): boolean {
  return t !== null && !t.steps.some((s) => s.status === "failed");
}

/** A usable test whose module step is not ok: the shop answers, the module is still to install. */
export function moduleToInstall(t: ConnectionTest | null): boolean {
  return usable(t) && t!.steps.some((s) => s.id === "module" && s.status !== "ok");
}

const KINDS: { kind: ProfileKind; title: string; sub: string }[] = [
  { kind: "admin_api", title: "PrestaShop 9 · Admin API", sub: "Client OAuth2 (Client ID + secret)" },
  { kind: "webservice", title: "PrestaShop 1.6 / 1.7 / 8 · Webservice", sub: "Clé API du Webservice" },
];

const ICONS: Record<StepStatus, string> = { ok: "✓", warning: "!", failed: "✕", skipped: "–" };
const STEPS = ["Module", "Client API", "Vérification", "Première synchro"];

/**
 * Which steps are known to be done: the module once a test found it, the key (or client)
 * and the check once a test passed with them. Nothing is ticked on a guess.
 */
export function stepsDone(test: ConnectionTest | null): boolean[] {
  const ok = usable(test);
  const moduleOk = !!test && test.steps.some((s) => s.id === "module" && s.status === "ok");
  return [moduleOk, ok, ok, false];
}

async function loadStart(): Promise<{ profiles: StoredProfile[]; reqs: Requirements; last: string | null }> {
  // Which profile was opened last is a convenience: without it the first one is shown.
  const [profiles, reqs, last] = await Promise.all([
    cmd.listProfiles(),
    cmd.requirements(),
    cmd.lastProfile().catch(() => null),
  ]);
  return { profiles, reqs, last };
}

/** The profile the start screen opens on: the one opened last, else the first; none without profiles. */
export function startProfile(profiles: StoredProfile[], last: string | null): StoredProfile | null {
  return profiles.find((p) => p.id === last) ?? profiles[0] ?? null;
}

export function StartScreen({ onOpen }: { onOpen: (profileId: string) => void }) {
  const [profiles, setProfiles] = useState<StoredProfile[]>([]);
  const [reqs, setReqs] = useState<Requirements>({ scopes: [], webservice: [] });
  const [form, setForm] = useState<ProfileInput>(newProfile);
  const [test, setTest] = useState<ConnectionTest | null>(null);
  const [saved, setSaved] = useState(false);
  const [imported, setImported] = useState(false);
  const [httpOpen, setHttpOpen] = useState(false);
  const load = useAction(loadStart);
  const tester = useAction(cmd.testConnection);
  const saver = useAction(cmd.saveProfile);
  const lister = useAction(cmd.listProfiles);
  // Whether the keeper picked a profile or typed in the form: the list, when it comes,
  // then leaves the form as it is.
  const chosen = useRef(false);

  useEffect(() => {
    void load.run().then((r) => {
      if (!r) return;
      setProfiles(r.profiles);
      setReqs(r.reqs);
      // The empty form of a new profile only behind "+ Ajouter une boutique", unless the
      // keeper already chose or typed before the list came.
      const first = startProfile(r.profiles, r.last);
      if (first && !chosen.current) pick(first);
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  async function reloadList() {
    const list = await lister.run();
    if (list) setProfiles(list);
  }

  function pick(p: StoredProfile | null) {
    chosen.current = true;
    setImported(false);
    setForm(p ? formOf(p) : newProfile());
    setHttpOpen(!!p?.httpUser);
    setTest(null);
    setSaved(false);
    tester.clearError();
    saver.clearError();
  }

  function edit(change: Partial<ProfileInput>) {
    chosen.current = true;
    setForm((f) => ({ ...f, ...change }));
    setTest(null);
    setSaved(false);
  }

  async function runTest() {
    if (tester.running) return;
    const answer = await tester.run(form);
    if (answer) setTest(answer);
  }

  async function runSave() {
    const p = await saver.run(form);
    if (!p) return;
    setForm(formOf(p));
    setHttpOpen(!!p.httpUser);
    setSaved(true);
    await reloadList();
  }

  const isNew = form.id === null;
  const ws = form.kind === "webservice";
  const step = saved ? 4 : test ? 3 : 2;
  const moduleLeft = moduleToInstall(test);
  const done = stepsDone(test);
  const showOpen = saved || (!isNew && test === null);
  const error = tester.error ?? saver.error;
  const listError = load.error ?? lister.error;

  return (
    <div className="login">
      <aside className="login-side">
        <div className="brand">
          <Logo />
          <span className="brand-name">Kelvaro</span>
        </div>
        <div className="side-head">
          <h2>Choisir une boutique</h2>
          <p>L'app s'ouvre sur les données locales ; la synchro delta tourne en fond.</p>
        </div>
        <div className="profiles">
          {profiles.map((p) => (
            <button key={p.id} className={"prof" + (p.id === form.id ? " on" : "")} onClick={() => pick(p)}>
              <span className="dot" />
              <span className="prof-text">
                <span className="prof-name">
                  {p.name}
                  <span className="kind-tag">{p.kind === "webservice" ? "Webservice" : "Admin API"}</span>
                </span>
                <span className="prof-url mono">{p.url.replace(/^https:\/\//, "")}</span>
              </span>
              <span className="arrow">→</span>
            </button>
          ))}
          {profiles.length === 0 && !load.running && <p className="muted">Aucune boutique enregistrée.</p>}
          <button className={"prof add" + (isNew ? " on" : "")} onClick={() => pick(null)}>
            + Ajouter une boutique
          </button>
          <ImportPanel
            onImported={async (p) => {
              await reloadList();
              pick(p);
              setImported(true);
            }}
          />
        </div>
        {listError && <div className="side-error">{listError}</div>}
        <UpdateCard />
        <div className="side-foot mono">secrets dans le trousseau OS</div>
      </aside>

      <main className="login-main">
        <div className="stepper">
          {STEPS.map((label, i) => {
            const n = i + 1;
            const cls = done[i] && n !== step ? " done" : n === step ? " on" : "";
            return (
              <span key={label} className={"st" + cls}>
                <i>{done[i] && n !== step ? "✓" : n}</i>
                {label}
              </span>
            );
          })}
        </div>

        <div className="step-head">
          <h1>{isNew ? "Ajouter une boutique" : form.name}</h1>
          {ws ? (
            <p>
              Installez d'abord le module <b>vrkbridge</b> sur la boutique (<b>Modules › Téléverser un module</b>). Puis,
              dans le BO PrestaShop : <b>Paramètres avancés › Webservice</b>, activez le Webservice, puis ajoutez une clé
              avec les permissions ci-dessous et collez-la ici. En <b>PrestaShop 1.6</b> aussi, cochez dans la page de
              la clé <b>GET</b> sur chaque ressource vrk_* et <b>POST</b> sur <b>vrk_bulk</b>.
            </p>
          ) : (
            <p>
              Installez d'abord le module <b>vrkbridge</b> sur la boutique (<b>Modules › Téléverser un module</b>). Puis,
              dans le BO PrestaShop : <b>Paramètres avancés › Admin API</b>, créez un <b>client OAuth2</b> avec les
              scopes ci-dessous, puis collez son Client ID et son Client secret.
            </p>
          )}
          <ModuleDownload />
        </div>

        <div className="kinds" role="radiogroup" aria-label="Type de connexion">
          {KINDS.map((k) => (
            <label key={k.kind} className={"kind" + (form.kind === k.kind ? " on" : "")}>
              <input
                type="radio"
                name="kind"
                checked={form.kind === k.kind}
                onChange={() => edit({ kind: k.kind, secret: "" })}
              />
              <span>
                <b>{k.title}</b>
                <span className="muted">{k.sub}</span>
              </span>
            </label>
          ))}
        </div>

        <div
          className="grid2"
          onKeyDown={(e) => {
            if (e.key === "Enter" && e.target instanceof HTMLInputElement && e.target.type !== "checkbox") {
              e.preventDefault();
              void runTest();
            }
          }}
        >
          <Field
            label="URL de la boutique"
            wide
            hint={ws ? "HTTPS recommandé : la clé circule dans chaque requête." : "HTTPS obligatoire (exigé par l'Admin API)."}
          >
            <input className="mono" type="text" value={form.url} onChange={(e) => edit({ url: e.target.value })} />
          </Field>
          {!ws && (
            <Field label="Client ID (OAuth2)">
              <input
                className="mono"
                type="text"
                placeholder="vrk-poste-1"
                value={form.clientId}
                onChange={(e) => edit({ clientId: e.target.value })}
              />
            </Field>
          )}
          <Field
            label={ws ? "Clé Webservice" : "Client secret (OAuth2)"}
            wide={ws}
            hint={isNew ? undefined : "Laisser vide pour garder celui du trousseau."}
          >
            <input
              className="mono"
              type="password"
              autoComplete="off"
              placeholder={!isNew ? "•••••••• enregistré" : ws ? "Collez la clé (32 caractères)" : "Collez le secret"}
              value={form.secret}
              onChange={(e) => edit({ secret: e.target.value })}
            />
          </Field>
          <Field label="Nom du profil">
            <input type="text" placeholder="Boutique FR" value={form.name} onChange={(e) => edit({ name: e.target.value })} />
          </Field>
          <Field
            label="Nom de ce poste"
            hint="Affiché dans le journal et sur les commandes que ce poste prépare. Vide : nom automatique."
          >
            <input
              type="text"
              placeholder="ex. Poste 1 (atelier)"
              value={form.station}
              onChange={(e) => edit({ station: e.target.value })}
            />
          </Field>
          <label className="check span2">
            <input
              type="checkbox"
              checked={form.devInsecureTls}
              onChange={(e) => edit({ devInsecureTls: e.target.checked })}
            />
            Boutique de développement : accepter un certificat auto-signé
          </label>
          <details
            className="http-auth span2"
            open={httpOpen}
            onToggle={(e) => setHttpOpen((e.target as HTMLDetailsElement).open)}
          >
            <summary>Site protégé par mot de passe (boutique de dev)</summary>
            <div className="http-auth-fields">
              <Field label="Protection du site (utilisateur)">
                <input
                  type="text"
                  autoComplete="off"
                  placeholder="Facultatif"
                  value={form.httpUser}
                  onChange={(e) => edit({ httpUser: e.target.value })}
                />
              </Field>
              <Field label="Protection du site (mot de passe)">
                <input
                  type="password"
                  autoComplete="off"
                  disabled={form.httpUser.trim() === ""}
                  placeholder={!isNew && form.httpUser !== "" ? "•••••••• enregistré" : "Facultatif"}
                  value={form.httpPassword}
                  onChange={(e) => edit({ httpPassword: e.target.value })}
                />
              </Field>
            </div>
            <p className="hint">
              Site de dev protégé par mot de passe (Basic Auth) : utilisé pour les images, gardé dans le trousseau.
            </p>
          </details>
        </div>

        {/* The buttons right under the form: in view without scrolling, above the list of permissions. */}
        {error && <div className="alert err">{error}</div>}
        {saved && <div className="alert ok">Profil enregistré. Le secret est dans le trousseau.</div>}
        {imported && (
          <div className="alert ok">
            Profil importé, secrets rangés dans le trousseau de ce poste. Indiquez le <b>nom de ce poste</b>, testez la
            connexion puis enregistrez.
          </div>
        )}

        <div className="actions" data-demo="start-actions">
          <button className="btn" disabled={tester.running} onClick={() => void runTest()}>
            <Spin on={tester.slow} />
            Tester la connexion
          </button>
          {showOpen ? (
            <button className="btn pri" onClick={() => form.id !== null && onOpen(form.id)}>
              Ouvrir la boutique →
            </button>
          ) : (
            <button className="btn pri" disabled={!usable(test) || saver.running} onClick={() => void runSave()}>
              <Spin on={saver.slow} />
              Enregistrer le profil
            </button>
          )}
        </div>

        <div className="cards">
          <div className="card">
            <div className="card-head">
              <b>{ws ? "Permissions de la clé" : "Scopes à cocher"}</b>
              {!ws && (
                <button
                  className="btn sm"
                  onClick={() => void navigator.clipboard?.writeText(reqs.scopes.join(" ")).catch(() => {})}
                >
                  Copier
                </button>
              )}
            </div>
            {ws ? (
              <table className="perms">
                <tbody>
                  {reqs.webservice.map(([resource, methods]) => (
                    <tr key={resource}>
                      <td className="mono">{resource}</td>
                      <td className="muted">{methods.map((m) => m.toUpperCase()).join(" · ")}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            ) : (
              <>
                <div className="scopes mono">{reqs.scopes.join(" · ")}</div>
                <p className="hint">
                  Cochez ceux que la boutique propose : PrestaShop 9.0 n'a pas encore les scopes category_… ni
                  customer_…, le test les note sans alerte.
                </p>
              </>
            )}
          </div>
          <div className="card" aria-live="polite">
            <div className="card-head">
              <b>Vérification</b>
              {test &&
                (moduleLeft ? (
                  <span className="badge b-warn">Module à installer</span>
                ) : usable(test) ? (
                  <span className="badge b-ok">Connexion utilisable</span>
                ) : (
                  <span className="badge b-err">Échec</span>
                ))}
            </div>
            {!test && !tester.running && <p className="muted">Lancez « Tester la connexion ».</p>}
            {tester.slow && (
              <p>
                <span className="spinner" /> Test en cours…
              </p>
            )}
            {test && (
              <div>
                {test.steps.map((s) => (
                  <div className="step" key={s.id}>
                    <span className={"ic " + s.status}>{ICONS[s.status] ?? "?"}</span>
                    <span className="step-label">
                      {s.label}
                      {s.detail && <span className="step-detail">{s.detail}</span>}
                    </span>
                    {s.durationMs > 0 && <span className="muted mono">{s.durationMs} ms</span>}
                  </div>
                ))}
              </div>
            )}
          </div>
        </div>

        {form.id !== null && <TransferPanel key={form.id} id={form.id} />}
      </main>
    </div>
  );
}

/** The module's archive, shipped with the program, offered before any profile exists. */
function ModuleDownload() {
  const zipper = useAction(cmd.moduleZipSave);
  const [path, setPath] = useState<string | null>(null);
  return (
    <div className="module-get">
      <button
        className="btn sm"
        data-demo="start-module-zip"
        disabled={zipper.running}
        onClick={async () => {
          const written = await zipper.run();
          if (written !== undefined) setPath(written);
        }}
      >
        <Spin on={zipper.slow} />
        Télécharger le module (.zip)
      </button>
      {zipper.error && <div className="alert err">{zipper.error}</div>}
      {path !== null && !zipper.error && <SavedFile label="Module enregistré : " path={path} />}
    </div>
  );
}

function Field(props: { label: string; hint?: string; wide?: boolean; children: ReactElement<{ id?: string }> }) {
  const id = useId();
  return (
    <div className={"field" + (props.wide ? " span2" : "")}>
      <label className="field-label" htmlFor={id}>
        {props.label}
      </label>
      {cloneElement(props.children, { id })}
      {props.hint && <span className="hint">{props.hint}</span>}
    </div>
  );
}

function TransferPanel({ id }: { id: string }) {
  const [pass, setPass] = useState("");
  const [again, setAgain] = useState("");
  const [path, setPath] = useState<string | null>(null);
  const exporter = useAction(cmd.profileExport);
  const ok = pass.length >= 8 && pass === again && !exporter.running;
  return (
    <details className="transfer">
      <summary>Transférer ce profil vers un autre poste</summary>
      <p className="muted">
        Crée un fichier <b>.kelvaro</b> avec les réglages et les secrets de ce profil, chiffrés par le mot de passe
        choisi ici. Sur l'autre poste : « Importer un profil », puis ce mot de passe. Transmettez le mot de passe par un
        autre canal que le fichier.
      </p>
      <div className="transfer-row">
        <Field label="Mot de passe (8 caractères au moins)">
          <input
            type="password"
            autoComplete="new-password"
            value={pass}
            onChange={(e) => {
              setPass(e.target.value);
              setPath(null);
            }}
          />
        </Field>
        <Field label="Confirmation">
          <input
            type="password"
            autoComplete="new-password"
            value={again}
            onChange={(e) => {
              setAgain(e.target.value);
              setPath(null);
            }}
          />
        </Field>
        <button
          className="btn"
          disabled={!ok}
          onClick={async () => {
            const written = await exporter.run(id, pass);
            if (written !== undefined) setPath(written);
          }}
        >
          <Spin on={exporter.slow} />
          Exporter
        </button>
      </div>
      {pass !== "" && again !== "" && pass !== again && <p className="muted">Les deux mots de passe diffèrent.</p>}
      {exporter.error && <div className="alert err">{exporter.error}</div>}
      {path !== null && <SavedFile label="Profil exporté : " path={path} />}
    </details>
  );
}

function ImportPanel({ onImported }: { onImported: (p: StoredProfile) => Promise<void> }) {
  const [file, setFile] = useState<{ name: string; text: string } | null>(null);
  const [pass, setPass] = useState("");
  const chooser = useRef<HTMLInputElement>(null);
  const importer = useAction(cmd.profileImport);
  return (
    <div className="import-profile">
      <button className="prof add" onClick={() => chooser.current?.click()}>
        ↓ Importer un profil (.kelvaro)
      </button>
      <input
        ref={chooser}
        type="file"
        accept=".kelvaro"
        hidden
        data-testid="import-file"
        onChange={async (e) => {
          const input = e.currentTarget;
          const f = input.files?.[0];
          if (!f) return;
          if (f.size > IMPORT_LIMIT) {
            setFile(null);
          } else {
            setFile({ name: f.name, text: await f.text() });
          }
          setPass("");
          input.value = "";
        }}
      />
      {file && (
        <form
          className="import-form"
          onSubmit={async (e) => {
            e.preventDefault();
            if (pass === "") return;
            const p = await importer.run(file.text, pass);
            if (!p) return;
            setFile(null);
            setPass("");
            await onImported(p);
          }}
        >
          <span className="mono">{file.name}</span>
          <input
            type="password"
            autoFocus
            autoComplete="off"
            placeholder="Mot de passe du fichier"
            value={pass}
            onChange={(e) => setPass(e.target.value)}
          />
          <div className="import-actions">
            <button className="btn pri sm" type="submit" disabled={pass === "" || importer.running}>
              <Spin on={importer.slow} />
              Importer
            </button>
            <button className="btn dk sm" type="button" onClick={() => setFile(null)}>
              Annuler
            </button>
          </div>
          {importer.error && <div className="side-error">{importer.error}</div>}
        </form>
      )}
    </div>
  );
}
