// The page's pure rules (strength, avatar hue and letter, host, relative time, search,
// change chips, setup checks), evaluated inside the browser.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { fakeSuite, T0 } from "../support/fake.mjs";

let suite, page;
before(async () => {
  suite = await fakeSuite();
  page = await suite.page({ exists: true });
});
after(() => suite.close());

const rule = (name, ...args) => page.evaluate(([n, a]) => window.vestrelRules[n](...a), [name, args]);

test("strength estimate", async () => {
  // The table that vl's audit tests read too: both implementations must agree.
  const table = JSON.parse(readFileSync(new URL("../../vectors/data/strength.json", import.meta.url)));
  for (const [p, score, label, bits] of table.cases) {
    const s = await rule("strength", p);
    assert.equal(s.score, score, p);
    assert.equal(s.label, label, p);
    if (bits !== null) assert.ok(Math.abs(s.bits - bits) < 0.06, `${p}: ${s.bits}`);
  }
});

test("avatar hue and letter", async () => {
  // (7 × 31 + first code unit) mod 360 for one character; "😀" is U+1F600, whose first code
  // unit is the high surrogate 0xD83D, so it counts once and not as two code units.
  const hues = [
    ["abc", 331],
    ["ABC", 331],
    ["", 7],
    ["😀", 134], // (7 × 31 + 0xD83D) mod 360
    ["a😀", ((7 * 31 + 97) * 31 + 0xd83d) % 360],
    ["É", (7 * 31 + 0xe9) % 360],
  ];
  for (const [name, want] of hues) assert.equal(await rule("hue", name), want, JSON.stringify(name));
  for (const [name, letter] of [["", "•"], ["   ", "•"], [" gmail", "G"], ["😀 smile", "😀"], ["élan", "É"]]) {
    assert.equal(await rule("avLetter", name), letter, JSON.stringify(name));
  }
});

test("host of a website text", async () => {
  const cases = [
    ["github.com", "github.com"],
    ["https://www.GitHub.com:8443/x?y", "github.com"],
    ["HTTP://www.example.org", "example.org"],
    ["www.example.org/login", "example.org"],
    ["", ""],
    ["http://", ""],
    ["https://[::1", ""],
    ["https://:80/", ""],
  ];
  for (const [u, want] of cases) assert.equal(await rule("host", u), want, u);
});

test("relative time ladder", async () => {
  // Offsets from the page's own clock, in seconds.
  const cases = [
    [-44, "just now"],
    [30, "just now"],
    [-45, "45 seconds ago"],
    [-90, "1 minute ago"], // -1.5 rounds upwards
    [-91, "2 minutes ago"],
    [-61, "1 minute ago"],
    [-(59 * 60 + 40), "60 minutes ago"],
    [-86400, "yesterday"],
    [-361 * 86400, "last year"],
    [3 * 86400 + 10, "in 3 days"],
    [-45 * 86400, "last month"],
  ];
  await page.clock.pauseAt(T0 + 3600e3);
  for (const [d, want] of cases) {
    assert.equal(await page.evaluate((x) => window.vestrelRules.ago(Date.now() + x * 1000), d), want, String(d));
  }
  const rfc = await page.evaluate(() => new Date(Date.now() - 2 * 3600e3).toISOString().replace(/\.\d+Z/, "Z"));
  assert.equal(await rule("ago", rfc), "2 hours ago");
});

test("search filters by every word and ranks the first", async () => {
  const list = [
    { id: "1", name: "Work mail", username: "me", url: "" },
    { id: "2", name: "Mailbox", username: "", url: "" },
    { id: "3", name: "Bank", username: "mail@x.org", url: "" },
    { id: "4", name: "Notes", username: "", url: "" },
    { id: "5", name: "mail old", username: "bob", url: "bank.example" },
  ];
  const ids = async (q) => (await rule("search", list, q)).map((e) => e.id).join(",");
  const cases = [
    ["", "1,2,3,4,5"],
    ["   ", "1,2,3,4,5"],
    ["mail", "2,5,1,3"],
    ["MAIL", "2,5,1,3"],
    ["mail bank", "5,3"],
    ["bank mail", "3,5"],
    ["box mail", "2"],
    ["zzz", ""],
  ];
  for (const [q, want] of cases) assert.equal(await ids(q), want, JSON.stringify(q));
});

test("change chips between revisions", async () => {
  const v = (o) => ({ name: "A", username: "u", password: "p", url: "w", notes: "", ...o });
  const hs = [v({}), v({ url: "w2" }), v({ url: "w2", name: "B", password: "q", notes: "n" }), v({ url: "w2", name: "B", password: "q", notes: "n" }), { name: "B", username: "", url: "", notes: "" }];
  assert.deepEqual(await rule("chips", hs), [["created"], ["url"], ["name", "password", "notes"], [], ["deleted"]]);
});

test("setup checks in order", async () => {
  const cases = [
    ["local", "", "", "", "", "Enter your email."],
    ["new", "a@b.c", "", "pw", "pw", "Enter your server URL."],
    ["join", "a@b.c", "", "pw", "", "Enter your server URL."],
    ["local", "a@b.c", "", "pw", "", "The two master passwords don't match."],
    ["local", "a@b.c", "", "", "", "Enter a master password."],
    ["join", "a@b.c", "https://s", "pw", "other", ""],
    ["join", "a@b.c", "https://s", "", "", "Enter a master password."],
    ["new", "a@b.c", "https://s", "pw", "pw", ""],
  ];
  for (const [m, e, s, p, c, want] of cases) assert.equal(await rule("setupCheck", m, e, s, p, c), want, JSON.stringify([m, e, s, p, c]));
});

test("website address for opening", async () => {
  for (const [t, want] of [["  example.com ", "https://example.com"], ["HTTP://x.org", "HTTP://x.org"], ["https://a", "https://a"], [" ", ""]]) {
    assert.equal(await rule("webAddress", t), want);
  }
  assert.deepEqual(page.errors, []);
});
