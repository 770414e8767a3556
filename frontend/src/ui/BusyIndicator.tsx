import { useEffect, useState } from "react";
import { busyCount, onBusy } from "../api/core";

export function BusyIndicator() {
  const [n, setN] = useState(busyCount);
  useEffect(() => onBusy(setN), []);
  if (n <= 0) return null;
  return (
    <>
      <div className="busy-bar" aria-hidden="true" />
      <div className="busy-pill" role="status" aria-live="polite">
        <span className="spinner" />
        {n > 1 ? `Chargement… (${n})` : "Chargement…"}
      </div>
    </>
  );
}
