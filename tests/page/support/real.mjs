// The real backend for browser tests: the page-harness (a real App behind loopback HTTP)
// and, for synchronisation, a real vl-server. Both listen on 127.0.0.1 at random ports.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { launch, open, PAGE_FILE } from "./browser.mjs";

export const HARNESS = process.env.VL_PAGE_HARNESS;
export const SERVER = process.env.VL_SERVER;

function firstLine(child, what) {
  return new Promise((resolve, reject) => {
    const rl = createInterface({ input: child.stdout });
    const fail = (why) => reject(new Error(`${what}: ${why}`));
    child.once("error", fail);
    child.once("exit", (code) => fail("exited with " + code));
    rl.once("line", (line) => {
      child.removeAllListeners("exit");
      resolve(line);
    });
  });
}

async function started(cmd, args, what) {
  const child = spawn(cmd, args, { stdio: ["pipe", "pipe", "inherit"] });
  return { child, line: await firstLine(child, what) };
}

// A harness over a fresh vault path (no file yet).
export async function startHarness(dir = mkdtempSync(join(tmpdir(), "vl-page-"))) {
  const vault = join(dir, "vault.json");
  const { child, line } = await started(HARNESS, ["--page", PAGE_FILE, "--vault", vault], "page-harness");
  const [url, secret] = line.split(" ");
  const headers = { "X-Vestrel-Secret": secret };
  return {
    url,
    secret,
    vault,
    // Calls the backend directly, as the page would.
    async call(op, ...args) {
      const r = await fetch(url + "call/" + op, { method: "POST", headers, body: JSON.stringify(args) });
      const t = await r.text();
      if (!r.ok) throw new Error(t);
      return JSON.parse(t);
    },
    async clipboard() {
      return (await fetch(url + "control/clipboard", { headers })).json();
    },
    async advance(ms) {
      await fetch(url + "control/advance", { method: "POST", headers, body: String(ms) });
    },
    async stop() {
      child.stdin.end();
      await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export async function startServer() {
  const data = mkdtempSync(join(tmpdir(), "vl-page-server-"));
  const { child, line } = await started(SERVER, ["--listen", "127.0.0.1:0", "--data", data, "--open-registration"], "vl-server");
  const addr = line.replace(/^listening on /, "");
  return {
    url: "http://" + addr,
    async stop() {
      if (child.exitCode === null) {
        child.kill("SIGTERM");
        await new Promise((r) => child.once("exit", r));
      }
      rmSync(data, { recursive: true, force: true });
    },
  };
}

// Runs in the page before its script: the bridge object under the name the window uses,
// each operation a POST to the harness carrying the per-run secret.
function installBridge({ base, secret }) {
  const ops = ["Exists", "Unlock", "Setup", "Lock", "List", "Get", "History", "Save", "Delete", "Sync", "Copy", "Generate"];
  const app = {};
  for (const op of ops) {
    app[op] = async (...args) => {
      const r = await fetch(base + "call/" + op, { method: "POST", headers: { "X-Vestrel-Secret": secret }, body: JSON.stringify(args) });
      const text = await r.text();
      if (!r.ok) throw new Error(text);
      return JSON.parse(text);
    };
  }
  const opened = [];
  window.vestrel = { app, openURL: (a) => { opened.push(a); } };
  Object.defineProperty(window, "__opened", { value: opened });
}

export async function realSuite() {
  const browser = await launch();
  return {
    browser,
    // Opens the page served by harness h, with the bridge in place and the clock installed.
    page: (h, opts = {}) => open(browser, { url: h.url, init: installBridge, initArg: { base: h.url, secret: h.secret }, clock: Date.now(), ...opts }),
    close: () => browser.close(),
  };
}

export const MASTER = "correct horse battery staple";

// Creates a local vault through the setup screen and waits for the main screen.
export async function setupLocal(page, email = "me@example.com", master = MASTER) {
  await page.locator("#s-email").fill(email);
  await page.locator("#s-master").fill(master);
  await page.locator("#s-confirm").fill(master);
  await page.locator("#s-go").click();
  await page.locator("#app").waitFor();
  await page.waitForFunction(() => document.activeElement.id === "q");
}

// Adds an entry through the editor and waits for its saved state.
export async function addEntry(page, { name, username = "", password = "", url = "", notes = "" }) {
  await page.locator("#new").click();
  await page.locator("#f-name").fill(name);
  await page.locator("#f-user").fill(username);
  await page.locator("#f-pass").fill(password);
  await page.locator("#f-url").fill(url);
  await page.locator("#f-notes").fill(notes);
  await page.locator("#save").click();
  await page.waitForFunction(() => document.querySelector("#d-meta").textContent.startsWith("Version 1"));
}

export const lastToast = (page) =>
  page.$$eval("#toasts .toast", (ts) => ts.map((t) => ({ kind: t.classList[1], title: t.querySelector("b").textContent, sub: t.querySelector("small")?.textContent ?? "" })).at(-1));
export const waitToast = (page, title) =>
  page.waitForFunction((t) => [...document.querySelectorAll("#toasts .toast b")].some((b) => b.textContent === t), title);
