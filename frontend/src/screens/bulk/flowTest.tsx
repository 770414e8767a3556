// Test helper: the bulk flow mounted over the memory transport, with its revision shown.
import { act, render } from "@testing-library/react";
import { setTransport } from "../../api/core";
import { MockTransport, type MockHandler } from "../../api/transport";
import { BulkFlowProvider, useBulkFlow, type BulkRequest } from "./BulkFlow";

let flow: ReturnType<typeof useBulkFlow>;
function Probe() {
  flow = useBulkFlow();
  return <span data-testid="rev">{flow.revision}</span>;
}

export function mountFlow(handlers: Record<string, MockHandler>): MockTransport {
  const t = new MockTransport({ report_error: () => null, ...handlers });
  setTransport(t);
  render(
    <BulkFlowProvider profileId="p1">
      <Probe />
    </BulkFlowProvider>,
  );
  return t;
}

export const openFlow = (r: BulkRequest) => act(() => flow.start(r));
