// Launches Debian's Chromium headless through playwright-core and opens the page.
// Every request the page makes is checked: only file: URLs and loopback addresses pass.
import { chromium } from "playwright-core";
import { mkdtempSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const PAGE_FILE = process.env.VL_PAGE_HTML || resolve(here, "../../../app/desktop/frontend/index.html");
export const PAGE_URL = pathToFileURL(PAGE_FILE).href;
export const ARTIFACTS = process.env.VL_PAGE_ARTIFACTS || resolve(here, "../artifacts");

const FLAGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

function loopbackOnly(url) {
  if (url.startsWith("file:") || url.startsWith("data:") || url.startsWith("about:")) return true;
  try {
    const host = new URL(url).hostname;
    return host === "127.0.0.1" || host === "[::1]";
  } catch {
    return false;
  }
}

// One browser per test file; a fresh profile directory each time.
export async function launch() {
  const profile = mkdtempSync(join(tmpdir(), "vl-page-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.VL_CHROMIUM || "/usr/bin/chromium",
    headless: true, // playwright-core adds --headless itself
    args: FLAGS.filter((f) => f !== "--headless"),
    viewport: { width: 980, height: 660 },
  });
  await context.route("**/*", (route) =>
    loopbackOnly(route.request().url()) ? route.continue() : route.abort("blockedbyclient"));
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens a new tab on the page. `init` runs before the page's own script (the bridge);
// `clock` installs the controllable clock at that time.
export async function open(browser, { init, initArg, clock, colorScheme = "dark", reducedMotion = "no-preference", url = PAGE_URL } = {}) {
  const page = await browser.context.newPage();
  await page.emulateMedia({ colorScheme, reducedMotion });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  page.on("dialog", (d) => {
    errors.push(new Error("unexpected dialog: " + d.message()));
    d.dismiss();
  });
  if (clock !== undefined) await page.clock.install({ time: clock });
  if (init) await page.addInitScript(init, initArg);
  await page.goto(url);
  page.errors = errors;
  return page;
}

export function artifact(name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  return join(ARTIFACTS, name);
}
