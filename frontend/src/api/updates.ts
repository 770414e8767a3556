// The update check as both update cards read it.
import { cmd } from "./commands";
import type { UpdateInfo } from "./types";

/** `off` is the native side's reason when this build looks for no updates (a Validation). */
export type UpdateCheck = { info: UpdateInfo; off: null } | { info: null; off: string };

export async function checkUpdates(): Promise<UpdateCheck> {
  try {
    return { info: await cmd.updateCheck(), off: null };
  } catch (e) {
    const v = e as { kind?: unknown; detail?: unknown } | null;
    if (v && typeof v === "object" && v.kind === "Validation") return { info: null, off: String(v.detail) };
    throw e;
  }
}

/** A native reason written as a sentence of the page. */
export function sentence(text: string): string {
  return text ? text[0].toUpperCase() + text.slice(1) + "." : "";
}
