// First start, unlock and locking (button, shortcut, idle), and what a lock leaves behind.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { fakeSuite, unlocked, calls, fake, ENTRIES, lastToast } from "../support/fake.mjs";

let suite;
before(async () => { suite = await fakeSuite(); });
after(() => suite.close());

const visible = (page, sel) => page.locator(sel).isVisible();
const text = (page, sel) => page.locator(sel).textContent();
const shaking = (page, sel) => page.$eval(sel, (e) => e.closest(".card").classList.contains("shake"));

test("start decision follows Exists", async () => {
  const none = await suite.page({ exists: false });
  await none.locator("#setup").waitFor();
  assert.equal(await none.evaluate(() => document.activeElement.id), "s-email");
  assert.equal(await visible(none, "#unlock"), false);
  assert.equal(await visible(none, "#app"), false);

  const some = await suite.page({ exists: true });
  await some.locator("#unlock").waitFor();
  assert.equal(await some.evaluate(() => document.activeElement.id), "u-master");
  assert.equal(await text(some, "#u-note"), "Enter your master password to unlock.");

  const broken = await suite.page({}, { init: () => { window.vestrel = { app: { Exists: () => Promise.reject(new Error("permission denied")) } }; } });
  await broken.locator("#unlock").waitFor();
  assert.equal(await text(broken, "#u-err"), "permission denied");
  await Promise.all([none.close(), some.close(), broken.close()]);
});

test("setup modes show their fields, texts and buttons", async () => {
  const page = await suite.page({ exists: false });
  const modes = [
    ["This device", "Everything stays on this device. No server, no sync.", "Create vault", { server: false, code: false, confirm: true, meter: true }],
    ["New account", "Register with your server using its registration code.", "Create vault", { server: true, code: true, confirm: true, meter: true }],
    ["Join existing", "Sign in to an account you already made on another device.", "Join vault", { server: true, code: false, confirm: false, meter: false }],
  ];
  for (const [label, sub, go, shown] of modes) {
    await page.getByRole("button", { name: label }).click();
    assert.equal(await text(page, "#s-sub"), sub);
    assert.equal(await text(page, "#s-go"), go);
    assert.equal(await page.getByRole("button", { name: label }).getAttribute("aria-pressed"), "true");
    assert.equal(await visible(page, "#s-server"), shown.server, label);
    assert.equal(await visible(page, "#s-code"), shown.code, label);
    assert.equal(await visible(page, "#s-confirm"), shown.confirm, label);
    assert.equal(await visible(page, "#s-meter"), shown.meter, label);
  }
  assert.equal(await page.locator('[role=group][aria-label="Vault type"] [aria-pressed=true]').count(), 1);
  await page.close();
});

test("setup checks answer in order and the card shakes", async () => {
  const page = await suite.page({ exists: false });
  const cases = [
    ["This device", { email: "" }, "Enter your email."],
    ["This device", { email: "  me@example.com " }, "Enter a master password."],
    ["This device", { master: "abc" }, "The two master passwords don't match."],
    ["New account", { master: "abc", confirm: "abc" }, "Enter your server URL."],
    ["Join existing", { server: "https://s.example", master: "" }, "Enter a master password."], // the hidden confirmation still reads "abc"
  ];
  for (const [mode, fields, want] of cases) {
    await page.getByRole("button", { name: mode }).click();
    assert.equal(await visible(page, "#s-err"), false, "switching modes hides the error");
    for (const [k, v] of Object.entries(fields)) await page.locator("#s-" + k).fill(v);
    await page.locator("#s-go").click();
    assert.equal(await text(page, "#s-err"), want, mode + " " + JSON.stringify(fields));
    assert.ok(await shaking(page, "#s-err"));
  }
  // The web view's own e-mail check runs first.
  await page.locator("#s-email").fill("not-an-address");
  await page.getByRole("button", { name: "This device" }).click();
  await page.locator("#s-go").click();
  assert.equal(await visible(page, "#s-err"), false);
  assert.equal(await page.$eval("#s-email", (e) => e.validity.valid), false);
  assert.deepEqual(await calls(page, "Setup"), []);
  await page.close();
});

test("setup sends each mode's arguments and enters the main screen", async () => {
  const cases = [
    ["This device", [" me@example.com ", "https://typed.example", "code-1", "pw", "pw"], ["me@example.com", "pw", "", "", false]],
    ["New account", ["me@example.com", " https://s.example ", "code-1", "pw", "pw"], ["me@example.com", "pw", "https://s.example", "code-1", false]],
    ["Join existing", ["me@example.com", "https://s.example", "code-1", " pw ", "x"], ["me@example.com", " pw ", "https://s.example", "", true]],
  ];
  for (const [mode, [email, server, code, master, confirm], want] of cases) {
    const page = await suite.page({ exists: false });
    // Fill every field in "new" mode first so that hidden ones hold text.
    await page.getByRole("button", { name: "New account" }).click();
    await page.locator("#s-server").fill(server);
    await page.locator("#s-code").fill(code);
    await page.getByRole("button", { name: mode }).click();
    await page.locator("#s-email").fill(email);
    await page.locator("#s-master").fill(master);
    if (mode !== "Join existing") await page.locator("#s-confirm").fill(confirm);
    await page.locator("#s-master").press("Enter");
    await page.locator("#app").waitFor();
    await page.waitForFunction(() => document.activeElement.id === "q");
    assert.deepEqual((await calls(page, "Setup"))[0], want, mode);
    assert.equal(await page.$eval("#s-master", (e) => e.value), "");
    assert.equal(await page.$eval("#s-confirm", (e) => e.value), "");
    assert.equal(await text(page, "#e-title"), "Your vault is empty");
    assert.equal(await text(page, "#status"), "Unlocked");
    await page.close();
  }
});

test("setup failure keeps the fields and shows the backend's text", async () => {
  const page = await suite.page({ exists: false });
  await fake(page, () => { window.__fake.fail.Setup = "register: code not accepted"; });
  await page.locator("#s-email").fill("me@example.com");
  await page.locator("#s-master").fill("pw");
  await page.locator("#s-confirm").fill("pw");
  await page.locator("#s-go").click();
  await page.locator("#s-err").waitFor();
  assert.equal(await text(page, "#s-err"), "register: code not accepted");
  assert.equal(await page.$eval("#s-master", (e) => e.value), "pw");
  assert.equal(await text(page, "#s-go"), "Create vault");
  assert.equal(await page.$eval("#s-go", (e) => e.disabled), false);
  await page.close();
});

test("setup strength meter follows the master password", async () => {
  const page = await suite.page({ exists: false });
  const hint = "Choose something long. There is no reset.";
  assert.equal(await text(page, "#s-strength"), hint);
  for (const [pw, label, score] of [["abc", "Weak", "1"], ["aB3$cD4%eF5^g", "Strong", "4"], ["", hint, "0"]]) {
    await page.locator("#s-master").fill(pw);
    assert.equal(await text(page, "#s-strength"), label);
    assert.equal(await page.$eval("#s-meter", (e) => e.dataset.score), score);
  }
  await page.close();
});

test("unlock: wrong password shakes and selects, empty is sent, busy label", async () => {
  const page = await suite.page({ entries: ENTRIES });
  await fake(page, () => window.__fake.hold("Unlock"));
  await page.locator("#u-master").fill("wrong");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => window.__fake.pending("Unlock") === 1);
  assert.equal(await text(page, "#u-go"), "Unlocking…");
  assert.equal(await page.$eval("#u-go", (e) => e.disabled), true);
  await fake(page, () => window.__fake.unhold("Unlock"));
  await page.locator("#u-err").waitFor();
  assert.equal(await text(page, "#u-err"), "decryption failed (wrong master password or corrupt data)");
  assert.ok(await shaking(page, "#u-err"));
  assert.deepEqual(await page.$eval("#u-master", (e) => [e.selectionStart, e.selectionEnd, document.activeElement === e]), [0, 5, true]);
  assert.equal(await text(page, "#u-go"), "Unlock");
  // Typing replaces the selected text; an empty password is sent too.
  await page.keyboard.press("Backspace");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c[0] === "Unlock").length === 2);
  assert.deepEqual((await calls(page, "Unlock"))[1], [""]);
  await unlocked(page);
  assert.equal(await page.$eval("#u-master", (e) => e.value), "");
  assert.equal(await text(page, "#e-title"), "What are you after?");
  await page.close();
});

// Everything vault-derived that the page could hold: texts, input values and attributes.
async function readable(page) {
  return page.evaluate(() => {
    const parts = [document.body.innerText, document.body.textContent];
    for (const el of document.querySelectorAll("*")) {
      if ("value" in el && typeof el.value === "string") parts.push(el.value);
      for (const a of el.attributes) parts.push(a.value);
    }
    return parts.join("\n");
  });
}

test("locking by button, shortcut and idle clears the document", async () => {
  const ways = [
    ["button", (p) => p.locator("#lock").click(), "Enter your master password to unlock."],
    ["shortcut", (p) => p.keyboard.press("Control+l"), "Enter your master password to unlock."],
    ["meta shortcut", (p) => p.keyboard.press("Meta+L"), "Enter your master password to unlock."],
    ["idle", (p) => p.clock.runFor(5 * 60e3 + 15e3), "Locked after 5 minutes of inactivity."],
  ];
  for (const [how, act, note] of ways) {
    const page = await suite.page({ entries: ENTRIES });
    await unlocked(page);
    await page.locator("#list .row", { hasText: "GitHub" }).click();
    await page.locator("#hist li").first().waitFor();
    await page.locator("#hist .ib").first().click(); // reveal a past password
    await page.locator("#f-pass").fill("unsaved-edit");
    await page.locator("#q").fill("git");
    await act(page);
    await page.locator("#unlock").waitFor();
    assert.equal(await text(page, "#u-note"), note, how);
    assert.equal(await page.evaluate(() => document.activeElement.id), "u-master");
    await page.clock.runFor(5000); // let toasts run out
    const left = await readable(page);
    for (const e of ENTRIES) {
      for (const v of [e.name, e.username, e.password, e.url]) if (v && v.length > 1) assert.ok(!left.includes(v), `${how}: ${v} left after lock`);
    }
    for (const v of ["unsaved-edit", "octo@example.com", "gh-Secret-1", "first-pass"]) assert.ok(!left.includes(v), v);
    assert.equal(await page.$eval("#q", (e) => e.value), "");
    assert.equal(await page.locator("#list .row").count(), 0);
    assert.equal(await page.locator("#hist li").count(), 0);
    assert.equal(await page.$eval("#f-pass", (e) => e.type), "password");
    assert.deepEqual((await calls(page, "Lock")).length, 1, how);
    // Unlocking again starts fresh.
    await unlocked(page);
    assert.equal(await page.locator("#detail").isVisible(), false);
    assert.equal(await page.locator("#list .row").count(), ENTRIES.length);
    await page.close();
  }
});

test("idle lock timing: only on the main screen, counted from the last input", async () => {
  const page = await suite.page({ entries: ENTRIES });
  await page.clock.runFor(10 * 60e3);
  assert.equal(await visible(page, "#unlock"), true);
  assert.equal(await text(page, "#u-note"), "Enter your master password to unlock.");
  await unlocked(page);
  await page.clock.runFor(4 * 60e3);
  await page.mouse.move(200, 200);
  await page.clock.runFor(4 * 60e3 + 45e3);
  assert.equal(await visible(page, "#app"), true, "input restarted the five minutes");
  await page.clock.runFor(30e3);
  assert.equal(await visible(page, "#unlock"), true);
  assert.equal(await text(page, "#u-note"), "Locked after 5 minutes of inactivity.");
  await page.clock.runFor(10 * 60e3);
  assert.equal(await text(page, "#u-note"), "Locked after 5 minutes of inactivity.");
  assert.equal((await calls(page, "Lock")).length, 1);
  await page.close();
});

test("answers that arrive after a lock change nothing", async () => {
  const page = await suite.page({ entries: ENTRIES });
  await unlocked(page);
  const ops = ["Get", "History", "List"];
  await fake(page, (o) => o.forEach((op) => window.__fake.hold(op)), ops);
  await page.locator("#list .row", { hasText: "Gmail" }).click();          // Get held
  await page.locator("#sync").click();                                      // List after sync held
  await page.locator("#list .row", { hasText: "Gmail" }).locator(".ib").nth(1).click(); // copy: Get held
  await page.waitForFunction(() => window.__fake.pending("Get") === 2 && window.__fake.pending("List") === 1);
  await page.keyboard.press("Control+l");
  await page.locator("#unlock").waitFor();
  await fake(page, (o) => o.forEach((op) => window.__fake.unhold(op)), ops);
  await page.clock.runFor(5000);
  const left = await readable(page);
  for (const e of ENTRIES) for (const v of [e.name, e.username, e.password]) if (v && v.length > 1) assert.ok(!left.includes(v), v);
  assert.equal(await visible(page, "#unlock"), true);
  assert.equal(await page.locator("#list .row").count(), 0);
  assert.equal(await page.$eval("#f-name", (e) => e.value), "");
  assert.deepEqual(await fake(page, () => window.__fake.clipboard), []);
  await page.close();
});

test("a failed Lock still locks the page", async () => {
  const page = await suite.page({ entries: ENTRIES });
  await unlocked(page);
  await fake(page, () => { window.__fake.fail.Lock = "boom"; });
  await page.locator("#lock").click();
  await page.locator("#unlock").waitFor();
  assert.equal(await page.locator("#list .row").count(), 0);
  assert.equal(await lastToast(page), undefined);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a save queued behind a sync is written before the lock", async () => {
  const page = await suite.page({ entries: ENTRIES });
  await unlocked(page);
  await page.locator("#list .row", { hasText: "Gmail" }).click();
  await page.waitForFunction(() => document.getElementById("f-user").value === "me@gmail.com");
  await fake(page, () => window.__fake.hold("Sync"));
  await page.locator("#sync").click();
  await page.waitForFunction(() => window.__fake.pending("Sync") === 1);
  await page.locator("#f-user").fill("new@gmail.com");
  await page.locator("#save").click();
  await page.locator("#lock").click();
  await page.locator("#unlock").waitFor();
  await fake(page, () => window.__fake.unhold("Sync"));
  await page.waitForFunction(() => window.__fake.calls.some((c) => c[0] === "Lock"));
  const order = await fake(page, () => window.__fake.calls.map((c) => c[0]).filter((o) => ["Sync", "Save", "Lock"].includes(o)));
  assert.deepEqual(order, ["Sync", "Save", "Lock"]);
  const written = await fake(page, () => [...window.__fake.revs.values()].some((l) => l[l.length - 1].item.username === "new@gmail.com"));
  assert.equal(written, true);
  assert.equal(await fake(page, () => window.__fake.open), false);
  await page.close();
});

test("unlocking again while a lock waits behind a sync leaves the vault unlocked", async () => {
  const page = await suite.page({ entries: ENTRIES });
  await unlocked(page);
  await fake(page, () => window.__fake.hold("Sync"));
  await page.locator("#sync").click();
  await page.waitForFunction(() => window.__fake.pending("Sync") === 1);
  await page.locator("#lock").click();
  await page.locator("#unlock").waitFor();
  await unlocked(page);
  await fake(page, () => window.__fake.unhold("Sync"));
  await page.clock.runFor(5000);
  const order = await fake(page, () => window.__fake.calls.map((c) => c[0]).filter((o) => o === "Unlock" || o === "Lock"));
  assert.equal(order.at(-1), "Unlock");
  assert.equal(await fake(page, () => window.__fake.open), true);
  assert.equal(await visible(page, "#app"), true);
  await page.close();
});
