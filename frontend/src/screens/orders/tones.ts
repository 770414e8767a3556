// The confirmation and error tones of the scan box and the picking.

/** A tone: frequency in Hz and length in seconds. */
type Tone = [number, number];

const GAP_S = 0.04;
const GAIN = 0.15;
const CLOSE_MS = 800;

function play(tones: Tone[]): void {
  try {
    const ctx = new AudioContext();
    let at = ctx.currentTime;
    for (const [hz, seconds] of tones) {
      const osc = ctx.createOscillator();
      osc.type = "sine";
      osc.frequency.value = hz;
      const gain = ctx.createGain();
      gain.gain.value = GAIN;
      osc.connect(gain);
      gain.connect(ctx.destination);
      osc.start(at);
      osc.stop(at + seconds);
      at += seconds + GAP_S;
    }
    setTimeout(() => void ctx.close().catch(() => {}), CLOSE_MS);
  } catch {
    // No sound here: the message on screen says the same.
  }
}

export const confirmTone = () => play([[880, 0.08]]);
export const errorTone = () =>
  play([
    [220, 0.18],
    [180, 0.22],
  ]);
