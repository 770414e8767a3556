// Commands the native side does not answer yet: their controls stay disabled.
export const LATER_HINT = "Pas encore disponible";

const later = new Set<string>([]);

export function isLater(command: string): boolean {
  return later.has(command);
}
