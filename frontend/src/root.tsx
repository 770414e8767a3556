// Page root: the start screen or the shell of the open profile, the crash screen,
// and the capture of failures nobody handled.
import { Component, useState, type ErrorInfo, type ReactNode } from "react";
import { reportError } from "./api/errors";
import { BusyIndicator } from "./ui/BusyIndicator";
import { StartScreen } from "./screens/StartScreen";
import { Shell } from "./screens/Shell";

export function PageRoot() {
  // Each opening mounts a fresh shell, even for the same profile.
  const [open, setOpen] = useState<{ id: string; n: number } | null>(null);
  const [openings, setOpenings] = useState(0);
  return (
    <>
      <BusyIndicator />
      {open !== null ? (
        <Shell key={open.n} profileId={open.id} onClose={() => setOpen(null)} />
      ) : (
        <StartScreen
          onOpen={(id) => {
            setOpen({ id, n: openings + 1 });
            setOpenings(openings + 1);
          }}
        />
      )}
    </>
  );
}

export class ErrorBoundary extends Component<{ children: ReactNode }, { error: unknown }> {
  state: { error: unknown } = { error: null };
  static getDerivedStateFromError(error: unknown) {
    return { error: error ?? "erreur" };
  }
  componentDidCatch(error: unknown, info: ErrorInfo) {
    const failed = error instanceof Error ? error : null;
    const report = new Error(failed ? failed.message : String(error));
    report.stack = (failed?.stack ?? "") + "\n" + (info.componentStack ?? "");
    reportError(report, "écran");
  }
  render() {
    const { error } = this.state;
    if (error === null) return this.props.children;
    const message = error instanceof Error && error.message ? error.message : String(error);
    return (
      <div className="crash">
        <h2>Un écran a rencontré une erreur</h2>
        <p>
          Vos données ne sont pas touchées. Rechargez pour reprendre ; si l'erreur revient, envoyez-nous ce message :
        </p>
        <pre>{message}</pre>
        <div>
          <button className="btn pri" onClick={() => window.location.reload()}>
            Recharger
          </button>
        </div>
      </div>
    );
  }
}

export function captureUnhandled(target: Window = window): void {
  target.addEventListener("error", (ev: ErrorEvent) => {
    reportError(ev.error instanceof Error ? ev.error : new Error(ev.message), "fenêtre");
  });
  target.addEventListener("unhandledrejection", (ev: PromiseRejectionEvent) => {
    const r = ev.reason;
    reportError(r instanceof Error ? r : new Error(String(r)), "promesse");
  });
}
