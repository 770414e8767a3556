// The state pill of the order formats: a dot in the state's colour and its name, or "?".
import { NO_COLOR } from "./rules";

/** An order left without any state, as a failed payment leaves it (state id 0). */
export const NO_STATE_TEXT = "sans état (paiement inachevé ?)";

export function StatePill({ state, id }: { state: { name: string; color: string } | undefined; id?: number }) {
  if (!state) return <span className="badge b-mute">{id === 0 ? NO_STATE_TEXT : "?"}</span>;
  return (
    <span className="state">
      <i className="dot" style={{ background: state.color || NO_COLOR }} />
      <span className="state-name" title={state.name}>
        {state.name}
      </span>
    </span>
  );
}
