// The page's style sheet stays readable by hand: one rule header per line, one declaration
// per line, closing braces on lines of their own. Reads the file; needs no browser.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { PAGE_FILE } from "../support/browser.mjs";

// The line's text with strings, parenthesised parts and comments blanked out, so that only
// the punctuation that separates rules and declarations is left.
function skeleton(line) {
  return line.replace(/\/\*.*?\*\//g, "").replace(/"[^"]*"|'[^']*'/g, '""').replace(/\([^()]*\)/g, "()").replace(/\([^()]*\)/g, "()");
}

// The faults of one style sheet line, as texts.
function lineFaults(line) {
  const s = skeleton(line).trim();
  const faults = [];
  if ((s.match(/;/g) || []).length > 1) faults.push("more than one declaration");
  if (/\{\s*\S/.test(s)) faults.push("a declaration after an opening brace");
  if (/\S\s*\}/.test(s)) faults.push("a closing brace after other text");
  return faults;
}

test("the line rule itself", () => {
  const cases = [
    ["  color: red;", []],
    ["a, b {", []],
    ["}", []],
    ['  content: "a;b";', []],
    ["  background: url(data:x;y);", []],
    ["  color: red; background: blue;", ["more than one declaration"]],
    ["a{color:red}", ["a declaration after an opening brace", "a closing brace after other text"]],
    ["  color: red; }", ["a closing brace after other text"]],
  ];
  for (const [line, want] of cases) assert.deepEqual(lineFaults(line), want, line);
});

test("the page's style sheet has one declaration per line", () => {
  const html = readFileSync(PAGE_FILE, "utf8");
  const css = html.slice(html.indexOf("<style>") + "<style>".length, html.indexOf("</style>"));
  assert.ok(css.length > 1000, "the style sheet was found");
  const faults = [];
  css.split("\n").forEach((line, i) => {
    for (const f of lineFaults(line)) faults.push(`style line ${i + 1}: ${f}: ${line.trim()}`);
  });
  assert.deepEqual(faults, []);
});
