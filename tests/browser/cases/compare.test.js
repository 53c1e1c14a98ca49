'use strict';
// The before-and-after panel of both pages against crafted states and saved reports:
// the rows and their differences (expected values worked out by hand from the
// reports' figures), "within noise" from the reports' spread, choosing another
// earlier report, a PC without earlier reports, values holding markup, and on the
// scan page "Test again to compare" after repair actions. Screenshots of the panel
// at 1440×900 and 390×844 go to build/browser-screenshots/<mode>-compare-*.png.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchBrowser, waitForText, textOf, isHidden, screenshotDir } = require('../lib/browser');
const { startPage, sleep } = require('../lib/harness');
const S = require('../lib/states');
const { compared, earlierReport } = require('../lib/history_states');

let browser;
const shots = screenshotDir();
before(async () => {
  fs.mkdirSync(shots, { recursive: true });
  browser = await launchBrowser();
});
after(async () => { await browser.close(); });

/** The panel's rows as shown: key, label, values, change and its class. */
function readRows(page) {
  return page.$$eval('#compareBody li', (rows) => rows.map((r) => ({
    key: r.getAttribute('data-key'),
    label: r.querySelector('.cmp-label').textContent,
    vals: r.querySelector('.cmp-vals').textContent,
    delta: r.querySelector('.cmp-delta').textContent,
    cls: r.querySelector('.cmp-delta').className.replace('cmp-delta ', ''),
  })));
}

async function waitForRows(page, count) {
  await page.waitForFunction((n) => document.querySelectorAll('#compareBody li').length === n, count, { timeout: 10000 });
  return readRows(page);
}

// The benchmark report of states.js against the run before it (history_states.js).
const BENCH_SCORES = [
  ['overall', 'Overall', '79 → 87 / 100', '+8', 'better'],
  ['stage:inventory', 'Hardware inventory', '100 → 100', '0', 'same'],
  ['stage:cpu', 'Processor', '84 → 91', '+7', 'better'],
  ['stage:memory', 'Memory', '88 → 88', '0', 'same'],
  ['stage:storage', 'Storage', '97 → 94', '-3', 'worse'],
  ['stage:gpu', 'Graphics', '83 → 83', '0', 'same'],
  ['stage:network', 'Network', '70 → 79', '+9', 'better'],
  ['stage:display', 'Display', '80 → 80', '0', 'same'],
  ['stage:power', 'Thermals & power', '86 → 86', '0', 'same'],
];
// 122/2290 = 5.33 % (spread 1.1 %); 504/18400 = 2.74 % (spread 4.2 %: noise);
// 5.2/26 = 20 %; -12/96 = -12.5 % (lower is better); -2800/64000 = -4.375 %;
// 206 → 412 = +100 %; -2/20 = -10 % (spread 12.5 % on one side only: noise).
// No report has a GPU score, so there is no row for it.
const FIGURES = [
  ['figure:cpu:Single-core', 'CPU single-core', '2290 → 2412 pts', '▲ +5.3 %', 'better'],
  ['figure:cpu:All-core', 'CPU all-core', '18400 → 18904 pts', '▲ +2.7 %within noise', 'noise'],
  ['figure:memory:Sequential bandwidth', 'Memory bandwidth', '26.0 → 31.2 GB/s', '▲ +20.0 %', 'better'],
  ['figure:memory:Random latency', 'Memory latency', '96 → 84 ns', '▼ -12.5 %', 'better'],
  ['figure:storage:Sequential read', 'Storage sequential read', '3410 → 3410 MB/s', '0.0 %', 'same'],
  ['figure:storage:Sequential write', 'Storage sequential write', '2870 → 2870 MB/s', '0.0 %', 'same'],
  ['figure:storage:Random 4K read', 'Storage random 4K read', '64000 → 61200 IOPS', '▼ -4.4 %', 'worse'],
  ['figure:storage:Random 4K write', 'Storage random 4K write', '48800 → 48800 IOPS', '0.0 %', 'same'],
  ['figure:network:Download', 'Network download', '206 → 412 Mbps', '▲ +100.0 %', 'better'],
  ['figure:network:Upload', 'Network upload', '96 → 96 Mbps', '0.0 %', 'same'],
  ['figure:network:Latency', 'Network latency', '20 → 18 ms', '▼ -10.0 %within noise', 'noise'],
];
const asRows = (table) => table.map(([key, label, vals, delta, cls]) => ({ key, label, vals, delta, cls }));

describe('before-and-after panel', () => {
  it('benchmark: compares a finished run with the previous saved report, row by row', async () => {
    const { state, history } = compared('benchmark');
    const t = await startPage(browser, { mode: 'benchmark', state, history });
    try {
      const rows = await waitForRows(t.page, BENCH_SCORES.length + FIGURES.length);
      assert.deepEqual(rows, asRows([...BENCH_SCORES, ...FIGURES]));
      assert.equal(await textOf(t.page, 'compareTitle'), 'Compared with an earlier run');
      const when = await t.page.evaluate(() => new Date('2026-02-28T18:02:41Z').toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' }));
      assert.equal(await textOf(t.page, 'compareNote'), `Against the report of ${when}.`);
      // The list offers the earlier reports only, newest first, the previous one chosen.
      const options = await t.page.$$eval('#compareWith option', (os) => os.map((o) => [o.value, o.textContent, o.selected]));
      assert.deepEqual(options.map(([id, , sel]) => [id, sel]), [['r-5b21e0', true], ['r-1c9d44', false]]);
      assert.match(options[0][1], / · 79\/100 · B$/);
      assert.deepEqual(t.agent.requestsTo('/api/history/r-5b21e0').length, 1);
      assert.deepEqual(t.agent.requestsTo('/api/history/r-7f3a9c').length, 0, 'never compared with itself');
    } finally { await t.close(); }
  });

  it('compares with another earlier report when the user picks one, without a noise verdict where neither has spread', async () => {
    const { state, history } = compared('benchmark');
    // The after report without spread: the older report has none either.
    for (const st of state.report.stages) delete st.spread;
    const t = await startPage(browser, { mode: 'benchmark', state, history });
    try {
      await waitForRows(t.page, BENCH_SCORES.length + FIGURES.length);
      await t.page.selectOption('#compareWith', 'r-1c9d44');
      await t.page.waitForFunction(() => document.querySelector('[data-key="overall"] .cmp-vals').textContent === '62 → 87 / 100');
      const rows = Object.fromEntries((await readRows(t.page)).map((r) => [r.key, r]));
      assert.equal(rows.overall.delta, '+25');
      assert.equal(rows['stage:cpu'].vals, '60 → 91');
      assert.equal(rows['stage:cpu'].delta, '+31');
      // 9452 → 18904 is exactly +100 %.
      assert.equal(rows['figure:cpu:All-core'].delta, '▲ +100.0 %');
      assert.equal(rows['figure:cpu:Single-core'].delta, '0.0 %');
      assert.equal(rows['figure:network:Latency'].delta, '0.0 %');
      assert.ok(Object.values(rows).every((r) => !r.delta.includes('within noise')), 'no spread, no noise verdict');
    } finally { await t.close(); }
  });

  it('says so when this PC has no earlier report of the kind, and hides the panel while a run goes', async () => {
    const state = S.done('benchmark');
    const t = await startPage(browser, { mode: 'benchmark', state, history: [state.report] });
    try {
      await waitForText(t.page, 'compareNote', 'No earlier report of this kind on this PC yet. The next run will be compared with this one.');
      assert.equal(await isHidden(t.page, 'comparePanel'), false);
      assert.equal(await t.page.$eval('#compareWith', (s) => s.parentNode.hidden), true);
      assert.equal(await t.page.$$eval('#compareBody li', (r) => r.length), 0);
      t.agent.push(S.running('benchmark', 'cpu'));
      await waitForText(t.page, 'statusText', 'Benchmarking');
      assert.equal(await isHidden(t.page, 'comparePanel'), true);
    } finally { await t.close(); }
  });

  it('shows values holding markup as text', async () => {
    const { state, history } = compared('benchmark');
    const x = '<img src=x onerror="window.__pwned=1">';
    history[1].overall.grade = x;
    history[1].stages.find((s) => s.key === 'cpu').metrics[0].unit = x;
    state.report.stages.find((s) => s.key === 'cpu').metrics[0].unit = x;
    state.report.stages.find((s) => s.key === 'cpu').label = x;
    const t = await startPage(browser, { mode: 'benchmark', state, history });
    try {
      await waitForRows(t.page, BENCH_SCORES.length + FIGURES.length);
      const seen = await t.page.evaluate(() => ({
        imgs: document.querySelectorAll('#comparePanel img').length,
        pwned: window.__pwned === 1,
        option: document.querySelector('#compareWith option').textContent,
        label: document.querySelector('[data-key="stage:cpu"] .cmp-label').textContent,
        vals: document.querySelector('[data-key="figure:cpu:Single-core"] .cmp-vals').textContent,
      }));
      assert.deepEqual(seen, { imgs: 0, pwned: false, option: seen.option, label: x, vals: `2290 → 2412 ${x}` });
      assert.ok(seen.option.endsWith(` · 79/100 · ${x}`), seen.option);
    } finally { await t.close(); }
  });

  it('scan: offers "Test again to compare" once a repair action ran, and compares the new run with the repaired report', async () => {
    const { state, history } = compared('scan');
    state.log.push({ at: '09:16:52', level: 'ok', message: 'Test complete: 87/100 grade A' });
    const t = await startPage(browser, { mode: 'scan', state, history });
    try {
      await waitForText(t.page, 'compareTitle', 'Compared with an earlier run');
      assert.equal(await isHidden(t.page, 'testAgainBtn'), true, 'no repair has run yet');
      // A repair action of an earlier report, before this run ended, does not count.
      const repaired = JSON.parse(JSON.stringify(state));
      repaired.log.splice(repaired.log.length - 1, 0, { at: '09:10:00', level: 'repair', message: 'Action finished: dns_flush' });
      t.agent.push(repaired);
      await sleep(300);
      assert.equal(await isHidden(t.page, 'testAgainBtn'), true);
      repaired.log.push({ at: '09:18:03', level: 'repair', message: 'Running signed action: dns_flush' });
      repaired.log.push({ at: '09:18:04', level: 'repair', message: 'Action finished: dns_flush' });
      repaired.repairStatus = 'waiting';
      t.agent.push(repaired);
      await t.page.waitForFunction(() => !document.getElementById('testAgainBtn').hidden);
      await t.page.click('#testAgainBtn');
      await t.agent.waitForPosts('/api/start', 1);

      // The new run, then its report; a report made in between (another run) is newer
      // than the repaired one, yet the comparison stays with the repaired report.
      t.agent.push(S.running('scan', 'cpu'));
      await waitForText(t.page, 'statusText', 'Testing');
      assert.equal(await isHidden(t.page, 'comparePanel'), true);
      const next = S.done('scan');
      const newReport = earlierReport(state.report, {
        id: 'r-a0b1c2', createdAt: '2026-03-01T09:30:00Z', percent: 91, grade: 'A', scores: { windows: 90 },
      });
      next.report = newReport;
      const between = earlierReport(state.report, { id: 'r-between', createdAt: '2026-03-01T09:20:00Z', percent: 50, grade: 'D' });
      t.agent.history = [newReport, between, ...history];
      t.agent.push(next);
      await waitForText(t.page, 'compareTitle', 'Before and after repairs');
      await t.page.waitForFunction(() => document.querySelector('[data-key="overall"] .cmp-vals')?.textContent === '87 → 91 / 100');
      const rows = Object.fromEntries((await readRows(t.page)).map((r) => [r.key, r]));
      assert.equal(rows.overall.delta, '+4');
      assert.equal(rows['stage:windows'].vals, '72 → 90');
      assert.equal(rows['stage:windows'].delta, '+18');
      assert.equal(await t.page.$eval('#compareWith', (s) => s.value), 'r-7f3a9c');
      const when = await t.page.evaluate(() => new Date('2026-03-01T09:14:15Z').toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' }));
      assert.equal(await textOf(t.page, 'compareNote'), `Before the repairs: the report of ${when}.`);
      assert.equal(await isHidden(t.page, 'testAgainBtn'), true, 'no repair after the new run');
    } finally { await t.close(); }
  });

  for (const mode of ['benchmark', 'scan']) {
    for (const vp of [{ width: 1440, height: 900, deviceScaleFactor: 1 }, { width: 390, height: 844, deviceScaleFactor: 2 }]) {
      it(`${mode}: screenshots of the panel at ${vp.width}×${vp.height}`, async () => {
        const { state, history } = compared(mode);
        if (mode === 'scan') {
          state.log.push({ at: '09:16:52', level: 'ok', message: 'Test complete: 87/100 grade A' });
          state.log.push({ at: '09:18:04', level: 'repair', message: 'Action finished: dns_flush' });
        }
        const t = await startPage(browser, {
          mode, state, history, viewport: { width: vp.width, height: vp.height },
          deviceScaleFactor: vp.deviceScaleFactor, reducedMotion: 'reduce',
        });
        try {
          await waitForRows(t.page, (mode === 'scan' ? 13 : BENCH_SCORES.length) + FIGURES.length);
          await sleep(150);
          const overflow = await t.page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
          assert.ok(overflow <= 0, `content ${overflow}px wider than the ${vp.width}px viewport`);
          const panelOverflow = await t.page.$eval('#comparePanel', (p) => p.scrollWidth - p.clientWidth);
          assert.ok(panelOverflow <= 0, `the panel's content is ${panelOverflow}px wider than the panel`);
          const file = path.join(shots, `${mode}-compare-${vp.width}x${vp.height}.png`);
          await t.page.locator('#comparePanel').screenshot({ path: file });
          assert.ok(fs.statSync(file).size > 10000, 'screenshot written');
          await t.page.screenshot({ path: path.join(shots, `${mode}-compare-page-${vp.width}x${vp.height}.png`), fullPage: true });
        } finally { await t.close(); }
      });
    }
  }
});
