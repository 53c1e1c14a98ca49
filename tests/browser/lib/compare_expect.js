'use strict';
// What the before-and-after panel must show for two reports, worked out here from the
// reports themselves (not by the page's code), and how to read and photograph it.

const assert = require('node:assert/strict');
const path = require('node:path');
const { textOf } = require('./browser');
const { atScreenshotSizes } = require('./harness');

// The figures the panel compares, by the figure id the agent gives the metric.
const FIGURES = [
  'cpu.singleCore', 'cpu.allCore', 'memory.bandwidth', 'memory.latency', 'storage.sequentialRead',
  'storage.sequentialWrite', 'storage.random4kRead', 'storage.random4kWrite', 'network.download', 'network.upload',
  'network.latency', 'gpu.score',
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
    cls: r.querySelector('.cmp-delta').className.replace('cmp-delta ', ''),
  })));
  return Object.fromEntries(rows.map(({ key, ...rest }) => [key, rest]));
}

/**
 * What the panel must show for `after` against `before`, worked out from the two
 * reports: the values and the changes, without the noise verdict (see noiseVerdicts).
 */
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
  const metricOf = (r, id) => r.stages.flatMap((st) => st.metrics || []).find((m) => m.figure === id);
  for (const id of FIGURES) {
    const mb = metricOf(before, id), ma = metricOf(after, id);
    if (!mb || !ma || !/^-?\d+(\.\d+)?$/.test(mb.value) || !/^-?\d+(\.\d+)?$/.test(ma.value)) continue;
    const vb = Number(mb.value), va = Number(ma.value);
    const vals = `${mb.value} → ${ma.value}${ma.unit ? ` ${ma.unit}` : ''}`;
    if (vb === 0) { out[`figure:${id}`] = { vals, delta: '—' }; continue; }
    const change = (va - vb) / Math.abs(vb) * 100;
    const text = Math.abs(change).toFixed(1);
    const sign = Number(text) === 0 ? '' : change > 0 ? '+' : '-';
    const arrow = va > vb ? '▲ ' : va < vb ? '▼ ' : '';
    out[`figure:${id}`] = { vals, delta: `${arrow}${sign}${text} %` };
  }
  return out;
}

/**
 * Checks the panel's rows against the two reports: values and changes as worked out
 * here; a change is coloured only with the words "beyond noise" and its threshold,
 * and is then really larger than that threshold; nothing is coloured between two
 * runs that were not like for like.
 */
async function checkPanel(page, before, after, title) {
  const want = expectedRows(before, after);
  await page.waitForFunction((n) => document.querySelectorAll('#compareBody li').length === n, Object.keys(want).length,
    { timeout: 15000 });
  assert.equal(await textOf(page, 'compareTitle'), title);
  const shown = await rowsByKey(page);
  for (const [key, row] of Object.entries(shown)) {
    const w = want[key];
    assert.ok(w, `a row ${key} the reports do not explain`);
    assert.equal(row.vals, w.vals, key);
    assert.ok(row.delta.startsWith(w.delta), `${key}: ${row.delta} is not ${w.delta} and its verdict`);
    const verdict = row.delta.slice(w.delta.length);
    if (row.cls === 'better' || row.cls === 'worse') {
      const m = verdict.match(/^beyond noise \(± (\d+)( %)?\)$/);
      assert.ok(m, `${key} is coloured without saying it is beyond noise: ${row.delta}`);
      const size = Math.abs(Number(w.delta.replace(/[^\d.-]/g, '')));
      assert.ok(size > Number(m[1]), `${key}: a change of ${size} is coloured against a threshold of ${m[1]}`);
    } else {
      assert.ok(/^(|within noise \(± \d+( %)?\)|no spread measured|not like for like|other stages measured)$/.test(verdict),
        `${key}: ${row.delta}`);
    }
  }
  assert.deepEqual(Object.keys(shown).sort(), Object.keys(want).sort());
  for (const key of ['figure:cpu.singleCore', 'figure:cpu.allCore', 'figure:memory.bandwidth']) {
    assert.ok(shown[key], `a row for ${key}`);
  }
  return shown;
}

/** The panel alone at 1440×900 and 390×844, as live-<name>-<size>.png in `dir`. */
async function panelScreenshots(page, dir, name) {
  await atScreenshotSizes(page, name, (vp) =>
    page.locator('#comparePanel').screenshot({ path: path.join(dir, `live-${name}-${vp.width}x${vp.height}.png`) }));
}


module.exports = { getJson, rowsByKey, expectedRows, checkPanel, panelScreenshots };
