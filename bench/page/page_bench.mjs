// Page benchmark: with 10,000 entries, the time from a keystroke in the search box to the
// repainted list, and from unlock to the list shown. The backend is the in-page fake (it
// answers at once), so the figures are the page's own work: filtering, building rows,
// style, layout and paint.
//
//   node bench/page/page_bench.mjs [entries]
import { launch, open } from "../../tests/page/support/browser.mjs";
import { installFakeBackend } from "../../tests/page/support/fake.mjs";

const N = Number(process.argv[2] || 10000);
const WORDS = ["git", "mail", "bank", "cloud", "shop", "news", "home", "work", "game", "chat", "photo", "code"];

function entries(n) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const w = WORDS[i % WORDS.length];
    const v = WORDS[(i * 7) % WORDS.length];
    out.push({ name: `${w}${v} account ${i}`, username: `user${i}@${v}.example`, password: `pw-${i}`, url: `https://${w}.${v}${i % 97}.example` });
  }
  return out;
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `median ${q(0.5).toFixed(2)} ms, p95 ${q(0.95).toFixed(2)} ms, max ${s[s.length - 1].toFixed(2)} ms`;
};

const browser = await launch();
try {
  const page = await open(browser, { init: installFakeBackend, initArg: { entries: entries(N) } });
  await page.locator("#u-master").waitFor();

  // What the fake backend itself takes to answer List (JSON round trip included), so the
  // page's share of unlock-to-list can be told apart.
  const listCall = await page.evaluate(async () => {
    await window.vestrel.app.Unlock("correct horse");
    const t0 = performance.now();
    for (let i = 0; i < 5; i++) await window.vestrel.app.List();
    await window.vestrel.app.Lock();
    return (performance.now() - t0) / 5;
  });

  // Unlock to list: from the submit until the frame after the first row exists.
  const unlock = [];
  for (let round = 0; round < 5; round++) {
    await page.locator("#u-master").fill("correct horse");
    unlock.push(await page.evaluate(() => new Promise((done) => {
      const t0 = performance.now();
      const poll = () => {
        if (document.querySelector("#list .row")) {
          document.body.offsetHeight;
          requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0), 0));
        } else requestAnimationFrame(poll);
      };
      document.querySelector("#u-form").requestSubmit();
      poll();
    })));
    await page.keyboard.press("Control+L");
    await page.locator("#unlock").waitFor();
  }
  await page.locator("#u-master").fill("correct horse");
  await page.keyboard.press("Enter");
  await page.locator("#list .row").first().waitFor();

  // Keystrokes: type and erase query texts one character at a time. "handler" is the
  // input event's work plus style and layout; "to frame" runs until the next frame has
  // been produced.
  const queries = ["git", "mail bank", "account 99", "zzz", "user4", "photo code"];
  const r = await page.evaluate((qs) => new Promise((done) => {
    const q = document.querySelector("#q");
    const steps = [];
    for (const t of qs) {
      for (let i = 1; i <= t.length; i++) steps.push(t.slice(0, i));
      for (let i = t.length - 1; i >= 0; i--) steps.push(t.slice(0, i));
    }
    const handler = [], frame = [];
    let k = 0;
    const next = () => {
      if (k === steps.length) return done({ handler, frame, rows: document.querySelectorAll("#list .row").length });
      const t0 = performance.now();
      q.value = steps[k++];
      q.dispatchEvent(new Event("input", { bubbles: true }));
      document.body.offsetHeight;
      handler.push(performance.now() - t0);
      requestAnimationFrame(() => setTimeout(() => { frame.push(performance.now() - t0); next(); }, 0));
    };
    next();
  }), queries);

  // Moving the highlight far down the list (scrolling it into view).
  const arrows = await page.evaluate(() => {
    const q = document.querySelector("#q");
    q.value = "";
    q.dispatchEvent(new Event("input", { bubbles: true }));
    q.focus();
    const xs = [];
    for (let i = 0; i < 200; i++) {
      const t0 = performance.now();
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowUp", bubbles: true }));
      document.body.offsetHeight;
      xs.push(performance.now() - t0);
    }
    return xs;
  });

  // A fixed amount of plain script work, to judge how busy the machine was during the run.
  const spin = await page.evaluate(() => { const t0 = performance.now(); let x = 0; for (let i = 0; i < 1e7; i++) x += i % 7; return [performance.now() - t0, x][0]; });
  console.log(`entries: ${N}`);
  console.log(`reference: 10^7 loop iterations of plain script took ${spin.toFixed(1)} ms`);
  console.log(`unlock to list shown: ${stats(unlock)} (5 rounds), of which the fake backend's List ${listCall.toFixed(2)} ms`);
  console.log(`keystroke handler incl. layout: ${stats(r.handler)} (${r.handler.length} keystrokes)`);
  console.log(`keystroke to next frame: ${stats(r.frame)}`);
  console.log(`arrow key (highlight, scroll into view): ${stats(arrows)} (200 presses)`);
  console.log(`rows in the document at the end: ${r.rows}`);
  if (page.errors.length) throw page.errors[0];
} finally {
  await browser.close();
}
