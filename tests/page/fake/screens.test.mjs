// Screenshots of every screen in both themes, kept in artifacts/ for review by eye, plus the
// layout facts that a screenshot alone would not prove.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { fakeSuite, unlocked, ENTRIES, T0, DAY } from "../support/fake.mjs";
import { artifact } from "../support/browser.mjs";

let suite;
before(async () => { suite = await fakeSuite(); });
after(() => suite.close());

const HISTORY = {
  name: "GitHub",
  versions: [
    { name: "Github", username: "octo", password: "first-pass", url: "github.com", at: T0 - 40 * DAY },
    { name: "GitHub", username: "octo", password: "first-pass", url: "github.com", at: T0 - 20 * DAY },
    { name: "GitHub", username: "octo@example.com", password: "gh-Secret-1", url: "https://github.com", notes: "2FA on phone", at: T0 - 2 * DAY },
  ],
};

for (const scheme of ["dark", "light"]) {
  test(`screens in ${scheme}`, async () => {
    const setup = await suite.page({ exists: false }, { colorScheme: scheme });
    await setup.locator("#s-email").waitFor();
    await setup.screenshot({ path: artifact(`fake-setup-${scheme}.png`), animations: "disabled" });
    await setup.close();

    const page = await suite.page({ entries: [] }, { colorScheme: scheme });
    await page.locator("#u-master").waitFor();
    await page.screenshot({ path: artifact(`fake-unlock-${scheme}.png`), animations: "disabled" });
    await unlocked(page);
    assert.equal(await page.locator("#e-title").textContent(), "Your vault is empty");
    await page.screenshot({ path: artifact(`fake-empty-${scheme}.png`), animations: "disabled" });
    await page.close();

    const full = await suite.page({ entries: [HISTORY, ...ENTRIES.slice(1)] }, { colorScheme: scheme });
    await unlocked(full);
    await full.locator("#list .row", { hasText: "GitHub" }).click();
    await full.locator("#hist li").nth(2).waitFor();
    await full.locator("#f-notes").fill("2FA on phone\nbackup codes in the safe");
    await full.locator("#hist .ib").first().click();
    await full.locator("#list .row").nth(1).hover();
    await full.screenshot({ path: artifact(`fake-editor-${scheme}.png`), animations: "disabled" });
    await full.close();
  });
}
