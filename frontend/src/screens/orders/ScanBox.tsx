// "Douchette": an order's reference or number is scanned, then its parcel's label.
import { useRef, useState } from "react";
import { frCount, plural } from "../../ui/format";
import { confirmTone, errorTone } from "./tones";
import { namedOrder, type ScanOrder } from "./tracking";

export function ScanBox(props: { orders: ScanOrder[]; onScan: (reference: string, tracking: string) => void }) {
  const [code, setCode] = useState("");
  const [waiting, setWaiting] = useState<ScanOrder | null>(null);
  const [count, setCount] = useState(0);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const input = useRef<HTMLInputElement>(null);

  const take = () => {
    const scannedCode = code.trim();
    setCode("");
    if (scannedCode === "") return;
    const named = namedOrder(props.orders, scannedCode);
    if (waiting && !named) {
      props.onScan(waiting.reference, scannedCode);
      confirmTone();
      setCount((n) => n + 1);
      setMessage({ ok: true, text: waiting.reference + " ← " + scannedCode });
      setWaiting(null);
    } else if (named) {
      setWaiting(named);
      confirmTone();
      setMessage({ ok: true, text: named.reference + " · " + named.firstname + " " + named.lastname + " : scannez l'étiquette du colis" });
    } else {
      errorTone();
      setMessage({ ok: false, text: "« " + scannedCode + " » : commande inconnue (90 derniers jours)" });
    }
  };

  return (
    <div className="scan-box" data-demo="tracking-scan">
      <div className="field-label">{waiting ? "Colis de la commande " + waiting.reference : "Scannez la commande (référence ou n°)"}</div>
      <input
        ref={input}
        className="scan-input mono"
        aria-label="Code scanné"
        placeholder={waiting ? "N° de suivi…" : "Référence de commande…"}
        autoFocus
        value={code}
        onChange={(e) => setCode(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            take();
          }
        }}
      />
      {message && (
        <div className={"scan-fb " + (message.ok ? "ok" : "err")} role="status">
          {message.text}
        </div>
      )}
      <div className="muted small">
        {frCount(count)} colis {plural(count, "scanné")} · chaque ligne est contrôlée dans l'aperçu
      </div>
      {waiting && (
        <button
          className="btn sm"
          onClick={() => {
            setWaiting(null);
            setMessage(null);
            input.current?.focus();
          }}
        >
          Annuler {waiting.reference}
        </button>
      )}
    </div>
  );
}
