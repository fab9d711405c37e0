// End to end through the real window: vl-desktop --automation driven by WebKitWebDriver
// under Xvfb (run this file through xvfb-run). First start, a local vault, an entry, a
// search, a copied password and a lock, with a screenshot of each step.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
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
