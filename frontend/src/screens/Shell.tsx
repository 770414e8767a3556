// The frame while a shop is open: navigation, top bar, banners and the current screen.
import { SavedFile } from "../ui/SavedFile";
import { PromosScreen } from "./promos/PromosScreen";
import { SettingsScreen } from "./settings/SettingsScreen";
import { InstallButton } from "./UpdateCard";
import { ShippingPage } from "./settings/ShippingPage";
import { OrdersScreen } from "./orders/OrdersScreen";
import { PickingView } from "./picking/PickingView";
import { CustomersScreen } from "./customers/CustomersScreen";
import { ImportExportScreen } from "./import/ImportExportScreen";
import { ReportsScreen } from "./reports/ReportsScreen";
import { useEffect, useRef, useState } from "react";
import { cmd } from "../api/commands";
import { appVersion } from "../api/core";
import { LATER_HINT } from "../api/later";
import type {
  CatalogStatus,
  CategoryNode,
  ModuleStatus,
  SyncProgress,
  SyncReport,
  UpdateInfo,
} from "../api/types";
import { useAction } from "../api/useAction";
import { useEvent } from "../api/useEvent";
import { DEFAULT_PREFS, resetPrefs, useShopPrefs } from "../prefs";
import { Logo } from "../ui/Logo";
import { Spin } from "../ui/Spin";
import { ActivityCentre } from "./activity/ActivityCentre";
import { BulkFlowProvider, useBulkFlow } from "./bulk/BulkFlow";
import { JournalScreen } from "./journal/JournalScreen";
import { CategoriesScreen } from "./categories/CategoriesScreen";
import { capabilityHint, freshness, frCount, fullCopyText, hasCapability, moduleBanner, parseViews } from "./shellRules";
import { plural } from "../ui/format";
import { CatalogScreen, CatalogTopBar } from "./catalog/Catalog";
import { useCatalog } from "./catalog/useCatalog";

export type ScreenKey =
  | "grid"
  | "promos"
  | "import"
  | "customers"
  | "categories"
  | "orders"
  | "shipping"
  | "reports"
  | "journal"
  | "settings";

export const TITLES: Record<ScreenKey, string> = {
  grid: "Catalogue",
  promos: "Prix & promos",
  import: "Import / export",
  customers: "Clients",
  categories: "Catégories",
  orders: "Commandes",
  shipping: "Affranchissement",
  reports: "Rapports",
  journal: "Journal",
  settings: "Configuration",
};

interface NavItem {
  label: string;
  screen: ScreenKey | "picking";
  anchor: string;
  cap?: string;
  demo: string;
  soon?: boolean;
}

const NAV: { group: string; items: NavItem[] }[] = [
  {
    group: "Données",
    items: [
      { label: "Catalogue", screen: "grid", anchor: "#catalogue", demo: "nav-catalogue" },
      { label: "Prix & promos", screen: "promos", anchor: "#promos", cap: "promos", demo: "nav-promotions" },
      { label: "Import / export", screen: "import", anchor: "#import", cap: "import", demo: "nav-import" },
      { label: "Clients", screen: "customers", anchor: "#clients", cap: "customers", demo: "nav-clients" },
      { label: "Catégories", screen: "categories", anchor: "#categories", demo: "nav-categories" },
    ],
  },
  {
    group: "Ventes",
    items: [
      { label: "Commandes", screen: "orders", anchor: "#commandes", cap: "orders", demo: "nav-commandes" },
      { label: "Picking", screen: "picking", anchor: "#picking", cap: "orders", demo: "nav-picking" },
      {
        label: "Affranchissement",
        screen: "shipping",
        anchor: "#affranchissement",
        demo: "nav-affranchissement",
        soon: true,
      },
      { label: "Rapports", screen: "reports", anchor: "#rapports", demo: "nav-rapports" },
    ],
  },
  {
    group: "Système",
    items: [
      { label: "Journal", screen: "journal", anchor: "#journal", demo: "nav-journal" },
      { label: "Configuration", screen: "settings", anchor: "#configuration", demo: "nav-configuration" },
    ],
  },
];

const BUILT_SCREENS = new Set<ScreenKey>(["grid", "journal", "categories", "promos", "orders", "customers", "import", "reports", "settings", "shipping"]);

const PICKING_BUILT = true;

const NO_MODULE_SYNC = "Rien à synchroniser tant que le module vrkbridge n'est pas installé sur la boutique";

export function Shell(props: { profileId: string; onClose: () => void }) {
  return (
    <BulkFlowProvider profileId={props.profileId}>
      <ShellFrame {...props} />
    </BulkFlowProvider>
  );
}

function ShellFrame({ profileId, onClose }: { profileId: string; onClose: () => void }) {
  const [status, setStatus] = useState<CatalogStatus | null>(null);
  const [module, setModule] = useState<ModuleStatus | null>(null);
  const [screen, setScreen] = useState<ScreenKey>("grid");
  // The picking view covers the shell while it is set; the screen under it stays as it was.
  const [picking, setPicking] = useState(false);
  const [progress, setProgress] = useState<SyncProgress | null>(null);
  const [report, setReport] = useState<SyncReport | null>(null);
  // The full-copy notice is read where the copy ended: the next screen goes without it.
  useEffect(() => setReport((r) => (r?.fullReason ? { ...r, fullReason: null } : r)), [screen]);
  const [tree, setTree] = useState<CategoryNode[]>([]);
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [version, setVersion] = useState("");
  const [now, setNow] = useState(() => Date.now());
  const opener = useAction(cmd.catalogOpen);
  const syncer = useAction(cmd.catalogSync);
  const zipper = useAction(cmd.moduleZipSave);
  const [zipPath, setZipPath] = useState<string | null>(null);
  const installer = useAction(cmd.updateInstall);
  const syncing = useRef(false);
  const catalog = useCatalog(status !== null);
  const started = useRef(false);
  // From the opening until the module's status is known: the opening synchronisation waits on it.
  const [checking, setChecking] = useState(true);

  useEvent("update-available", (p) => setUpdate(p as UpdateInfo));
  useEvent("sync-progress", (p) => setProgress(p as SyncProgress));

  async function synchronise(full: boolean): Promise<void> {
    if (syncing.current) return;
    syncing.current = true;
    try {
      setChecking(false);
      setReport(null);
      const answer = await syncer.run(full);
      setProgress(null);
      if (answer) {
        setStatus(answer.info);
        setReport(answer.report);
        setNow(Date.now());
        catalog.reload();
      }
    } finally {
      syncing.current = false;
    }
  }

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    appVersion().then(setVersion, () => {});
    void (async () => {
      const opened = await opener.run(profileId);
      if (!opened) {
        setChecking(false);
        return;
      }
      setStatus(opened);
      resetPrefs();
      // Without readable saved views nothing is ever written back this opening.
      cmd.viewsGet().then(
        (text) => {
          const stored = parseViews(text);
          if (stored) catalog.loadViews(stored);
        },
        () => {},
      );
      // A shop without the module has nothing to synchronise: its banner says what to do.
      const mod = await cmd.moduleStatus().catch(() => null);
      if (mod) setModule(mod);
      if (mod?.missing) {
        setChecking(false);
        return;
      }
      void synchronise(false).finally(() => {
        cmd.categoryTree([]).then(setTree, () => {});
      });
    })();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The freshness label ages while the shell stays open.
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(t);
  }, []);

  const running = syncer.running || checking;
  const noModule = !!module?.missing;
  const mod = moduleBanner(module);
  const error = opener.error ?? syncer.error ?? zipper.error;
  const hint = capabilityHint(module);
  const firstSync = running && !!status?.needsFullSync;

  return (
    <div className="app-shell">
      <nav className="side" aria-label="Navigation principale">
        <div className="brand">
          <Logo />
          <span className="brand-name">Kelvaro</span>
        </div>
        <button className="shop-switch" title="Changer de boutique" onClick={onClose}>
          <span className="dot" />
          <span className="shop-name">{status?.name ?? "…"}</span>
          <span>⇄</span>
        </button>
        {NAV.map((g) => (
          <div key={g.group}>
            <div className="sec">{g.group}</div>
            {g.items.map((item) => {
              const capOk = !item.cap || hasCapability(module, item.cap);
              const built = item.screen !== "picking" || PICKING_BUILT;
              const off = !capOk || !built;
              const title = !capOk ? hint : !built ? LATER_HINT : undefined;
              const on = item.screen === screen;
              return (
                <a
                  key={item.demo}
                  href={item.anchor}
                  data-demo={item.demo}
                  className={"nav" + (on ? " on" : "") + (off ? " off" : "")}
                  title={title}
                  aria-disabled={off || undefined}
                  onClick={(e) => {
                    e.preventDefault();
                    if (off) return;
                    if (item.screen === "picking") setPicking(true);
                    else setScreen(item.screen);
                  }}
                >
                  {item.label}
                  {item.screen === "grid" && status && <span className="cnt">{frCount(status.count)}</span>}
                  {item.soon && <span className="soon">Bientôt</span>}
                </a>
              );
            })}
          </div>
        ))}
        <div className="side-foot">
          {status && <ActivityCentre onCatalogSync={(full) => void synchronise(full)} />}
          <span className="mono">
            {status?.station || "Poste"} · v{version}
          </span>
        </div>
      </nav>

      <main className="main">
        <header className="top">
          <h1 className="h1">{TITLES[screen]}</h1>
          {screen === "grid" && <CatalogTopBar c={catalog} />}
          <span className="grow" />
          {status ? (
            <Freshness lastSyncAt={status.lastSyncAt} running={running} now={now} />
          ) : (
            <FreshnessPill lastSyncAt={null} staleHours={DEFAULT_PREFS.staleHours} running={running} now={now} />
          )}
          <button
            className="btn"
            disabled={running || noModule}
            title={noModule ? NO_MODULE_SYNC : undefined}
            onClick={() => void synchronise(false)}
          >
            Synchroniser
          </button>
          <button
            className="btn"
            disabled={running || noModule}
            title={noModule ? NO_MODULE_SYNC : "Reconstruit tout le cache local"}
            onClick={() => void synchronise(true)}
          >
            Tout resynchroniser
          </button>
        </header>

        {update?.version && (
          <div className="banner info">
            <span>
              Kelvaro <b>{update.version}</b> est disponible.{installer.error ? " · " + installer.error : ""}
            </span>
            <InstallButton className="btn pri sm" running={installer.running} onInstall={() => void installer.run()} />
            <button className="btn sm" onClick={() => setUpdate(null)}>
              Plus tard
            </button>
          </div>
        )}
        {error && <div className="banner err">{error}</div>}
        {mod && (
          <div className={"banner " + mod.kind}>
            <span>
              <b>{mod.head}</b>
              {mod.text}
            </span>
            <button className="btn sm" onClick={() => setScreen("settings")}>
              Voir la configuration
            </button>
            {module?.bundled && (
              <button
                className="btn pri sm"
                disabled={zipper.running}
                onClick={async () => {
                  const path = await zipper.run();
                  if (path) setZipPath(path);
                }}
              >
                <Spin on={zipper.slow} />
                Télécharger le module (.zip)
              </button>
            )}
          </div>
        )}
        {zipPath && mod && <SavedFile className="banner info" label="Module enregistré : " path={zipPath} />}
        {report?.mismatch && (
          <div className="banner warn">
            <span>
              <b>Écart détecté</b> : {frCount(report.mismatch[0])} produits sur la boutique, {frCount(report.mismatch[1])} en local
              (écritures hors PrestaShop, ERP…).
            </span>
            <button className="btn sm" onClick={() => void synchronise(true)}>
              Tout resynchroniser
            </button>
          </div>
        )}
        {report?.fullReason && !running && (
          <div className="banner info">
            <span>{fullCopyText(report.fullReason, report.upserted)}</span>
            <button className="btn ghost sm" aria-label="Fermer" onClick={() => setReport(null)}>
              ✕
            </button>
          </div>
        )}

        <div className="screen" hidden={screen !== "grid"}>
          {firstSync ? (
            <div className="first-sync" aria-live="polite">
              <b>Première synchronisation</b>
              <span className="muted">
                Le catalogue est copié sur ce poste ; les ouvertures suivantes seront instantanées.
              </span>
              <div className="bar">
                <i
                  style={{
                    width: (progress && progress.total > 0 ? (100 * progress.done) / progress.total : 3) + "%",
                  }}
                />
              </div>
              <span className="mono">
                {progress ? frCount(progress.done) + " / " + frCount(progress.total) + " " + plural(progress.total, "produit") : "Connexion…"}
              </span>
            </div>
          ) : (
            <CatalogScreen
              c={catalog}
              profileId={profileId}
              module={module}
              cached={status?.count ?? null}
              tree={tree}
              sync={running ? progress : null}
            />
          )}
        </div>
        {screen === "journal" && status && (
          <div className="screen">
            <Journal />
          </div>
        )}
        {screen === "categories" && status && (
          <div className="screen">
            <CategoriesScreen
              canWrite={hasCapability(module, "categories.write")}
              writeHint={hint}
              onShow={(id) => {
                catalog.setCategory(id);
                setScreen("grid");
              }}
              onChanged={() => {
                void synchronise(false).finally(() => {
                  cmd.categoryTree([]).then(setTree, () => {});
                });
              }}
            />
          </div>
        )}
        {screen === "promos" && status && (
          <div className="screen">
            <PromosScreen profileId={profileId} onNewCampaign={() => setScreen("grid")} />
          </div>
        )}
        {screen === "orders" && status && (
          <div className="screen">
            <OrdersScreen profileId={profileId} />
          </div>
        )}
        {screen === "customers" && status && (
          <div className="screen">
            <CustomersScreen profileId={profileId} />
          </div>
        )}
        {screen === "import" && status && (
          <div className="screen">
            <ImportExportScreen />
          </div>
        )}
        {screen === "reports" && status && (
          <div className="screen">
            <ReportsScreen canAccounting={hasCapability(module, "accounting")} accountingHint={hint} />
          </div>
        )}
        {screen === "settings" && status && (
          <div className="screen">
            <SettingsScreen
              profileId={profileId}
              onManageShops={onClose}
              onSynchronise={(full) => {
                setScreen("grid");
                void synchronise(full);
              }}
            />
          </div>
        )}
        {screen === "shipping" && (
          <div className="screen">
            <ShippingPage onTracking={() => setScreen("orders")} />
          </div>
        )}
        {!BUILT_SCREENS.has(screen) && (
          <div className="screen">
            <Placeholder title={TITLES[screen]} />
          </div>
        )}
      </main>
      {picking && status && <PickingView profileId={profileId} onClose={() => setPicking(false)} />}
    </div>
  );
}

// A journal run changes the shop: the screens that follow the bulk flow reload.
function Journal() {
  const { changed } = useBulkFlow();
  return <JournalScreen onChanged={changed} />;
}

// Mounted once the shop is open, so the preferences read are the open shop's.
function Freshness(props: { lastSyncAt: number | null; running: boolean; now: number }) {
  const prefs = useShopPrefs();
  return <FreshnessPill {...props} staleHours={prefs.staleHours} />;
}

function FreshnessPill(props: { lastSyncAt: number | null; staleHours: number; running: boolean; now: number }) {
  const fresh = freshness(props.lastSyncAt, props.staleHours, props.now);
  return (
    <span className={"fresh" + (!props.running && fresh.stale ? " stale" : "")}>
      {props.running ? (
        <>
          <span className="spinner" />
          Synchronisation…
        </>
      ) : (
        <>
          <span className="dot" />
          {fresh.label}
        </>
      )}
    </span>
  );
}

function Placeholder({ title }: { title: string }) {
  return (
    <div className="empty placeholder">
      <b>{title}</b>
      <span>{LATER_HINT}</span>
    </div>
  );
}
