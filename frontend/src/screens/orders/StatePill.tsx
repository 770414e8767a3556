// The state pill of the order formats: a dot in the state's colour and its name, or "?".
import { NO_COLOR } from "./rules";

export function StatePill({ state }: { state: { name: string; color: string } | undefined }) {
  if (!state) return <span className="badge b-mute">?</span>;
  return (
    <span className="state">
      <i className="dot" style={{ background: state.color || NO_COLOR }} />
      <span className="state-name" title={state.name}>
        {state.name}
      </span>
    </span>
  );
}
