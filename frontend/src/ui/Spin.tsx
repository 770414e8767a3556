// Spinner shown inside a control once its action has run 300 ms.
export function Spin({ on }: { on: boolean }) {
  return on ? <span className="spinner" /> : null;
}
