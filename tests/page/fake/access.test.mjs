// The page for assistive technology: the accessibility tree of a long list with its live
// count, where focus goes after the editor's actions, and forced colours.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { fakeSuite, unlocked, ENTRIES, T0, DAY } from "../support/fake.mjs";
import { screen, openRow } from "../support/screens.mjs";

let suite;
before(async () => { suite = await fakeSuite(); });
after(() => suite.close());

// The accessibility tree node of the element that sel selects, through the DevTools protocol.
async function axNode(page, sel) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector: sel });
    const { nodes } = await cdp.send("Accessibility.getPartialAXTree", { nodeId, fetchRelatives: false });
    const n = nodes[0];
    const props = Object.fromEntries((n.properties || []).map((p) => [p.name, p.value.value]));
    return { role: n.role?.value, name: n.name?.value, ...props };
  } finally {
    await cdp.detach();
  }
}

test("a list of 10,000 entries: set size and position of the highlighted option, and the live count", async () => {
  const entries = Array.from({ length: 10000 }, (_, i) => ({ name: "Entry " + String(i).padStart(5, "0"), username: "user" + i, password: "p" + i, url: "", at: T0 - DAY }));
  const page = await screen(suite, { entries }, unlocked);
  assert.equal(await page.locator("#count").textContent(), "10000 entries");
  assert.deepEqual(await axNode(page, "#count"), { role: "status", name: "", live: "polite", atomic: true, relevant: "additions text" });
  // [keys pressed in the search box, set size, position, name of the highlighted option, count text]
  const cases = [
    [[], 10000, 1, "Entry 00000 user0", "10000 entries"],
    [["ArrowUp"], 10000, 10000, "Entry 09999 user9999", "10000 entries"],
    [["ArrowDown", "ArrowDown"], 10000, 2, "Entry 00001 user1", "10000 entries"],
    [[..."user999"], 11, 1, "Entry 00999 user999", "11 matches"], // user999 and user9990 to user9999
    [["ArrowUp"], 11, 11, "Entry 09999 user9999", "11 matches"],
    [["9"], 1, 1, "Entry 09999 user9999", "1 match"],
    [["x"], 0, 0, "", "No matches"],
  ];
  for (const [keys, size, pos, name, count] of cases) {
    for (const k of keys) await page.keyboard.press(k);
    await page.waitForFunction((c) => document.querySelector("#count").textContent === c, count);
    if (size === 0) {
      assert.equal(await page.locator("#q").getAttribute("aria-activedescendant"), null);
      continue;
    }
    const id = await page.locator("#q").getAttribute("aria-activedescendant");
    const node = await axNode(page, "#" + id);
    // The DevTools protocol does not report set size and position, so those come from the
    // option's ARIA attributes; role, selection and name come from the accessibility tree.
    const [setsize, posinset] = await page.locator("#" + id).evaluate((r) => [r.getAttribute("aria-setsize"), r.getAttribute("aria-posinset")].map(Number));
    assert.deepEqual([node.role, node.selected, node.name, setsize, posinset], ["option", true, name, size, pos], JSON.stringify(keys));
  }
  await page.close();
});

// Where focus goes after the editor's actions. [what, how it is done, focused element's id]
const FOCUS_AFTER = [
  ["Save from the save bar (new entry)", async (p) => {
    await p.keyboard.press("Control+n");
    await p.locator("#f-name").fill("Router");
    await p.locator("#save").focus();
    await p.keyboard.press("Enter");
    await p.waitForFunction(() => document.querySelector("#d-meta").textContent.startsWith("Version 1"));
  }, "f-name"],
  ["Save by keyboard in the notes", async (p) => {
    await openRow(p, "Gmail");
    await p.locator("#f-notes").fill("a note");
    await p.keyboard.press("Control+s");
    await p.waitForFunction(() => document.querySelector("#d-meta").textContent.startsWith("Version 2"));
  }, "f-notes"],
  ["Save that fails", async (p) => {
    await openRow(p, "Gmail");
    await p.locator("#f-notes").fill("a note");
    await p.evaluate(() => { window.__fake.fail.Save = "disk full"; });
    await p.locator("#save").focus();
    await p.keyboard.press("Enter");
    await p.waitForFunction(() => [...document.querySelectorAll(".toast b")].some((b) => b.textContent === "Couldn't save"));
  }, "save"],
  ["Delete", async (p) => {
    await openRow(p, "Gmail");
    await p.locator("#del").focus();
    await p.keyboard.press("Enter");
    await p.keyboard.press("Enter");
    await p.waitForFunction(() => [...document.querySelectorAll(".toast b")].some((b) => b.textContent === "Deleted"));
  }, "q"],
  ["Discard on an existing entry", async (p) => {
    await openRow(p, "Gmail");
    await p.locator("#f-notes").fill("a note");
    await p.locator("#discard").focus();
    await p.keyboard.press("Enter");
    await p.waitForFunction(() => document.querySelector("#f-notes").value === "");
  }, "f-name"],
  ["Discard on a new entry", async (p) => {
    await p.keyboard.press("Control+n");
    await p.locator("#f-name").fill("Router");
    await p.locator("#discard").focus();
    await p.keyboard.press("Enter");
    await p.waitForFunction(() => document.querySelector("#detail").hidden);
  }, "q"],
];

test("focus lands on a sensible element after Save, Delete and Discard", async () => {
  for (const [what, act, want] of FOCUS_AFTER) {
    const page = await screen(suite, { entries: ENTRIES }, unlocked);
    await act(page);
    await page.waitForFunction((id) => document.activeElement.id === id, want, { timeout: 5000 })
      .catch(async () => assert.fail(`${what}: focus on ${await page.evaluate(() => document.activeElement.id || document.activeElement.tagName)}, not ${want}`));
    await page.close();
  }
});

test("forced colours: the highlighted row, the open row, the meter and the status pip stay visible", async () => {
  const page = await screen(suite, { entries: ENTRIES }, async (p) => {
    await unlocked(p);
    await openRow(p, "Gmail"); // open, and not highlighted
    await p.locator("#f-pass").fill("aB3$cD4%");
  });
  await page.emulateMedia({ forcedColors: "active", colorScheme: "dark" });
  const look = await page.evaluate(() => {
    const cs = (sel) => getComputedStyle(document.querySelector(sel));
    const plain = [...document.querySelectorAll("#list .row")].find((r) => !r.matches(".hi, .open"));
    return {
      hiFill: cs("#list .row.hi").backgroundColor,
      plainFill: getComputedStyle(plain).backgroundColor,
      openOutline: cs("#list .row.open").outlineStyle,
      meterOn: cs("#d-meter i:nth-child(1)").backgroundColor,
      meterOff: cs("#d-meter i:nth-child(4)").backgroundColor,
      pip: cs("#pip").backgroundColor,
      canvas: getComputedStyle(document.body).backgroundColor,
    };
  });
  assert.notEqual(look.hiFill, look.plainFill, "highlighted row");
  assert.equal(look.openOutline, "dashed", "open row");
  assert.notEqual(look.meterOn, look.meterOff, "meter segments");
  assert.notEqual(look.pip, look.canvas, "status pip");
  await page.close();
});
