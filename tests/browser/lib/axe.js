'use strict';
// Accessibility checks with axe-core (from npm), run inside the page under test. The
// script is added to the page as text, so the page still loads nothing from
// elsewhere; it is removed again afterwards so that the page's own checks (no
// unexpected markup) see the page as it was.

const assert = require('node:assert/strict');
const fs = require('node:fs');

const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
// Violations at these impacts fail a test; "moderate" and "minor" ones are reported.
const FAILING = new Set(['serious', 'critical']);

/** axe's violations on `page` now, each as {id, impact, help, targets}. */
async function axeViolations(page) {
  const found = await page.evaluate(async (source) => {
    if (!window.axe) {
      const s = document.createElement('script');
      s.id = '__axe';
      s.textContent = source;
      document.head.appendChild(s);
    }
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    const tag = document.getElementById('__axe');
    if (tag) tag.remove();
    return result.violations.map((v) => ({
      id: v.id, impact: v.impact, help: v.help, targets: v.nodes.map((n) => n.target.join(' ')).slice(0, 5),
    }));
  }, AXE_SOURCE);
  return found;
}

/** Fails when axe finds a serious or critical violation on `page`; `what` names the state. */
async function checkAccessibility(page, what) {
  const found = await axeViolations(page);
  const failing = found.filter((v) => FAILING.has(v.impact));
  assert.deepEqual(failing, [], `${what}: accessibility violations`);
  return found;
}

module.exports = { axeViolations, checkAccessibility };
