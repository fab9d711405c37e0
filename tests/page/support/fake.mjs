import { createRequire } from "node:module";
import { launch, open } from "./browser.mjs";
const require = createRequire(import.meta.url);
export const { installFakeBackend } = require("./fake-backend.js");

export const T0 = Date.parse("2026-03-01T12:00:00Z");
export const DAY = 86400e3;

// A small vault: names chosen so that search ranking and display rules are visible.
export const ENTRIES = [
  { name: "GitHub", username: "octo@example.com", password: "gh-Secret-1", url: "https://github.com", at: T0 - 9 * DAY },
  { name: "Gmail", username: "me@gmail.com", password: "mail-pass", url: "mail.google.com", at: T0 - 5 * DAY },
  { name: "Bank of Mars", username: "", password: "bank-pw", url: "https://www.marsbank.example/login", at: T0 - 3 * DAY },
  { name: "My git server", username: "admin", password: "", url: "git.example.org", at: T0 - 2 * DAY },
  { name: "", username: "", password: "x", url: "", at: T0 - DAY },
];

// Starts a browser for one test file; `page(seed, opts)` opens the page on a fresh fake
// backend with the clock installed at T0 (unless opts.clock says otherwise).
export async function fakeSuite() {
  const browser = await launch();
  return {
    browser,
    // The clock is paused shortly after T0 so that only the test moves it (runFor).
    page: async (seed = {}, opts = {}) => {
      const p = await open(browser, { init: installFakeBackend, initArg: seed, clock: T0, ...opts });
      await p.clock.pauseAt(T0 + 5000);
      return p;
    },
    close: () => browser.close(),
  };
}

// Unlocks with the fake's master password and waits for the main screen.
export async function unlocked(page) {
  await page.locator("#u-master").fill("correct horse");
  await page.keyboard.press("Enter");
  await page.locator("#app").waitFor();
  await page.waitForFunction(() => document.activeElement.id === "q");
}

export const fake = (page, fn, arg) => page.evaluate(fn, arg);
export const calls = (page, op) => page.evaluate((o) => window.__fake.calls.filter((c) => c[0] === o).map((c) => c[1]), op);
export const toasts = (page) =>
  page.$$eval("#toasts .toast", (ts) => ts.map((t) => ({ kind: t.classList[1], title: t.querySelector("b").textContent, sub: t.querySelector("small")?.textContent ?? "" })));
export const lastToast = async (page) => (await toasts(page)).at(-1);
