// The start screen's small update card.
import { useEffect, useState } from "react";
import { cmd } from "../api/commands";
import { appVersion } from "../api/core";
import { checkUpdates, sentence } from "../api/updates";
import { LATER_HINT, isLater } from "../api/later";
import type { UpdateInfo } from "../api/types";
import { useAction } from "../api/useAction";
import { useEvent } from "../api/useEvent";

export const CHECK_FAILED = "Vérification des mises à jour impossible pour le moment (connexion Internet ?).";

export function UpdateCard() {
  const [info, setInfo] = useState<UpdateInfo | null>(null);
  const [checked, setChecked] = useState(false);
  const [checkFailed, setCheckFailed] = useState(false);
  const [version, setVersion] = useState("");
  // Why this build looks for no updates, when it says so.
  const [off, setOff] = useState<string | null>(null);
  const check = useAction(checkUpdates);
  const install = useAction(cmd.updateInstall);
  const checkLater = isLater("update_check");

  async function runCheck() {
    // No check is built yet: nothing was asked, so nothing failed; the card shows the version.
    if (checkLater) {
      setChecked(true);
      return;
    }
    const answer = await check.run();
    if (answer) {
      if (answer.info) setInfo(answer.info);
      setOff(answer.off);
      setCheckFailed(false);
    } else setCheckFailed(true);
    setChecked(true);
  }

  useEffect(() => {
    void runCheck();
    appVersion().then(setVersion, () => {});
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEvent("update-available", (payload) => {
    setInfo(payload as UpdateInfo);
    setOff(null);
    setCheckFailed(false);
    setChecked(true);
  });

  if (!checked) return null;
  const current = info?.current ?? version;
  const newer = info?.version ?? null;
  const error = install.error ?? (checkFailed ? CHECK_FAILED : null);
  return (
    <div className={"update-card" + (newer ? " has-update" : "")}>
      <div className="update-line">
        <span className="mono">v{current}</span>
        {info && <span className="muted">{info.channel === "beta" ? "canal bêta" : "canal stable"}</span>}
        <button
          className="btn dk sm"
          disabled={checkLater || check.running || off !== null}
          title={checkLater ? LATER_HINT : (off ?? undefined)}
          onClick={() => void runCheck()}
        >
          {check.running ? "…" : "Vérifier"}
        </button>
      </div>
      {newer ? (
        <div className="update-line">
          <span>
            <b>Kelvaro {newer}</b> est disponible.
          </span>
          <InstallButton className="btn pri sm" running={install.running} onInstall={() => void install.run()} />
        </div>
      ) : off ? (
        <div className="muted">{sentence(off)}</div>
      ) : (
        info && <div className="muted">À jour.</div>
      )}
      {error && <div className="side-error">{error}</div>}
    </div>
  );
}

/** The one control that installs an update, disabled while it runs (and while it is not built). */
export function InstallButton(props: { className: string; running: boolean; onInstall: () => void }) {
  const later = isLater("update_install");
  return (
    <button className={props.className} disabled={later || props.running} title={later ? LATER_HINT : undefined} onClick={props.onInstall}>
      {props.running ? "Téléchargement…" : "Installer et redémarrer"}
    </button>
  );
}
