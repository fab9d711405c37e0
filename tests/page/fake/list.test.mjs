// The sidebar: search, ranking, highlight, copying from rows and the keyboard map.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { fakeSuite, unlocked, calls, fake, ENTRIES, toasts, lastToast } from "../support/fake.mjs";

let suite;
before(async () => { suite = await fakeSuite(); });
after(() => suite.close());

const names = (page) => page.$$eval("#list .row .t b", (bs) => bs.map((b) => b.textContent));
const hiName = (page) => page.$eval("#list .row.hi .t b", (b) => b.textContent);
const clip = (page) => fake(page, () => window.__fake.clipboard);

async function mainWith(entries = ENTRIES) {
  const page = await suite.page({ entries });
  await unlocked(page);
  return page;
}

test("rows show name, username, host or placeholders", async () => {
  const page = await mainWith();
  const rows = await page.$$eval("#list .row", (rs) => rs.map((r) => [r.id.slice(0, 2), r.querySelector(".av").textContent, r.querySelector(".t b").textContent, r.querySelector(".t span").textContent, r.getAttribute("role")]));
  assert.deepEqual(rows, [
    ["r-", "•", "Untitled", "No username", "option"],
    ["r-", "B", "Bank of Mars", "marsbank.example", "option"],
    ["r-", "G", "GitHub", "octo@example.com", "option"],
    ["r-", "G", "Gmail", "me@gmail.com", "option"],
    ["r-", "M", "My git server", "admin", "option"],
  ]);
  assert.equal(await page.$eval("#list", (l) => [l.getAttribute("role"), l.getAttribute("aria-label")].join()), "listbox,Entries");
  assert.equal(await hiName(page), "Untitled");
  assert.equal(await page.$eval("#q", (q) => q.getAttribute("aria-activedescendant")), await page.$eval("#list .row.hi", (r) => r.id));
  await page.close();
});

test("search filters, ranks name matches first and highlights the first row", async () => {
  const page = await mainWith();
  const cases = [
    ["git", ["GitHub", "My git server"]],
    ["GIT", ["GitHub", "My git server"]],
    ["  ", ["Untitled", "Bank of Mars", "GitHub", "Gmail", "My git server"]],
    ["mail", ["Gmail"]],
    ["example", ["Bank of Mars", "GitHub", "My git server"]],
    ["g admin", ["My git server"]],
    ["o", ["Bank of Mars", "GitHub", "Gmail", "My git server"]], // only "Bank of Mars" has it in its name
    ["mars bank", ["Bank of Mars"]],
  ];
  for (const [q, want] of cases) {
    await page.locator("#q").fill(q);
    assert.deepEqual(await names(page), want, JSON.stringify(q));
    assert.equal(await hiName(page), want[0]);
  }
  await page.close();
});

test("no-result panel offers to create the entry", async () => {
  const page = await mainWith();
  await page.locator("#q").fill("  zebra  ");
  assert.equal(await page.locator("#list .row").count(), 0);
  assert.equal(await page.locator("#list").isVisible(), false);
  assert.equal(await page.locator("#nolist p").textContent(), "Nothing matches “zebra”");
  assert.equal(await page.locator("#nolist b").textContent(), "“zebra”");
  await page.getByRole("button", { name: "Create “zebra”" }).click();
  assert.equal(await page.locator("#f-name").inputValue(), "zebra");
  assert.equal(await page.$eval("#savebar", (b) => b.classList.contains("show")), true);
  assert.equal(await page.locator("#sb-msg").textContent(), "New entry");
  await page.close();

  const empty = await mainWith([]);
  assert.equal(await empty.locator("#nolist p").textContent(), "Your vault is empty.");
  await empty.getByRole("button", { name: "Add your first entry" }).click();
  assert.equal(await empty.locator("#detail").isVisible(), true);
  assert.equal(await empty.$eval("#savebar", (b) => b.classList.contains("show")), false, "nothing typed: no unsaved changes");
  await empty.close();
});

test("arrow keys move the highlight and wrap", async () => {
  const page = await mainWith();
  await page.locator("#q").fill("g");
  const order = await names(page);
  assert.equal(order.length, 4);
  const steps = [["ArrowUp", 3], ["ArrowDown", 0], ["ArrowDown", 1], ["ArrowDown", 2], ["ArrowDown", 3], ["ArrowDown", 0]];
  for (const [key, idx] of steps) {
    await page.keyboard.press(key);
    assert.equal(await hiName(page), order[idx], key);
  }
  await page.locator("#q").fill("zzz");
  await page.keyboard.press("ArrowDown");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("Enter copies the password, Shift+Enter the username, with toasts and flash", async () => {
  const page = await mainWith();
  await page.locator("#q").fill("github");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => window.__fake.clipboard.length === 1);
  assert.deepEqual(await clip(page), [{ text: "gh-Secret-1", secret: true }]);
  assert.deepEqual(await lastToast(page), { kind: "ok", title: "Password copied", sub: "GitHub · clears in 30s" });
  assert.ok(await page.$eval("#list .row.hi", (r) => r.classList.contains("flash")));
  await page.keyboard.press("Shift+Enter");
  await page.waitForFunction(() => window.__fake.clipboard.length === 2);
  assert.deepEqual((await clip(page))[1], { text: "octo@example.com", secret: false });
  assert.deepEqual(await lastToast(page), { kind: "ok", title: "Username copied", sub: "GitHub" });
  // The list never carries passwords: the copy fetched it.
  assert.deepEqual(await calls(page, "Get"), [[await page.$eval("#list .row.hi", (r) => r.dataset.id)]]);
  await page.close();
});

test("copy warnings and failures", async () => {
  const page = await mainWith();
  const cases = [
    ["My git server", "Enter", { kind: "warn", title: "No password saved", sub: "My git server" }],
    ["Bank of Mars", "Shift+Enter", { kind: "warn", title: "No username saved", sub: "Bank of Mars" }],
  ];
  for (const [q, key, want] of cases) {
    await page.locator("#q").fill(q);
    await page.keyboard.press(key);
    await page.waitForFunction((t) => [...document.querySelectorAll(".toast b")].some((b) => b.textContent === t), want.title);
    assert.deepEqual(await lastToast(page), want);
    assert.equal(await page.$eval("#list .row.hi", (r) => r.classList.contains("flash")), false);
  }
  await fake(page, () => { window.__fake.fail.Get = "locked"; });
  await page.locator("#q").fill("gmail");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelector(".toast.error"));
  assert.deepEqual(await lastToast(page), { kind: "error", title: "Couldn't copy", sub: "locked" });
  assert.deepEqual(await clip(page), []);
  await page.close();
});

test("row buttons copy without opening the entry or moving the highlight", async () => {
  const page = await mainWith();
  const row = page.locator("#list .row", { hasText: "Gmail" });
  await row.hover();
  await row.getByTitle("Copy password (↵)").click();
  await row.getByTitle("Copy username (⇧↵)").click();
  await page.waitForFunction(() => window.__fake.clipboard.length === 2);
  assert.deepEqual((await clip(page)).map((c) => c.text), ["mail-pass", "me@gmail.com"]);
  assert.equal(await page.locator("#detail").isVisible(), false);
  assert.equal(await hiName(page), "Untitled");
  // Pointer-only: out of the tab order and out of the accessibility tree.
  assert.deepEqual(await row.getByTitle("Copy password (↵)").evaluate((b) => [b.tabIndex, b.closest("[aria-hidden=true]") !== null]), [-1, true]);
  await page.close();
});

test("typing anywhere lands in the search box; space does not", async () => {
  const page = await mainWith();
  await page.locator("#q").fill("");
  await page.locator("#sync").focus();
  await page.keyboard.press("g");
  assert.equal(await page.evaluate(() => document.activeElement.id), "q");
  assert.equal(await page.locator("#q").inputValue(), "g");
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press(" ");
  assert.equal(await page.evaluate(() => document.activeElement.tagName), "BODY");
  await page.locator("body").click({ position: { x: 600, y: 600 } });
  await page.keyboard.type("it");
  assert.equal(await page.locator("#q").inputValue(), "git");
  await page.close();
});

test("Escape empties the search first, then closes a clean entry", async () => {
  const page = await mainWith();
  await page.locator("#list .row", { hasText: "Gmail" }).click();
  await page.locator("#detail").waitFor();
  await page.locator("#q").fill("git");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("#q").inputValue(), "");
  assert.equal(await page.locator("#detail").isVisible(), true);
  assert.equal(await hiName(page), "Untitled");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("#detail").isVisible(), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), "q");
  // With unsaved changes the second Escape does nothing.
  await page.locator("#list .row", { hasText: "Gmail" }).click();
  await page.locator("#f-user").fill("changed");
  await page.locator("#q").focus();
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("#detail").isVisible(), true);
  await page.close();
});

test("modifier shortcuts: K focuses search, N opens a new entry, E opens the highlighted row", async () => {
  const page = await mainWith();
  await page.locator("#q").fill("gmail");
  await page.locator("#sync").focus();
  await page.keyboard.press("Control+k");
  assert.deepEqual(await page.$eval("#q", (q) => [document.activeElement === q, q.selectionStart, q.selectionEnd]), [true, 0, 5]);
  await page.keyboard.press("Control+e");
  await page.waitForFunction(() => document.activeElement.id === "f-user");
  assert.equal(await page.locator("#f-name").inputValue(), "Gmail");
  // Arrow keys inside the editor move the caret, not the highlight.
  await page.keyboard.press("ArrowDown");
  assert.equal(await hiName(page), "Gmail");
  await page.locator("#f-user").fill("edited");
  await page.keyboard.press("Control+n");
  assert.deepEqual(await lastToast(page), { kind: "warn", title: "Unsaved changes", sub: "Save or discard them first" });
  assert.equal(await page.locator("#f-name").inputValue(), "Gmail");
  // Refused, yet focus still goes to the username field.
  await page.locator("#q").focus();
  await page.keyboard.press("Meta+E");
  await page.waitForFunction(() => document.activeElement.id === "f-user");
  await page.locator("#discard").click();
  await page.waitForFunction(() => document.querySelector("#f-user").value === "me@gmail.com");
  await page.keyboard.press("Control+N");
  await page.waitForFunction(() => document.activeElement.id === "f-name");
  assert.equal(await page.locator("#d-meta").textContent(), "New entry");
  await page.close();
});

test("hostile entry data is shown as text", async () => {
  const evil = "<img src=x onerror=alert(1)>";
  const page = await mainWith([
    { name: evil, username: "<b>bold</b>", password: "<script>alert(2)</script>", url: "javascript:alert(3)", notes: "<svg onload=alert(4)>" },
  ]);
  await page.evaluate(() => { window.__hit = 0; window.alert = () => window.__hit++; });
  assert.deepEqual(await names(page), [evil]);
  await page.locator("#list .row").click();
  await page.locator("#hist li").waitFor();
  await page.locator("#hist .ib").first().click();
  await page.locator("#q").fill(evil.slice(0, 6) + " zz");
  assert.equal(await page.locator("#nolist b").textContent(), "“<img s zz”");
  await page.locator("#q").fill(evil);
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelectorAll(".toast").length > 0);
  assert.equal((await lastToast(page)).sub, evil + " · clears in 30s");
  assert.equal(await page.locator("img, script:not(body > script), b:has-text('bold')").count(), 0);
  assert.equal(await page.locator("#hist code").textContent(), "<script>alert(2)</script>");
  assert.equal(await page.evaluate(() => window.__hit), 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a long list builds only the rows in view and keeps the highlight in view", async () => {
  const many = Array.from({ length: 600 }, (_, i) => ({ name: `Entry ${String(i).padStart(3, "0")}`, username: `u${i}`, password: `p${i}` }));
  const page = await mainWith(many);
  const built = await page.locator("#list .row").count();
  assert.ok(built > 5 && built < 60, `${built} rows built`);
  const inView = () => page.evaluate(() => {
    const r = document.querySelector("#list .row.hi");
    const l = document.querySelector("#list").getBoundingClientRect();
    const b = r.getBoundingClientRect();
    return { name: r.querySelector(".t b").textContent, inside: b.top >= l.top - 0.5 && b.bottom <= l.bottom + 0.5, active: document.querySelector("#q").getAttribute("aria-activedescendant") === r.id };
  });
  await page.keyboard.press("ArrowUp");
  assert.deepEqual(await inView(), { name: "Entry 599", inside: true, active: true });
  await page.keyboard.press("ArrowDown");
  assert.deepEqual(await inView(), { name: "Entry 000", inside: true, active: true });
  for (let i = 0; i < 30; i++) await page.keyboard.press("ArrowDown");
  assert.deepEqual(await inView(), { name: "Entry 030", inside: true, active: true });
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => window.__fake.clipboard.length === 1);
  assert.deepEqual(await fake(page, () => window.__fake.clipboard[0].text), "p30");
  assert.ok(await page.$eval("#list .row.hi", (r) => r.classList.contains("flash")));
  // Scrolling by hand brings the rows of the new place in.
  await page.$eval("#list", (l) => { l.scrollTop = 300 * 56; });
  await page.waitForFunction(() => !!document.querySelector("#list .row .t b") && [...document.querySelectorAll("#list .row .t b")].some((b) => b.textContent === "Entry 305"));
  await page.locator("#list .row", { hasText: "Entry 305" }).click();
  await page.waitForFunction(() => document.querySelector("#f-name").value === "Entry 305");
  assert.equal(await page.locator("#list .row.hi.open .t b").textContent(), "Entry 305");
  await page.close();
});
