import { afterEach, describe, expect, it, vi } from "vitest";
import { confirmTone, errorTone } from "./tones";

interface Node {
  to?: unknown;
  connect(to: unknown): void;
}
interface Osc extends Node {
  type: string;
  frequency: { value: number };
  at?: number;
  until?: number;
  start(at: number): void;
  stop(at: number): void;
}
interface Gain extends Node {
  gain: { value: number };
}
interface Context {
  oscs: Osc[];
  closedAt: number | null;
  destination: object;
}

function node<T extends object>(extra: T): T & Node {
  const n = { ...extra } as T & Node;
  n.connect = (to) => void (n.to = to);
  return n;
}

function stubAudio(contexts: Context[]) {
  vi.stubGlobal(
    "AudioContext",
    class {
      currentTime = 5;
      destination = {};
      oscs: Osc[] = [];
      closedAt: number | null = null;
      constructor() {
        contexts.push(this);
      }
      createOscillator(): Osc {
        const o = node({ type: "", frequency: { value: 0 } }) as Osc;
        o.start = (at) => void (o.at = at);
        o.stop = (at) => void (o.until = at);
        this.oscs.push(o);
        return o;
      }
      createGain(): Gain {
        return node({ gain: { value: 0 } });
      }
      close() {
        this.closedAt = Date.now();
        return Promise.resolve();
      }
    },
  );
}

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("tones", () => {
  it("plays sine tones at gain 0.15 in a context of their own, 0.04 s apart, closed 800 ms after the start", () => {
    vi.useFakeTimers({ now: 0 });
    const contexts: Context[] = [];
    stubAudio(contexts);
    confirmTone();
    errorTone();
    const round = (s: number | undefined) => Math.round((s ?? 0) * 1000) / 1000;
    expect(
      contexts.map((c) =>
        c.oscs.map((o) => {
          const gain = o.to as Gain;
          return [o.type, o.frequency.value, round(o.at), round(o.until), gain.gain.value, gain.to === c.destination];
        }),
      ),
    ).toEqual([
      [["sine", 880, 5, 5.08, 0.15, true]],
      [
        ["sine", 220, 5, 5.18, 0.15, true],
        ["sine", 180, 5.22, 5.44, 0.15, true],
      ],
    ]);
    vi.advanceTimersByTime(799);
    expect(contexts.map((c) => c.closedAt)).toEqual([null, null]);
    vi.advanceTimersByTime(1);
    expect(contexts.map((c) => c.closedAt)).toEqual([800, 800]);
  });

  it("shows nothing when sound cannot be played", () => {
    vi.stubGlobal("AudioContext", undefined);
    expect(() => confirmTone()).not.toThrow();
    vi.stubGlobal(
      "AudioContext",
      class {
        constructor() {
          throw new Error("NotAllowedError");
        }
      },
    );
    expect(() => errorTone()).not.toThrow();
  });
});
