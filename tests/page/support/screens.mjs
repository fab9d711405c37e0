// The screens and states of the page that the accessibility tests visit, each reached from
// a fresh page on the fake backend in the window's smallest size.
import assert from "node:assert/strict";
import { unlocked, ENTRIES, T0, DAY } from "./fake.mjs";
import { artifact } from "./browser.mjs";
import { axeViolations, controlBoxes, geometryFaults } from "./access.mjs";

// The window's own minimum size.
export const MIN = { width: 760, height: 520 };

// GitHub with three revisions, so that the editor shows a history with passwords.
export const WITH_HISTORY = [
  { versions: [
    { name: "GitHub", username: "octo@example.com", password: "gh-Secret-1", url: "https://github.com", at: T0 - 9 * DAY },
    { name: "GitHub", username: "octocat", password: "gh-Secret-1", url: "https://github.com", at: T0 - 4 * DAY },
    { name: "GitHub", username: "octocat", password: "gh-Secret-2!xY", url: "https://github.com", notes: "2FA on the phone", at: T0 - DAY },
  ] },
  ...ENTRIES.filter((e) => e.name !== "GitHub"),
];

export const openRow = async (page, name) => {
  await page.locator("#list .row", { hasText: name }).click();
  await page.waitForFunction((n) => document.querySelector("#f-name").value === n, name);
};

// Every screen and state a person meets, each reached from a fresh page.
export const SCREENS = [
  ["setup-local", { exists: false }, async () => {}],
  ["setup-new", { exists: false }, async (p) => { await p.getByRole("button", { name: "New account" }).click(); }],
  ["setup-join", { exists: false }, async (p) => { await p.getByRole("button", { name: "Join existing" }).click(); }],
  ["setup-error", { exists: false }, async (p) => {
    await p.getByRole("button", { name: "New account" }).click();
    await p.locator("#s-go").click();
    await p.locator("#s-err").waitFor();
  }],
  ["unlock", {}, async () => {}],
  ["unlock-error", {}, async (p) => {
    await p.locator("#u-master").fill("wrong");
    await p.keyboard.press("Enter");
    await p.locator("#u-err").waitFor();
  }],
  ["main-empty-vault", { entries: [] }, unlocked],
  ["main-list", { entries: WITH_HISTORY }, unlocked],
  ["main-no-match", { entries: WITH_HISTORY }, async (p) => {
    await unlocked(p);
    await p.locator("#q").fill("zebra");
  }],
  ["editor", { entries: WITH_HISTORY }, async (p) => {
    await unlocked(p);
    await openRow(p, "GitHub");
    await p.waitForFunction(() => document.querySelectorAll("#hist li").length === 3);
    await p.locator("#hist li").nth(1).getByRole("button", { name: "Reveal password" }).click();
  }],
  ["editor-unsaved", { entries: WITH_HISTORY }, async (p) => {
    await unlocked(p);
    await openRow(p, "GitHub");
    await p.waitForFunction(() => document.querySelectorAll("#hist li").length === 3);
    await p.locator("#f-notes").fill("2FA on the phone\nBackup codes in the safe");
    await p.locator("#del").click(); // armed
  }],
  ["editor-new", { entries: WITH_HISTORY }, async (p) => {
    await unlocked(p);
    await p.keyboard.press("Control+n");
    await p.locator("#f-name").fill("Router");
    await p.locator("#gen").click();
    await p.waitForFunction(() => document.querySelector("#f-pass").value.length === 24);
  }],
  ["toasts", { entries: WITH_HISTORY }, async (p) => {
    await unlocked(p);
    await p.keyboard.press("Enter");
    await p.waitForFunction(() => document.querySelectorAll("#toasts .toast").length === 1);
    await p.keyboard.press("Shift+Enter");
    await p.waitForFunction(() => document.querySelectorAll("#toasts .toast").length === 2);
    await p.evaluate(() => { window.__fake.fail.Copy = "clipboard unavailable"; });
    await p.keyboard.press("Enter");
    await p.waitForFunction(() => document.querySelectorAll("#toasts .toast").length === 3);
  }],
];

// Opens a fresh page in the smallest window and brings it to a screen.
export async function screen(suite, seed, reach, opts = {}) {
  const page = await suite.page(seed, opts);
  await page.setViewportSize(MIN);
  await page.locator(seed.exists === false ? "#setup" : "#unlock").waitFor();
  await reach(page);
  return page;
}

// Every screen in one theme: a screenshot for review by eye, no serious or critical axe
// violation, and every control inside the window, unclipped and uncovered.
export async function checkEveryScreen(suite, scheme) {
  const report = [];
  for (const [name, seed, reach] of SCREENS) {
    const page = await screen(suite, seed, reach, { colorScheme: scheme });
    await page.screenshot({ path: artifact(`min-${name}-${scheme}.png`), animations: "disabled" });
    for (const v of await axeViolations(page)) report.push(`${name}: ${v}`);
    for (const f of geometryFaults(await controlBoxes(page), MIN.width, MIN.height)) report.push(`${name}: ${f}`);
    assert.deepEqual(page.errors, [], name);
    await page.close();
  }
  return report;
}
