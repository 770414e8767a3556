// Headless Debian Chromium for the end-to-end tests and screenshots.
import { chromium } from "playwright-core";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

/** `locale` and `env` give a browser of another language (the date fields' check). */
export async function launch({ locale = "fr-FR", env = undefined } = {}) {
  const userDataDir = mkdtempSync(join(tmpdir(), "kelvaro-chromium-"));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.KVR_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    locale,
    ...(env ? { env } : {}),
    timezoneId: "Europe/Paris",
    viewport: { width: 1440, height: 900 },
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return context;
}
