// Screenshots against the real backend, dark and light, kept in artifacts/ for review by
// eye; and entry data that looks like markup, shown as text.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { realSuite, startHarness, MASTER } from "../support/real.mjs";
import { artifact } from "../support/browser.mjs";

let suite;
before(async () => { suite = await realSuite(); });
after(() => suite.close());

const SAMPLE = [
  ["GitHub", "octo@example.com", "gh-Secret-1", "https://github.com", ""],
  ["Gmail", "me@gmail.com", "mail-pass", "mail.google.com", ""],
  ["Bank of Mars", "", "bank-pw", "https://www.marsbank.example/login", ""],
  ["Forgejo", "admin", "", "git.example.org", ""],
  ["Netflix", "family@example.com", "n3tfl!x-Long-Pass", "netflix.com", ""],
  ["Router", "admin", "r0uter", "http://192.168.1.1", "Closet, second shelf"],
  ["Wi-Fi", "", "correct horse battery", "", "Guest network"],
];

async function filledVault(h) {
  await h.call("Setup", "me@example.com", MASTER, "", "", false);
  for (const [name, user, pass, url, notes] of SAMPLE) await h.call("Save", "", name, user, pass, url, notes);
  const gh = (await h.call("List")).find((v) => v.name === "GitHub").id;
  await h.call("Save", gh, "GitHub", "octocat", "gh-Secret-1", "https://github.com", "");
  await h.call("Save", gh, "GitHub", "octocat", "gh-Secret-2!xY", "https://github.com", "2FA on the phone");
  await h.call("Lock");
}

for (const scheme of ["dark", "light"]) {
  test(`screens in ${scheme}`, async () => {
    const fresh = await startHarness();
    const full = await startHarness();
    try {
      const setup = await suite.page(fresh, { colorScheme: scheme });
      await setup.locator("#setup").waitFor();
      await setup.screenshot({ path: artifact(`setup-${scheme}.png`), animations: "disabled" });
      await setup.getByRole("button", { name: "New account" }).click();
      await setup.locator("#s-master").fill("Tr0ub4dor&3");
      await setup.locator("#s-go").click();
      await setup.screenshot({ path: artifact(`setup-new-error-${scheme}.png`), animations: "disabled" });
      await setup.getByRole("button", { name: "This device" }).click();
      await setup.locator("#s-email").fill("me@example.com");
      await setup.locator("#s-master").fill(MASTER);
      await setup.locator("#s-confirm").fill(MASTER);
      await setup.locator("#s-go").click();
      await setup.locator("#app").waitFor();
      await setup.waitForFunction(() => document.activeElement.id === "q");
      await setup.screenshot({ path: artifact(`empty-${scheme}.png`), animations: "disabled" });
      await setup.close();

      await filledVault(full);
      const page = await suite.page(full, { colorScheme: scheme });
      await page.locator("#unlock").waitFor();
      await page.screenshot({ path: artifact(`unlock-${scheme}.png`), animations: "disabled" });
      await page.locator("#u-master").fill(MASTER);
      await page.keyboard.press("Enter");
      await page.locator("#app").waitFor();
      await page.waitForFunction(() => document.activeElement.id === "q");
      await page.screenshot({ path: artifact(`list-${scheme}.png`), animations: "disabled" });
      await page.locator("#list .row", { hasText: "GitHub" }).click();
      await page.waitForFunction(() => document.querySelectorAll("#hist li").length === 3);
      await page.locator("#hist li").nth(1).getByRole("button", { name: "Reveal password" }).click();
      await page.locator("#f-notes").fill("2FA on the phone\nBackup codes in the safe");
      await page.locator("#list .row", { hasText: "Gmail" }).hover();
      await page.screenshot({ path: artifact(`editor-${scheme}.png`), animations: "disabled" });
      // The page follows the light preference through its custom properties.
      const bg = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--bg").trim());
      assert.equal(bg, scheme === "dark" ? "#0b1126" : "#f4f5fc");
      assert.deepEqual(page.errors, []);
    } finally {
      await Promise.all([fresh.stop(), full.stop()]);
    }
  });
}

test("entry data that looks like markup is shown as text", async () => {
  const h = await startHarness();
  try {
    const evil = "<img src=x onerror=alert(1)>";
    await h.call("Setup", "me@example.com", MASTER, "", "", false);
    await h.call("Save", "", evil, "<b>bold</b>", "<script>alert(2)</script>", "javascript:alert(3)", "<svg onload=alert(4)>");
    await h.call("Lock");
    const page = await suite.page(h);
    await page.evaluate(() => { window.__alerts = 0; window.alert = () => window.__alerts++; });
    await page.locator("#u-master").fill(MASTER);
    await page.keyboard.press("Enter");
    await page.locator("#list .row").waitFor();
    assert.equal(await page.locator("#list .row .t b").textContent(), evil);
    assert.equal(await page.locator("#list .row .t span").textContent(), "<b>bold</b>");
    await page.locator("#list .row").click();
    await page.locator("#hist li").waitFor();
    await page.locator("#hist .ib").first().click();
    assert.equal(await page.locator("#hist code").textContent(), "<script>alert(2)</script>");
    assert.equal(await page.locator("#f-notes").inputValue(), "<svg onload=alert(4)>");
    await page.locator("#q").fill(evil);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelectorAll(".toast").length > 0);
    assert.equal(await page.locator(".toast small").last().textContent(), evil + " · clears in 30s");
    assert.equal(await page.locator("#list img, #detail img, #toasts img, #hist svg:not(.i), b > b").count(), 0);
    assert.equal(await page.evaluate(() => window.__alerts), 0);
    await page.screenshot({ path: artifact("hostile-dark.png"), animations: "disabled" });
    assert.deepEqual(page.errors, []);
  } finally {
    await h.stop();
  }
});
