'use strict';
// What the before-and-after panel must show for two reports, worked out here from the
// reports themselves (not by the page's code), and how to read and photograph it.

const assert = require('node:assert/strict');
const path = require('node:path');
const { textOf } = require('./browser');
const { atScreenshotSizes } = require('./harness');

// The figures the panel compares: stage key and the metric label on that stage's card.
const FIGURES = [
  ['cpu', 'Single-core'], ['cpu', 'All-core'], ['memory', 'Sequential bandwidth'], ['memory', 'Random latency'],
  ['storage', 'Sequential read'], ['storage', 'Sequential write'], ['storage', 'Random 4K read'], ['storage', 'Random 4K write'],
  ['network', 'Download'], ['network', 'Upload'], ['network', 'Latency'], ['gpu', 'Native GPU score'],
];

async function getJson(url, init) {
  const res = await fetch(url, init);
  assert.ok(res.ok, `${url}: ${res.status} ${await res.clone().text()}`);
  return res.json();
}

/** The panel's rows by key. */
async function rowsByKey(page) {
  const rows = await page.$$eval('#compareBody li', (lis) => lis.map((r) => ({
    key: r.getAttribute('data-key'),
    vals: r.querySelector('.cmp-vals').textContent,
    delta: r.querySelector('.cmp-delta').textContent,
  })));
  return Object.fromEntries(rows.map((r) => [r.key, r]));
}

/** What the panel must show for `after` against `before`, worked out from the two reports. */
function expectedRows(before, after) {
  const stageOf = (r, key) => r.stages.find((s) => s.key === key);
  const scoreOf = (s) => (s && !['skipped', 'pending', 'running'].includes(s.status) ? s.score : null);
  const points = (b, a) => (b === null || a === null ? '—' : a - b === 0 ? '0' : `${a > b ? '+' : '-'}${Math.abs(a - b)}`);
  const out = {
    overall: { vals: `${before.overall.percent} → ${after.overall.percent} / 100`, delta: points(before.overall.percent, after.overall.percent) },
  };
  for (const st of after.stages) {
    const b = stageOf(before, st.key);
    if (!b) continue;
    const sb = scoreOf(b), sa = scoreOf(st);
    out[`stage:${st.key}`] = { vals: `${sb === null ? '—' : sb} → ${sa === null ? '—' : sa}`, delta: points(sb, sa) };
  }
  for (const [key, label] of FIGURES) {
    const mb = ((stageOf(before, key) || {}).metrics || []).find((m) => m.label === label);
    const ma = ((stageOf(after, key) || {}).metrics || []).find((m) => m.label === label);
    if (!mb || !ma || !/^-?\d+(\.\d+)?$/.test(mb.value) || !/^-?\d+(\.\d+)?$/.test(ma.value)) continue;
    const vb = Number(mb.value), va = Number(ma.value);
    const vals = `${mb.value} → ${ma.value}${ma.unit ? ` ${ma.unit}` : ''}`;
    if (vb === 0) { out[`figure:${key}:${label}`] = { vals, delta: '—' }; continue; }
    const change = (va - vb) / Math.abs(vb) * 100;
    const text = Math.abs(change).toFixed(1);
    const sign = Number(text) === 0 ? '' : change > 0 ? '+' : '-';
    const arrow = va > vb ? '▲ ' : va < vb ? '▼ ' : '';
    const spreads = [before, after].map((r) => ((stageOf(r, key) || {}).spread || []).find((x) => x.label === label))
      .filter(Boolean).map((x) => x.rsdPercent);
    const noise = spreads.length && Math.abs(change) < Math.max(...spreads) ? 'within noise' : '';
    out[`figure:${key}:${label}`] = { vals, delta: `${arrow}${sign}${text} %${noise}` };
  }
  return out;
}

async function checkPanel(page, before, after, title) {
  const want = expectedRows(before, after);
  await page.waitForFunction((n) => document.querySelectorAll('#compareBody li').length === n, Object.keys(want).length,
    { timeout: 15000 });
  assert.equal(await textOf(page, 'compareTitle'), title);
  const shown = await rowsByKey(page);
  for (const r of Object.values(shown)) delete r.key;
  assert.deepEqual(shown, want);
  for (const key of ['figure:cpu:Single-core', 'figure:cpu:All-core', 'figure:memory:Sequential bandwidth']) {
    assert.ok(shown[key], `a row for ${key}`);
  }
}

/** The panel alone at 1440×900 and 390×844, as live-<name>-<size>.png in `dir`. */
async function panelScreenshots(page, dir, name) {
  await atScreenshotSizes(page, name, (vp) =>
    page.locator('#comparePanel').screenshot({ path: path.join(dir, `live-${name}-${vp.width}x${vp.height}.png`) }));
}


module.exports = { getJson, rowsByKey, expectedRows, checkPanel, panelScreenshots };
