// Every screen of the page in the light theme at the window's minimum size: axe-core finds
// no serious or critical violation and no control is clipped, outside the window or covered.
// Screenshots go to artifacts/min-<screen>-light.png.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { fakeSuite } from "../support/fake.mjs";
import { checkEveryScreen, MIN } from "../support/screens.mjs";

let suite;
before(async () => { suite = await fakeSuite(); });
after(() => suite.close());

test(`every screen at ${MIN.width}x${MIN.height} in light: no serious axe violation, nothing clipped`, async () => {
  assert.deepEqual(await checkEveryScreen(suite, "light"), []);
});
