// Cases that hinge on timers or on the order answers arrive in, with the fake backend and
// the browser's controllable clock: toasts, delete arming, copy feedback, the status ticker,
// overlapping loads and the write queue.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { fakeSuite, unlocked, calls, fake, ENTRIES, toasts, lastToast } from "../support/fake.mjs";

let suite;
before(async () => { suite = await fakeSuite(); });
after(() => suite.close());

async function mainWith(seed = { entries: ENTRIES }) {
  const page = await suite.page(seed);
  await unlocked(page);
  return page;
}
const openRow = async (page, name) => {
  await page.locator("#list .row", { hasText: name }).click();
  await page.waitForFunction((n) => document.querySelector("#f-name").value === n, name);
};

test("toasts: stack of three, 2.2 s or 4.5 s, then a 0.25 s fade", async () => {
  const page = await mainWith();
  const copy = (name, key) => page.locator("#list .row", { hasText: name }).getByTitle(key).click();
  await page.locator("#list .row", { hasText: "Gmail" }).hover();
  await copy("Gmail", "Copy username (⇧↵)");
  await copy("Gmail", "Copy password (↵)");
  await page.waitForFunction(() => document.querySelectorAll(".toast").length === 2);
  await page.clock.runFor(1000);
  await fake(page, () => { window.__fake.fail.Copy = "clipboard unavailable"; });
  await copy("Gmail", "Copy username (⇧↵)");
  await page.waitForFunction(() => document.querySelectorAll(".toast").length === 3);
  await fake(page, () => { delete window.__fake.fail.Copy; });
  await page.locator("#list .row", { hasText: "GitHub" }).hover();
  await copy("GitHub", "Copy username (⇧↵)");
  await page.waitForFunction(() => document.querySelector("#toasts").lastElementChild.textContent.includes("GitHub"));
  assert.deepEqual((await toasts(page)).map((t) => t.title), ["Password copied", "Couldn't copy", "Username copied"], "the oldest went at once");
  assert.deepEqual((await toasts(page))[1], { kind: "error", title: "Couldn't copy", sub: "clipboard unavailable" });
  assert.equal(await page.$eval("#toasts", (s) => [s.getAttribute("aria-live"), getComputedStyle(s).pointerEvents].join()), "polite,none");
  // The password toast was made 1 s before the others.
  await page.clock.runFor(1199);
  assert.equal((await toasts(page)).length, 3);
  await page.clock.runFor(1);
  assert.ok(await page.$eval("#toasts .toast", (t) => t.classList.contains("out")));
  await page.clock.runFor(250);
  assert.deepEqual((await toasts(page)).map((t) => t.title), ["Couldn't copy", "Username copied"]);
  await page.clock.runFor(1000);
  assert.deepEqual((await toasts(page)).map((t) => t.title), ["Couldn't copy"]);
  await page.clock.runFor(2300 - 250 - 1);
  assert.equal((await toasts(page)).length, 1);
  await page.clock.runFor(1 + 250);
  assert.equal((await toasts(page)).length, 0);
  await page.close();
});

test("delete arms for 3 s, then a second click deletes", async () => {
  const page = await mainWith();
  await openRow(page, "Gmail");
  const del = page.locator("#del");
  await del.click();
  assert.equal(await del.textContent(), "Click again to delete");
  assert.ok(await del.evaluate((b) => b.classList.contains("armed")));
  await page.clock.runFor(2999);
  assert.equal(await del.textContent(), "Click again to delete");
  await page.clock.runFor(1);
  assert.equal(await del.textContent(), "Delete entry");
  assert.equal(await del.evaluate((b) => b.classList.contains("armed")), false);
  assert.deepEqual(await calls(page, "Delete"), []);
  // Unsaved changes do not hold a deletion back.
  await page.locator("#f-user").fill("changed");
  await del.click();
  await page.clock.runFor(2000);
  await del.click();
  await page.waitForFunction(() => [...document.querySelectorAll(".toast b")].some((b) => b.textContent === "Deleted"));
  assert.deepEqual(await lastToast(page), { kind: "ok", title: "Deleted", sub: "Gmail · history stays in your vault" });
  assert.equal((await calls(page, "Delete")).length, 1);
  assert.equal(await page.locator("#detail").isVisible(), false);
  assert.equal(await page.locator("#list .row", { hasText: "Gmail" }).count(), 0);
  await page.close();
});

test("field copy buttons: nothing for an empty field, check mark for 1.2 s", async () => {
  const page = await mainWith();
  await openRow(page, "Bank of Mars");
  const user = page.getByRole("button", { name: "Copy username", exact: true });
  await user.click();
  assert.deepEqual(await fake(page, () => window.__fake.clipboard), []);
  assert.equal((await toasts(page)).length, 0);
  const pass = page.getByRole("button", { name: "Copy password", exact: true });
  await page.locator("#f-pass").fill("typed-not-saved");
  await pass.click();
  await page.waitForFunction(() => window.__fake.clipboard.length === 1);
  assert.deepEqual(await fake(page, () => window.__fake.clipboard), [{ text: "typed-not-saved", secret: true }]);
  assert.deepEqual(await lastToast(page), { kind: "ok", title: "Password copied", sub: "Clears in 30s" });
  const icon = () => pass.evaluate((b) => [b.classList.contains("ok"), b.querySelectorAll("path").length]);
  assert.deepEqual(await icon(), [true, 1]);
  await page.clock.runFor(1200);
  assert.deepEqual(await icon(), [false, 2]);
  await page.getByRole("button", { name: "Copy website" }).click();
  await page.waitForFunction(() => window.__fake.clipboard.length === 2);
  assert.deepEqual(await lastToast(page), { kind: "ok", title: "Copied", sub: "" });
  // A reveal toggle pressed twice leaves the field masked.
  const reveal = page.locator('[data-reveal="f-pass"]');
  await reveal.click();
  assert.equal(await page.locator("#f-pass").getAttribute("type"), "text");
  await reveal.click();
  assert.equal(await page.locator("#f-pass").getAttribute("type"), "password");
  await page.close();
});

test("sync statuses and the ticker", async () => {
  const local = await mainWith();
  await local.locator("#sync").click();
  await local.waitForFunction(() => document.querySelector("#status").textContent === "Local-only vault");
  assert.deepEqual(await lastToast(local), { kind: "ok", title: "Local-only vault", sub: "Nothing to sync" });
  assert.equal(await local.$eval("#pip", (p) => p.className), "pip idle");
  await local.clock.runFor(60e3);
  assert.equal(await local.locator("#status").textContent(), "Local-only vault");
  await local.close();

  const page = await mainWith({ entries: ENTRIES, server: "https://s.example" });
  await fake(page, () => window.__fake.hold("Sync"));
  await page.locator("#sync").click();
  assert.equal(await page.locator("#status").textContent(), "Syncing…");
  assert.deepEqual(await page.$eval("#sync", (b) => [b.disabled, b.classList.contains("spin")]), [true, true]);
  await fake(page, () => window.__fake.unhold("Sync"));
  await page.waitForFunction(() => document.querySelector("#status").textContent === "Synced just now");
  assert.deepEqual(await lastToast(page), { kind: "ok", title: "Synced", sub: "pushed 0, pulled 0" });
  assert.deepEqual(await page.$eval("#sync", (b) => [b.disabled, b.classList.contains("spin")]), [false, false]);
  assert.equal(await page.$eval("#pip", (p) => p.className), "pip");
  await page.clock.runFor(120e3);
  assert.equal(await page.locator("#status").textContent(), "Synced 2 minutes ago");
  await fake(page, () => { window.__fake.fail.Sync = "sign-in failed: connection refused"; });
  await page.locator("#sync").click();
  await page.waitForFunction(() => document.querySelector("#status").textContent === "Sync failed · working offline");
  assert.deepEqual(await lastToast(page), { kind: "error", title: "Sync failed", sub: "sign-in failed: connection refused" });
  assert.equal(await page.$eval("#pip", (p) => p.className), "pip warn");
  await page.clock.runFor(15e3);
  assert.match(await page.locator("#status").textContent(), /^Synced \d+ minutes ago$/);
  await page.close();
});

test("overlapping loads: the later one wins whichever answers first", async () => {
  const page = await mainWith();
  await fake(page, () => window.__fake.hold("Get"));
  await page.locator("#list .row", { hasText: "GitHub" }).click();
  await page.locator("#list .row", { hasText: "Gmail" }).click();
  await page.waitForFunction(() => window.__fake.pending("Get") === 2);
  assert.equal(await page.locator("#list .row.hi .t b").textContent(), "Gmail", "the click repaints at once");
  // Answer the later load first, then the earlier one.
  await fake(page, () => { const h = window.__fake.held.Get; const later = h.pop(); later(); });
  await page.waitForFunction(() => document.querySelector("#f-name").value === "Gmail");
  await fake(page, () => window.__fake.unhold("Get"));
  await page.clock.runFor(10);
  assert.equal(await page.locator("#f-name").inputValue(), "Gmail");
  assert.equal(await page.locator("#list .row.open .t b").textContent(), "Gmail");
  await page.close();
});

test("write queue: one write at a time, a failure does not block the next", async () => {
  const page = await mainWith({ entries: ENTRIES, server: "https://s.example" });
  await openRow(page, "Gmail");
  await fake(page, () => { window.__fake.hold("Save"); window.__fake.fail.Save = "disk full"; });
  await page.locator("#f-user").fill("new-user");
  await page.locator("#save").click();
  assert.deepEqual(await page.$eval("#save", (b) => [b.disabled, b.textContent]), [true, "Saving…"]);
  await page.locator("#sync").click();
  await page.clock.runFor(10);
  assert.deepEqual(await calls(page, "Sync"), [], "sync waits behind the save");
  await fake(page, () => window.__fake.unhold("Save"));
  await page.waitForFunction(() => window.__fake.calls.some((c) => c[0] === "Sync"));
  await page.waitForFunction(() => [...document.querySelectorAll(".toast b")].some((b) => b.textContent === "Couldn't save"));
  assert.ok((await toasts(page)).some((t) => t.title === "Couldn't save" && t.sub === "disk full" && t.kind === "error"));
  assert.deepEqual(await page.$eval("#save", (b) => [b.disabled, b.textContent]), [false, "Save"]);
  assert.equal(await page.locator("#f-user").inputValue(), "new-user", "the edit is kept");
  assert.equal(await page.$eval("#savebar", (b) => b.classList.contains("show")), true);
  // Empty names are refused before any call.
  await page.locator("#f-name").fill("   ");
  await page.keyboard.press("Control+s");
  await page.waitForFunction(() => [...document.querySelectorAll(".toast b")].some((b) => b.textContent === "Give it a name first"));
  assert.equal(await page.evaluate(() => document.activeElement.id), "f-name");
  assert.equal((await calls(page, "Save")).length, 1);
  // Typing the old values back makes the editor clean again.
  await page.locator("#f-name").fill("Gmail");
  await page.locator("#f-user").fill("me@gmail.com");
  assert.equal(await page.$eval("#savebar", (b) => b.classList.contains("show")), false);
  await page.close();
});

test("a new entry: clean until typed in, Discard closes it, Enter in a field saves", async () => {
  const page = await mainWith();
  await page.locator("#new").click();
  assert.equal(await page.locator("#d-meta").textContent(), "New entry");
  assert.equal(await page.locator("#del").isVisible(), false);
  assert.equal(await page.locator("#hist-wrap").isVisible(), false);
  assert.equal(await page.$eval("#d-av .av", (a) => a.textContent), "?");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("#detail").isVisible(), false);
  await page.locator("#new2").click();
  await page.locator("#f-name").fill("  Spaced  ");
  assert.equal(await page.locator("#sb-msg").textContent(), "New entry");
  await page.locator("#discard").click();
  assert.equal(await page.locator("#detail").isVisible(), false);
  await page.locator("#new").click();
  await page.locator("#f-name").fill("  Spaced  ");
  await page.locator("#f-name").press("Enter");
  await page.waitForFunction(() => document.querySelector("#d-meta").textContent.startsWith("Version 1"));
  assert.deepEqual((await calls(page, "Save"))[0], ["", "  Spaced  ", "", "", "", ""]);
  assert.equal(await page.locator("#list .row.open .t b").textContent(), "  Spaced  ");
  await page.close();
});

test("companion links open in the system browser; reduced motion shortens every animation", async () => {
  const page = await suite.page({ entries: ENTRIES }, { reducedMotion: "reduce" });
  await unlocked(page);
  const url = page.url();
  await page.getByRole("link", { name: "Android app" }).click();
  await page.getByRole("link", { name: "Browser extension" }).click();
  const opened = await fake(page, () => window.__fake.opened);
  assert.equal(opened.length, 2);
  assert.ok(opened.every((a) => a.startsWith("https://")), opened.join());
  assert.equal(page.url(), url, "the window never navigates away");
  assert.match(await page.locator(".foot").innerText(), /Get Android app · Browser extension$/);
  await page.locator("#list .row", { hasText: "Gmail" }).click();
  await page.locator("#detail .wrap.rise-in").waitFor();
  assert.equal(await page.$eval("#detail .wrap", (w) => getComputedStyle(w).animationDuration), "1e-05s");
  assert.equal(await page.$eval("#savebar", (b) => getComputedStyle(b).transitionDuration.split(",")[0]), "1e-05s");
  await page.close();
});
