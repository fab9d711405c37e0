// Accessibility helpers for the page tests: axe-core run inside the page, and geometry
// checks of the controls a screen shows.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
// axe-core steps through its work with zero-delay timers. The fake tests pause the page's
// clock, whose timers would then never fire; so axe gets timers of its own: zero delays
// run as soon as the event loop is free, and the longer ones (waits for answers from
// frames, which the page has none of) never run.
const AXE_IN_PAGE = `(function (setTimeout, clearTimeout) {
${AXE_SOURCE}
})(function (fn, ms, ...args) {
  if (ms > 0) return 0;
  const c = new MessageChannel();
  c.port1.onmessage = () => fn(...args);
  c.port2.postMessage(0);
  return 0;
}, function () {});`;

// Colour pairs that the page's fixed palette prescribes and that fall short of WCAG AA:
// [foreground, background, where]. They are kept as the palette fixes them and listed
// here, so that every other pair still has to pass.
export const FIXED_PALETTE_SHORTFALLS = [
  ["#ffffff", "#fb7185", "armed delete button, dark theme (white on --bad)"],
  ["#ffffff", "#dc3f5a", "armed delete button, light theme (white on --bad)"],
];

// The violations of impact serious or critical on the page as it stands, one line each:
// "rule-id: target (message), …". Contrast findings for the fixed palette's listed pairs
// are left out.
export async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(AXE_IN_PAGE);
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => ({ target: n.target.join(" "), message: n.any[0]?.message ?? "", data: n.any[0]?.data ?? null })),
    }));
  });
  const fixed = (n) => n.data && FIXED_PALETTE_SHORTFALLS.some(([fg, bg]) => n.data.fgColor === fg && n.data.bgColor === bg);
  const out = [];
  for (const v of found) {
    if (v.impact !== "serious" && v.impact !== "critical") continue;
    const nodes = v.nodes.filter((n) => !(v.id === "color-contrast" && fixed(n)));
    if (nodes.length) out.push(`${v.id}: ${nodes.map((n) => `${n.target} (${n.message})`).join(", ")}`);
  }
  return out;
}

// Every visible control (buttons, links, inputs, other tab stops) of the document, as
// { name, box, visible, covered }, each measured after scrolling it into view the way focus
// would: its box in viewport coordinates, the part of it that its clipping ancestors leave
// visible, and what covers its centre when that is another element.
export async function controlBoxes(page) {
  return page.evaluate(() => {
    const out = [];
    const els = document.body.querySelectorAll("button, a[href], input, textarea, [tabindex]:not([tabindex='-1'])");
    for (const el of els) {
      if (el.closest("[hidden], [inert], [aria-hidden=true]")) continue;
      if (getComputedStyle(el).visibility === "hidden" || el.getClientRects().length === 0) continue;
      el.scrollIntoView({ block: "nearest", inline: "nearest" });
      const r = el.getBoundingClientRect();
      let vis = { l: r.left, t: r.top, r: r.right, b: r.bottom };
      for (let p = el.parentElement; p; p = p.parentElement) {
        const o = getComputedStyle(p);
        if (o.overflowX === "visible" && o.overflowY === "visible") continue;
        const q = p.getBoundingClientRect();
        vis = { l: Math.max(vis.l, q.left), t: Math.max(vis.t, q.top), r: Math.min(vis.r, q.right), b: Math.min(vis.b, q.bottom) };
      }
      const hit = r.width > 0 && r.height > 0 ? document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) : null;
      const covered = hit && !el.contains(hit) && !(el.labels && [...el.labels].some((l) => l.contains(hit)))
        ? hit.id || hit.className || hit.tagName : "";
      const name = el.id || el.getAttribute("aria-label") || el.textContent.trim() || el.tagName;
      out.push({ name, covered, box: [r.left, r.top, r.width, r.height].map(Math.round), visible: [vis.l, vis.t, vis.r - vis.l, vis.b - vis.t].map(Math.round) });
    }
    return out;
  });
}

// The faults of the controls' geometry in a window of w × h: zero-sized, not wholly inside
// the window, cut by a clipping ancestor, or covered by another element.
export function geometryFaults(boxes, w, h) {
  const faults = [];
  for (const c of boxes) {
    const [x, y, bw, bh] = c.box;
    if (bw <= 0 || bh <= 0) faults.push(`${c.name}: zero-sized ${bw}x${bh}`);
    else if (x < 0 || y < 0 || x + bw > w + 0.5 || y + bh > h + 0.5) faults.push(`${c.name}: outside the window at ${c.box}`);
    else if (c.visible[2] < bw - 1 || c.visible[3] < bh - 1) faults.push(`${c.name}: clipped to ${c.visible} from ${c.box}`);
    else if (c.covered) faults.push(`${c.name}: covered by ${c.covered}`);
  }
  return faults;
}
