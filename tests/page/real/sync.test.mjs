// Server-backed set-up and the sync button's statuses against a real vl-server on loopback.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { realSuite, startHarness, startServer, addEntry, lastToast, waitToast, MASTER, SERVER } from "../support/real.mjs";

let suite;
before(async () => { suite = await realSuite(); });
after(() => suite.close());

const status = (page) => page.locator("#status").textContent();
const names = (page) => page.$$eval("#list .row .t b", (bs) => bs.map((b) => b.textContent));

async function setupWith(page, mode, server, email = "sync@example.com") {
  await page.locator("#setup").waitFor();
  await page.getByRole("button", { name: mode }).click();
  await page.locator("#s-email").fill(email);
  await page.locator("#s-server").fill(server);
  if (mode === "New account") await page.locator("#s-code").fill("any-code");
  await page.locator("#s-master").fill(MASTER);
  if (mode === "New account") await page.locator("#s-confirm").fill(MASTER);
  await page.locator("#s-go").click();
}

test("new account, join from a second device, sync statuses", { skip: !SERVER && "VL_SERVER not set" }, async () => {
  const server = await startServer();
  const a = await startHarness();
  const b = await startHarness();
  try {
    // Device A registers a new account and adds two entries (each save syncs quietly).
    // Its clock stands still so that only the test moves it: the status ticker rewrites the
    // status line every 15 s after a successful sync, and a tick running on its own between
    // two reads would show the text of one status with the pip of the next.
    const pa = await suite.page(a);
    await pa.clock.pauseAt(Date.now() + 1000);
    await setupWith(pa, "New account", server.url);
    await pa.locator("#app").waitFor();
    await pa.waitForFunction(() => document.activeElement.id === "q");
    assert.equal(await status(pa), "Unlocked");
    await addEntry(pa, { name: "Shared one", username: "u1", password: "p1" });
    await addEntry(pa, { name: "Shared two", username: "u2", password: "p2" });
    await pa.locator("#sync").click();
    await waitToast(pa, "Synced");
    assert.deepEqual(await lastToast(pa), { kind: "ok", title: "Synced", sub: "pushed 0, pulled 0" });
    assert.equal(await status(pa), "Synced just now");
    await pa.clock.runFor(75e3);
    assert.equal(await status(pa), "Synced 1 minute ago");

    // Device B joins with the e-mail and master password and sees both entries.
    const pb = await suite.page(b);
    await setupWith(pb, "Join existing", server.url);
    await pb.locator("#app").waitFor();
    await pb.waitForFunction(() => document.activeElement.id === "q");
    assert.deepEqual(await names(pb), ["Shared one", "Shared two"]);
    await addEntry(pb, { name: "From B", password: "pb" });
    await pa.locator("#sync").click();
    await pa.waitForFunction(() => document.querySelector("#toasts").lastElementChild?.textContent.includes("pulled 1"));
    assert.deepEqual(await lastToast(pa), { kind: "ok", title: "Synced", sub: "pushed 0, pulled 1" });
    await pa.waitForFunction(() => document.querySelectorAll("#list .row").length === 3);
    assert.deepEqual(await names(pa), ["From B", "Shared one", "Shared two"], "the sync reloaded the list");

    // With the server gone the sync fails and the page keeps working offline.
    await server.stop();
    await pa.locator("#sync").click();
    await waitToast(pa, "Sync failed");
    assert.equal(await status(pa), "Sync failed · working offline");
    assert.equal(await pa.$eval("#pip", (p) => p.className), "pip warn");
    const failed = await lastToast(pa);
    assert.equal(failed.kind, "error");
    assert.ok(failed.sub.length > 0);
    assert.deepEqual(await names(pa), ["From B", "Shared one", "Shared two"]);
    await pa.clock.runFor(15e3);
    assert.equal(await status(pa), "Synced just now", "the next tick rewrites the warn status");
    assert.deepEqual(pa.errors, []);
    assert.deepEqual(pb.errors, []);
  } finally {
    await Promise.all([a.stop(), b.stop(), server.stop()]);
  }
});

test("a local vault answers the sync with Local-only vault", async () => {
  const h = await startHarness();
  try {
    const page = await suite.page(h);
    await page.locator("#setup").waitFor();
    await page.locator("#s-email").fill("me@example.com");
    await page.locator("#s-master").fill(MASTER);
    await page.locator("#s-confirm").fill(MASTER);
    await page.keyboard.press("Enter");
    await page.locator("#app").waitFor();
    await page.waitForFunction(() => document.activeElement.id === "q");
    await page.locator("#sync").click();
    await waitToast(page, "Local-only vault");
    assert.deepEqual(await lastToast(page), { kind: "ok", title: "Local-only vault", sub: "Nothing to sync" });
    assert.equal(await status(page), "Local-only vault");
    await page.clock.runFor(60e3);
    assert.equal(await status(page), "Local-only vault");
  } finally {
    await h.stop();
  }
});
