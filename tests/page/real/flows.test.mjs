// The flows a person uses, against the real App behind the page-harness.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { realSuite, startHarness, setupLocal, addEntry, lastToast, waitToast, MASTER } from "../support/real.mjs";

const ALPHABET = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!@#$%^&*-_=+";
let suite;
before(async () => { suite = await realSuite(); });
after(() => suite.close());

const names = (page) => page.$$eval("#list .row .t b", (bs) => bs.map((b) => b.textContent));
const text = (page, sel) => page.locator(sel).textContent();
const chipsOf = async (page, n) => {
  await page.waitForFunction((k) => document.querySelectorAll("#hist li").length === k, n);
  return page.$$eval("#hist li", (lis) => lis.map((li) => [li.querySelector(".hl b").textContent, ...[...li.querySelectorAll(".chip")].map((c) => c.textContent)]));
};

test("first start, entries, search and copy, edit with history, delete, lock and unlock", async () => {
  const h = await startHarness();
  try {
    const page = await suite.page(h);
    await page.locator("#setup").waitFor();
    // A check message, then a local vault.
    await page.locator("#s-email").fill("me@example.com");
    await page.locator("#s-master").fill(MASTER);
    await page.locator("#s-go").click();
    assert.equal(await text(page, "#s-err"), "The two master passwords don't match.");
    await setupLocal(page);
    assert.equal(await text(page, "#e-title"), "Your vault is empty");
    assert.equal(await text(page, "#nolist p"), "Your vault is empty.");

    await addEntry(page, { name: "GitHub", username: "octo@example.com", password: "gh-Secret-1", url: "github.com" });
    assert.deepEqual(await lastToast(page), { kind: "ok", title: "Saved", sub: "GitHub" });
    await addEntry(page, { name: "Gmail", username: "me@gmail.com", password: "mail-pass", url: "https://mail.google.com" });
    await addEntry(page, { name: "Forgejo", username: "admin", password: "", url: "https://git.example.org" });
    assert.deepEqual(await names(page), ["Forgejo", "GitHub", "Gmail"]);

    // Search: words, ranking, highlight wrap.
    await page.locator("#q").fill("git");
    assert.deepEqual(await names(page), ["GitHub", "Forgejo"]);
    await page.keyboard.press("ArrowUp");
    assert.equal(await text(page, "#list .row.hi .t b"), "Forgejo");
    await page.keyboard.press("ArrowDown");
    assert.equal(await text(page, "#list .row.hi .t b"), "GitHub");
    await page.keyboard.press("Enter");
    await waitToast(page, "Password copied");
    assert.deepEqual(await lastToast(page), { kind: "ok", title: "Password copied", sub: "GitHub · clears in 30s" });
    assert.deepEqual(await h.clipboard(), { text: "gh-Secret-1", secret: true });
    await page.keyboard.press("Shift+Enter");
    await waitToast(page, "Username copied");
    assert.deepEqual(await h.clipboard(), { text: "octo@example.com", secret: false });
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await waitToast(page, "No password saved");
    assert.deepEqual(await lastToast(page), { kind: "warn", title: "No password saved", sub: "Forgejo" });
    await page.keyboard.press("Escape");
    assert.deepEqual(await names(page), ["Forgejo", "GitHub", "Gmail"]);

    // Open, edit, the guard, discard, save.
    await page.locator("#list .row", { hasText: "GitHub" }).click();
    await page.waitForFunction(() => document.querySelector("#f-name").value === "GitHub");
    assert.equal(await page.locator("#f-pass").inputValue(), "gh-Secret-1");
    assert.equal(await page.locator("#f-pass").getAttribute("type"), "password");
    assert.match(await text(page, "#d-meta"), /^Version 1 · edited just now$/);
    await page.locator("#f-user").fill("octocat");
    assert.equal(await text(page, "#sb-msg"), "Saving adds version 2");
    await page.locator("#list .row", { hasText: "Gmail" }).click();
    await waitToast(page, "Unsaved changes");
    assert.equal(await page.locator("#f-name").inputValue(), "GitHub");
    await page.locator("#discard").click();
    await page.waitForFunction(() => document.querySelector("#f-user").value === "octo@example.com");
    assert.equal(await page.$eval("#savebar", (b) => b.classList.contains("show")), false);
    await page.locator("#f-user").fill("octocat");
    await page.locator("#f-url").fill("https://github.com");
    await page.keyboard.press("Control+s");
    await page.waitForFunction(() => document.querySelector("#d-meta").textContent.startsWith("Version 2"));
    assert.deepEqual(await chipsOf(page, 2), [["v2", "Current", "username", "url"], ["v1", "created"]]);

    // Generate: the slider's length, shown in the clear, an unsaved change.
    await page.locator("#g-len").fill("12");
    assert.equal(await text(page, "#g-len-v"), "12");
    await page.locator("#gen").click();
    await page.waitForFunction(() => document.querySelector("#f-pass").value !== "gh-Secret-1");
    const generated = await page.locator("#f-pass").inputValue();
    assert.equal(generated.length, 12);
    assert.ok([...generated].every((c) => ALPHABET.includes(c)), generated);
    assert.equal(await page.locator("#f-pass").getAttribute("type"), "text");
    assert.equal(await text(page, "#sb-msg"), "Saving adds version 3");
    await page.locator("#save").click();
    await page.waitForFunction(() => document.querySelector("#d-meta").textContent.startsWith("Version 3"));
    assert.deepEqual(await chipsOf(page, 3), [["v3", "Current", "password"], ["v2", "username", "url"], ["v1", "created"]]);

    // Per-revision reveal and copy.
    const bullets = await page.$$eval("#hist code", (cs) => cs.map((c) => c.textContent));
    assert.deepEqual(bullets, ["••••••••••", "••••••••••", "••••••••••"]);
    await page.locator("#hist li").nth(2).getByRole("button", { name: "Reveal password" }).click();
    assert.equal(await text(page, "#hist li:nth-child(3) code"), "gh-Secret-1");
    await page.locator("#hist li").nth(2).getByRole("button", { name: "Reveal password" }).click();
    assert.equal(await text(page, "#hist li:nth-child(3) code"), "••••••••••");
    await page.locator("#hist li").nth(0).getByRole("button", { name: "Copy this version's password" }).click();
    await waitToast(page, "Password copied");
    assert.deepEqual(await lastToast(page), { kind: "ok", title: "Password copied", sub: "v3 · clears in 30s" });
    assert.deepEqual(await h.clipboard(), { text: generated, secret: true });
    await h.advance(30000);
    assert.equal((await h.clipboard()).text, "", "the backend wipes the secret after 30 s");

    // A revision with the four fields empty reads as a deletion in the history.
    await page.locator("#list .row", { hasText: "Forgejo" }).click();
    await page.waitForFunction(() => document.querySelector("#f-name").value === "Forgejo");
    await page.locator("#f-user").fill("");
    await page.locator("#f-url").fill("");
    await page.locator("#save").click();
    await page.waitForFunction(() => document.querySelector("#d-meta").textContent.startsWith("Version 2"));
    assert.deepEqual(await chipsOf(page, 2), [["v2", "Current", "deleted"], ["v1", "created"]]);

    // Website opening goes through the shell.
    await page.locator("#list .row", { hasText: "GitHub" }).click();
    await page.waitForFunction(() => document.querySelector("#f-name").value === "GitHub");
    await page.locator("#open-url").click();
    await page.locator("#f-url").fill("example.org/login");
    await page.locator("#open-url").click();
    assert.deepEqual(await page.evaluate(() => window.__opened), ["https://github.com", "https://example.org/login"]);
    await page.locator("#discard").click();

    // Two-click delete.
    await page.locator("#list .row", { hasText: "Gmail" }).click();
    await page.waitForFunction(() => document.querySelector("#f-name").value === "Gmail");
    await page.locator("#del").click();
    assert.equal(await text(page, "#del"), "Click again to delete");
    await page.locator("#del").click();
    await waitToast(page, "Deleted");
    assert.deepEqual(await lastToast(page), { kind: "ok", title: "Deleted", sub: "Gmail · history stays in your vault" });
    assert.deepEqual(await names(page), ["Forgejo", "GitHub"]);
    assert.equal(await page.locator("#detail").isVisible(), false);

    // Lock by button; a wrong password shakes and selects; the right one unlocks.
    await page.locator("#lock").click();
    await page.locator("#unlock").waitFor();
    await assert.rejects(h.call("List"), /^Error: locked$/);
    await page.locator("#u-master").fill("not it");
    await page.keyboard.press("Enter");
    await page.locator("#u-err").waitFor();
    assert.equal(await text(page, "#u-err"), "decryption failed (wrong master password or corrupt data)");
    assert.ok(await page.$eval(".card:has(#u-err)", (c) => c.classList.contains("shake")));
    assert.deepEqual(await page.$eval("#u-master", (e) => [e.selectionStart, e.selectionEnd]), [0, 6]);
    await page.keyboard.type(MASTER);
    await page.keyboard.press("Enter");
    await page.locator("#app").waitFor();
    await page.waitForFunction(() => document.activeElement.id === "q"); // the list has been reloaded
    assert.deepEqual(await names(page), ["Forgejo", "GitHub"]);
    assert.equal(await text(page, "#e-title"), "What are you after?");
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    await h.stop();
  }
});

test("lock by shortcut and by idle time leaves nothing of the vault in the document", async () => {
  const h = await startHarness();
  try {
    await h.call("Setup", "me@example.com", MASTER, "", "", false);
    await h.call("Save", "", "Secret Bank", "banker", "b4nk-Pa55", "bank.example", "pin 1234");
    await h.call("Lock");
    const page = await suite.page(h);
    const readable = () => page.evaluate(() => {
      const parts = [document.body.textContent];
      for (const el of document.querySelectorAll("*")) {
        if (typeof el.value === "string") parts.push(el.value);
        for (const a of el.attributes) parts.push(a.value);
      }
      return parts.join("\n");
    });
    const unlock = async () => {
      await page.locator("#u-master").fill(MASTER);
      await page.keyboard.press("Enter");
      await page.locator("#list .row").waitFor();
      await page.locator("#list .row").click();
      await page.locator("#hist li").waitFor();
      await page.locator("#hist .ib").first().click();
    };
    for (const [how, act, note] of [
      ["shortcut", () => page.keyboard.press("Control+L"), "Enter your master password to unlock."],
      ["idle", () => page.clock.runFor(5 * 60e3 + 15e3), "Locked after 5 minutes of inactivity."],
    ]) {
      await unlock();
      assert.ok((await readable()).includes("b4nk-Pa55"));
      await act();
      await page.locator("#unlock").waitFor();
      assert.equal(await text(page, "#u-note"), note, how);
      await assert.rejects(h.call("List"), /^Error: locked$/);
      await page.clock.runFor(5000); // toasts run out
      const left = await readable();
      for (const v of ["Secret Bank", "banker", "b4nk-Pa55", "bank.example", "pin 1234"]) assert.ok(!left.includes(v), `${how}: ${v}`);
    }
    assert.deepEqual(page.errors, []);
  } finally {
    await h.stop();
  }
});
