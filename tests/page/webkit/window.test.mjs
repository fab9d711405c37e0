// End to end through the real window: vl-desktop --automation driven by WebKitWebDriver
// under Xvfb (run this file through xvfb-run). First start, a local vault, an entry, a
// search, a copied password and a lock, with a screenshot of each step; then the same
// window worked by keyboard alone, and its zoom keys.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { artifact } from "../support/browser.mjs";

const DESKTOP = process.env.VL_DESKTOP_BIN;
const DRIVER = process.env.VL_WEBDRIVER || "/usr/bin/WebKitWebDriver";
const MASTER = "correct horse battery staple";

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

let driver, base, session, dir;

async function wd(method, path, body) {
  const r = await fetch(base + path, { method, headers: { "Content-Type": "application/json" }, body: body === undefined ? undefined : JSON.stringify(body) });
  const j = await r.json();
  if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(j.value)}`);
  return j.value;
}
const s = (path) => `/session/${session}${path}`;
// A web element reference is an object with one member, the element's id.
const find = async (css) => Object.values(await wd("POST", s("/element"), { using: "css selector", value: css }))[0];
const run = (script, ...args) => wd("POST", s("/execute/sync"), { script, args });
const click = async (css) => wd("POST", s(`/element/${await find(css)}/click`), {});
const type = async (css, text) => wd("POST", s(`/element/${await find(css)}/value`), { text });
const shot = async (name) => writeFileSync(artifact(`webkit-${name}.png`), Buffer.from(await wd("GET", s("/screenshot")), "base64"));

async function until(script, what, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await run(script)) return;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}
const visible = (id) => `return !document.getElementById(${JSON.stringify(id)}).hidden;`;

// Keys as WebDriver names them.
const KEY = { tab: "\uE004", enter: "\uE007", shift: "\uE008", ctrl: "\uE009", space: "\uE00D" };
// Presses one key, with modifiers held around it.
async function press(key, ...mods) {
  const seq = [...mods.map((m) => ({ type: "keyDown", value: m })), { type: "keyDown", value: key }, { type: "keyUp", value: key }, ...mods.reverse().map((m) => ({ type: "keyUp", value: m }))];
  await wd("POST", s("/actions"), { actions: [{ type: "key", id: "keyboard", actions: seq }] });
}
// Types text into whatever has focus.
const typeHere = async (text) => wd("POST", s(`/element/${Object.values(await wd("GET", s("/element/active")))[0]}/value`), { text });
const focused = () => run("return document.activeElement.id || document.activeElement.getAttribute('aria-label')");
// Presses Tab until the element with that id or label has focus; fails after `max` presses.
async function tabTo(name, max = 30, ...mods) {
  for (let i = 0; i < max; i++) {
    await press(KEY.tab, ...mods);
    if ((await focused()) === name) return;
  }
  throw new Error(`${name} not reached by Tab`);
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "vl-webkit-"));
  const port = await freePort();
  base = `http://127.0.0.1:${port}`;
  driver = spawn(DRIVER, [`--port=${port}`, "--host=local"], { env: { ...process.env, VL_VAULT: join(dir, "vault.json") }, stdio: "inherit" });
  for (let i = 0; ; i++) {
    try {
      await wd("GET", "/status");
      break;
    } catch (e) {
      if (i > 100) throw e;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  const caps = { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: DESKTOP, args: ["--automation"] } } } };
  session = (await wd("POST", "/session", caps)).sessionId;
});

after(async () => {
  if (session) await wd("DELETE", s("")).catch(() => {});
  driver?.kill("SIGTERM");
  rmSync(dir, { recursive: true, force: true });
});

test("first start to lock in the real window", { skip: !DESKTOP && "VL_DESKTOP_BIN not set" }, async () => {
  await until(visible("setup"), "the setup screen");
  assert.equal(await run("return document.title"), "Vestrel");
  assert.equal(await run("return typeof window.vestrel.app.Exists + typeof window.vestrel.openURL"), "functionfunction");
  await shot("1-setup");

  await type("#s-email", "me@example.com");
  await type("#s-master", MASTER);
  await type("#s-confirm", MASTER);
  await click("#s-go");
  await until(visible("app"), "the main screen");
  await until("return document.activeElement.id === 'q'", "focus in the search box");
  assert.equal(await run("return document.getElementById('e-title').textContent"), "Your vault is empty");
  await shot("2-empty");

  await click("#new");
  await type("#f-name", "GitHub");
  await type("#f-user", "octo@example.com");
  await type("#f-pass", "gh-Secret-1");
  await type("#f-url", "github.com");
  await click("#save");
  await until("return document.getElementById('d-meta').textContent.startsWith('Version 1')", "the saved entry");
  await shot("3-saved");

  await type("#q", "git");
  await until("return document.querySelectorAll('#list .row').length === 1", "the search result");
  await type("#q", "\uE007"); // Enter copies the highlighted row's password
  await until("return [...document.querySelectorAll('.toast b')].some((b) => b.textContent === 'Password copied')", "the copy toast");
  assert.equal(await run("return [...document.querySelectorAll('.toast small')].at(-1).textContent"), "GitHub · clears in 30s");
  await shot("4-copied");

  await click("#lock");
  await until(visible("unlock"), "the unlock screen");
  assert.equal(await run("return document.getElementById('u-note').textContent"), "Enter your master password to unlock.");
  assert.equal(await run("return document.querySelectorAll('#list .row').length"), 0);
  await shot("5-locked");

  await type("#u-master", "wrong");
  await click("#u-go");
  await until("return !document.getElementById('u-err').hidden", "the unlock error");
  assert.equal(await run("return document.getElementById('u-err').textContent"), "decryption failed (wrong master password or corrupt data)");
  await shot("6-wrong-password");
});

test("keyboard alone in the real window: unlock, new entry, reveal, save, sync, delete", { skip: !DESKTOP && "VL_DESKTOP_BIN not set" }, async () => {
  // The first test left the unlock screen with the wrong password selected in its field.
  await until(visible("unlock"), "the unlock screen");
  await until("return document.activeElement.id === 'u-master'", "focus in the master password field");
  await typeHere(MASTER);
  await press(KEY.enter);
  await until(visible("app"), "the main screen");
  await until("return document.activeElement.id === 'q'", "focus in the search box");
  assert.equal(await run("return document.getElementById('e-title').textContent"), "What are you after?", "the vault holds an entry");

  // A new entry, field by field with Tab; the reveal toggle and Save by keyboard.
  await press("n", KEY.ctrl);
  await until("return document.activeElement.id === 'f-name'", "focus in the name field");
  await typeHere("Router");
  await tabTo("f-user");
  await typeHere("admin");
  await tabTo("f-pass");
  await typeHere("r0uter-pass");
  await tabTo("Show password");
  await press(KEY.space);
  await until("return document.getElementById('f-pass').type === 'text'", "the password shown");
  assert.equal(await run("return document.activeElement.getAttribute('aria-pressed')"), "true");
  await press("s", KEY.ctrl);
  await until("return document.getElementById('d-meta').textContent.startsWith('Version 1')", "the saved entry");
  await shot("7-keyboard-saved");

  // Sync sits before the search box in the tab order.
  await press("k", KEY.ctrl);
  await tabTo("sync", 5, KEY.shift);
  await press(KEY.enter);
  await until("return [...document.querySelectorAll('.toast b')].some((b) => b.textContent === 'Local-only vault')", "the sync toast");

  // Delete by keyboard: two presses on the button, then focus is back in the search box.
  await press("k", KEY.ctrl);
  await press("e", KEY.ctrl);
  await until("return document.activeElement.id === 'f-user'", "the highlighted entry open");
  await tabTo("del");
  await press(KEY.enter);
  await press(KEY.enter);
  await until("return [...document.querySelectorAll('.toast b')].some((b) => b.textContent === 'Deleted')", "the delete toast");
  await until("return document.activeElement.id === 'q'", "focus back in the search box");
  await shot("8-keyboard-deleted");

});

// The zoom keys belong to the window, not the page, so they go in as real X input through
// xdotool (WebDriver's keys reach the web view without passing the window).
const XDOTOOL = process.env.VL_XDOTOOL;
function x(...args) {
  return execFileSync(XDOTOOL, args, { encoding: "utf8" }).trim();
}

test("zoom in the real window: Ctrl+=, Ctrl+-, Ctrl+0 and Ctrl+wheel", { skip: (!DESKTOP && "VL_DESKTOP_BIN not set") || (!XDOTOOL && "VL_XDOTOOL not set") }, async () => {
  const win = x("search", "--onlyvisible", "--name", "^Vestrel$").split("\n")[0];
  x("windowfocus", "--sync", win);
  const width = () => run("return window.innerWidth");
  const base = await width();
  // Zooming in leaves fewer CSS pixels across the same window; [keys, how the width compares]
  const steps = [
    [["key", "ctrl+equal"], "<"],
    [["key", "ctrl+0"], "="],
    [["key", "ctrl+minus"], ">"],
    [["key", "ctrl+0"], "="],
    [["mousemove", "--window", win, "600", "300", "keydown", "ctrl", "click", "4", "keyup", "ctrl"], "<"],
    [["keydown", "ctrl", "click", "5", "keyup", "ctrl"], "="],
  ];
  for (const [args, cmp] of steps) {
    x(...args);
    const cond = cmp === "<" ? `< ${base}` : cmp === ">" ? `> ${base}` : `=== ${base}`;
    await until(`return window.innerWidth ${cond}`, `${args.join(" ")}: width ${cond}`);
  }
  assert.equal(await width(), base);
});
