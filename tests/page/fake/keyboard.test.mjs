// The page by keyboard alone: on every screen each control is a tab stop with a visible
// focus ring and focus never scrolls anything sideways; and each control works with Enter
// or Space. Run in the window's smallest size.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { fakeSuite } from "../support/fake.mjs";
import { SCREENS, screen } from "../support/screens.mjs";

let suite;
before(async () => { suite = await fakeSuite(); });
after(() => suite.close());

// The controls a screen offers to the keyboard: visible, not disabled, not hidden from
// assistive technology, and not taken out of the tab order on purpose.
const offered = (page) => page.evaluate(() => [...document.body.querySelectorAll("button, a[href], input, textarea, [tabindex]")]
  .filter((el) => el.tabIndex >= 0 && !el.disabled && !el.closest("[hidden], [inert], [aria-hidden=true]")
    && getComputedStyle(el).visibility !== "hidden" && el.getClientRects().length > 0)
  .map((el) => el.id || el.getAttribute("aria-label") || el.textContent.trim()));

// Tabs through the whole screen once, from where focus is round to it again. At every stop: what has
// focus, whether it shows a ring (a solid outline of at least 2 px on it or on its boxed
// field) and whether anything has been scrolled sideways.
async function tabWalk(page) {
  const stops = [];
  for (let i = 0; i < 80; i++) {
    await page.keyboard.press("Tab");
    const s = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      const ringOf = (x) => x && getComputedStyle(x).outlineStyle === "solid" && parseFloat(getComputedStyle(x).outlineWidth) >= 2;
      const sideways = [...document.querySelectorAll("*")].filter((x) => x.scrollLeft !== 0).map((x) => x.id || x.className);
      // Controls may share a label (one history button per revision): each gets a number.
      window.__walkIds ??= new WeakMap();
      if (!window.__walkIds.has(el)) window.__walkIds.set(el, (window.__walkN = (window.__walkN || 0) + 1));
      const name = el.id || el.getAttribute("aria-label") || el.textContent.trim();
      return { key: window.__walkIds.get(el), name, ring: ringOf(el) || ringOf(el.closest(".ctl.boxed")), sideways };
    });
    if (!s) continue; // past the last control, before Tab comes round to the first again
    if (stops.length && s.key === stops[0].key) break;
    stops.push(s);
  }
  return stops;
}

test("keyboard: every control of every screen is a tab stop with a visible ring, and nothing shifts sideways", async () => {
  const faults = [];
  for (const [name, seed, reach] of SCREENS.filter(([n]) => n !== "toasts")) {
    const page = await screen(suite, seed, reach);
    const want = await offered(page);
    const stops = await tabWalk(page);
    const got = stops.map((s) => s.name);
    for (const c of want) if (!got.includes(c)) faults.push(`${name}: ${c} is not reached by Tab`);
    for (const s of stops) {
      if (!s.ring) faults.push(`${name}: ${s.name} has no focus ring`);
      if (s.sideways.length) faults.push(`${name}: focus on ${s.name} scrolled ${s.sideways} sideways`);
    }
    await page.close();
  }
  assert.deepEqual(faults, []);
});

// Each control does its job with Enter or Space (the slider with an arrow key).
// [screen, control, key, what must then hold in the page]
const OPERATE = [
  ["setup-local", "#setup [data-mode=new]", "Space", () => document.querySelector("#setup [data-mode=new]").getAttribute("aria-pressed") === "true"],
  ["setup-local", '[data-reveal="s-master"]', "Enter", () => document.querySelector("#s-master").type === "text"],
  ["setup-local", "#s-go", "Enter", () => document.querySelector("#s-err").textContent === "Enter your email."],
  ["unlock", '[data-reveal="u-master"]', "Space", () => document.querySelector('[data-reveal="u-master"]').getAttribute("aria-pressed") === "true"],
  ["unlock", "#u-go", "Enter", () => !document.querySelector("#u-err").hidden],
  ["main-list", "#sync", "Enter", () => window.__fake.calls.some((c) => c[0] === "Sync")],
  ["main-list", "#lock", "Space", () => !document.querySelector("#unlock").hidden],
  ["main-list", "#new", "Enter", () => document.activeElement.id === "f-name"],
  ["main-list", "#new2", "Space", () => !document.querySelector("#detail").hidden],
  ["main-list", ".foot a[href$=android]", "Enter", () => window.__fake.opened.length === 1],
  ["main-no-match", "#nolist button", "Enter", () => document.querySelector("#f-name").value === "zebra"],
  ["editor", '[data-copy="f-user"]', "Enter", () => window.__fake.clipboard.at(-1)?.text === "octocat"],
  ["editor", '[data-reveal="f-pass"]', "Space", () => document.querySelector("#f-pass").type === "text" && document.querySelector('[data-reveal="f-pass"]').getAttribute("aria-pressed") === "true"],
  ["editor", '[data-copy="f-pass"]', "Enter", () => window.__fake.clipboard.at(-1)?.secret === true],
  ["editor", "#open-url", "Space", () => window.__fake.opened.at(-1) === "https://github.com"],
  ["editor", '[data-copy="f-url"]', "Enter", () => window.__fake.clipboard.at(-1)?.text === "https://github.com"],
  ["editor", "#gen", "Space", () => document.querySelector("#f-pass").value.length === 24],
  ["editor", "#g-len", "ArrowRight", () => document.querySelector("#g-len-v").textContent === "25"],
  ["editor", "#hist li:nth-child(3) [aria-label='Reveal password']", "Space", () => document.querySelector("#hist li:nth-child(3) code").textContent === "gh-Secret-1"],
  ["editor", "#hist li:nth-child(3) [aria-label=\"Copy this version's password\"]", "Enter", () => window.__fake.clipboard.at(-1)?.text === "gh-Secret-1"],
  ["editor", "#del", "Enter", () => document.querySelector("#del").classList.contains("armed")],
  ["editor-unsaved", "#discard", "Enter", () => !document.querySelector("#savebar").classList.contains("show")],
  ["editor-unsaved", "#save", "Space", () => window.__fake.calls.some((c) => c[0] === "Save")],
];

test("keyboard: each control works with Enter or Space", async () => {
  const faults = [];
  for (const [name, sel, key, done] of OPERATE) {
    const [, seed, reach] = SCREENS.find(([n]) => n === name);
    const page = await screen(suite, seed, reach);
    await page.locator(sel).focus();
    await page.keyboard.press(key);
    await page.waitForFunction(done, null, { timeout: 5000 }).catch(() => faults.push(`${name}: ${key} on ${sel} did nothing`));
    await page.close();
  }
  assert.deepEqual(faults, []);
});
