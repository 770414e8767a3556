// Picking: a full-window view over the shell, the setup first, then the preparation of
// the orders it reserved.
import { useState } from "react";
import { PickingPrep } from "./PickingPrep";
import { PickingSetup, type Batch } from "./PickingSetup";

export function PickingView(props: { profileId: string; onClose: () => void }) {
  const [batch, setBatch] = useState<Batch | null>(null);
  return (
    <div className="pick" data-demo="picking">
      {batch ? (
        <PickingPrep batch={batch} profileId={props.profileId} onClose={props.onClose} />
      ) : (
        <PickingSetup onClose={props.onClose} onStart={setBatch} />
      )}
    </div>
  );
}
