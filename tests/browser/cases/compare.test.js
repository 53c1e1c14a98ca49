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
const { startPage, sleep, atScreenshotSizes } = require('../lib/harness');
const S = require('../lib/states');
const { compared, earlierReport } = require('../lib/history_states');
const { checkAccessibility } = require('../lib/axe');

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

// The benchmark report of states.js against the run before it (history_states.js),
// both on the full 256 MB buffer and test file. Each change is judged against the
// noise thresholds the README states (learned from repeated runs) or the spread of
// the stage's repeated figures, whichever is larger: cpu 24 points (its spread, 4.2 %
// of 91, would give 4); storage 20; network 10 (its latency spread, 12.5 % of 79, gives
// 9.9, rounded up); overall 15 (the stages' thresholds weighted as the score weighs
// them: (25·24 + 15·5 + 20·20 + 20·10 + 5·10 + 5·10 + 5·17) ÷ 100 = 14.6, rounded up).
const BENCH_SCORES = [
  ['overall', 'Overall', '79 → 87 / 100', '+8within noise (± 15)', 'noise'],
  ['stage:inventory', 'Hardware inventory', '100 → 100', '0', 'same'],
  ['stage:cpu', 'Processor', '84 → 91', '+7within noise (± 24)', 'noise'],
  ['stage:memory', 'Memory', '88 → 88', '0', 'same'],
  ['stage:storage', 'Storage', '97 → 94', '-3within noise (± 20)', 'noise'],
  ['stage:gpu', 'Graphics', '83 → 83', '0', 'same'],
  ['stage:network', 'Network', '70 → 79', '+9within noise (± 10)', 'noise'],
  ['stage:display', 'Display', '80 → 80', '0', 'same'],
  ['stage:power', 'Thermals & power', '86 → 86', '0', 'same'],
];
// 122/2290 = 5.33 % and 504/18400 = 2.74 %, within the 200 % of a CPU figure;
// 11.2/20 = +56 %, beyond the 50 % of memory bandwidth (its spreads are 2.0 and 3.1 %);
// -12/96 = -12.5 %, -2800/64000 = -4.375 % and 206 → 412 = +100 % have no spread in
// either report, so they are not judged; -2/20 = -10 %, within the 50 % of latency.
// No report has a GPU score, so there is no row for it.
const FIGURES = [
  ['figure:cpu.singleCore', 'CPU single-core', '2290 → 2412 pts', '▲ +5.3 %within noise (± 200 %)', 'noise'],
  ['figure:cpu.allCore', 'CPU all-core', '18400 → 18904 pts', '▲ +2.7 %within noise (± 200 %)', 'noise'],
  ['figure:memory.bandwidth', 'Memory bandwidth', '20.0 → 31.2 GB/s', '▲ +56.0 %beyond noise (± 50 %)', 'better'],
  ['figure:memory.latency', 'Memory latency', '96 → 84 ns', '▼ -12.5 %no spread measured', 'plain'],
  ['figure:storage.sequentialRead', 'Storage sequential read', '3410 → 3410 MB/s', '0.0 %', 'same'],
  ['figure:storage.sequentialWrite', 'Storage sequential write', '2870 → 2870 MB/s', '0.0 %', 'same'],
  ['figure:storage.random4kRead', 'Storage random 4K read', '64000 → 61200 IOPS', '▼ -4.4 %no spread measured', 'plain'],
  ['figure:storage.random4kWrite', 'Storage random 4K write', '48800 → 48800 IOPS', '0.0 %', 'same'],
  ['figure:network.download', 'Network download', '206 → 412 Mbps', '▲ +100.0 %no spread measured', 'plain'],
  ['figure:network.upload', 'Network upload', '96 → 96 Mbps', '0.0 %', 'same'],
  ['figure:network.latency', 'Network latency', '20 → 18 ms', '▼ -10.0 %within noise (± 50 %)', 'noise'],
];
const BENCH_SUMMARY = 'Beyond noise: Memory bandwidth +56.0 %. '
  + 'Within noise: Overall, Processor, Storage, Network, CPU single-core, CPU all-core, Network latency. '
  + 'Measured once per run, so not judged: Memory latency, Storage random 4K read, Network download.';
const asRows = (table) => table.map(([key, label, vals, delta, cls]) => ({ key, label, vals, delta, cls }));

describe('before-and-after panel', () => {
  it('benchmark: compares a finished run with the previous saved report, row by row', async () => {
    const { state, history } = compared('benchmark');
    const t = await startPage(browser, { mode: 'benchmark', state, history });
    try {
      const rows = await waitForRows(t.page, BENCH_SCORES.length + FIGURES.length);
      assert.deepEqual(rows, asRows([...BENCH_SCORES, ...FIGURES]));
      assert.equal(await textOf(t.page, 'compareSummary'), BENCH_SUMMARY);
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

  it('compares with another earlier report when the user picks one, and judges no figure that neither measured twice', async () => {
    const { state, history } = compared('benchmark');
    // The after report without spread: the older report has none either.
    for (const st of state.report.stages) delete st.spread;
    const t = await startPage(browser, { mode: 'benchmark', state, history });
    try {
      await waitForRows(t.page, BENCH_SCORES.length + FIGURES.length);
      await t.page.selectOption('#compareWith', 'r-1c9d44');
      await t.page.waitForFunction(() => document.querySelector('[data-key="overall"] .cmp-vals').textContent === '62 → 87 / 100');
      const rows = Object.fromEntries((await readRows(t.page)).map((r) => [r.key, r]));
      assert.equal(rows.overall.delta, '+25beyond noise (± 15)');
      assert.equal(rows['stage:cpu'].vals, '60 → 91');
      // 9452 → 18904 is exactly +100 %; neither report has its spread, so it is not judged.
      assert.equal(rows['figure:cpu.allCore'].delta, '▲ +100.0 %no spread measured');
      assert.equal(rows['figure:cpu.allCore'].cls, 'plain');
      assert.equal(rows['figure:cpu.singleCore'].delta, '0.0 %');
      assert.equal(rows['figure:network.latency'].delta, '0.0 %');
      // +31 points is beyond the processor's 24.
      assert.equal(rows['stage:cpu'].delta, '+31beyond noise (± 24)');
      assert.equal(rows['stage:cpu'].cls, 'better');
      assert.ok(Object.values(rows).filter((r) => r.key.startsWith('figure:')).every((r) => !/within|beyond/.test(r.delta)),
        'no spread, no noise verdict on a figure');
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
        vals: document.querySelector('[data-key="figure:cpu.singleCore"] .cmp-vals').textContent,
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
      // The log's words are not read: a row that says an action finished offers nothing.
      const repaired = JSON.parse(JSON.stringify(state));
      repaired.log.push({ at: '09:18:04', level: 'repair', message: 'Action finished: dns_flush' });
      t.agent.push(repaired);
      await sleep(300);
      assert.equal(await isHidden(t.page, 'testAgainBtn'), true);
      // The agent lists the repairs that ran since the report on screen.
      repaired.repairsSinceReport = ['dns_flush'];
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
      // The scan's stage weights sum to 108: (18·24 + 14·5 + 20·20 + 12·10 + 10·10 + 5·10 + 5·17) ÷ 108 = 11.6.
      assert.equal(rows.overall.delta, '+4within noise (± 12)');
      assert.equal(rows['stage:windows'].vals, '72 → 90');
      // Windows health judges facts, which do not move by themselves: any change is real.
      assert.equal(rows['stage:windows'].delta, '+18beyond noise (± 0)');
      assert.equal(rows['stage:windows'].cls, 'better');
      assert.equal(await textOf(t.page, 'compareSummary'), 'Beyond noise: Windows health +18. Within noise: Overall.');
      // The focus went from "Test again to compare" to the run's progress, not to nowhere.
      assert.equal(await t.page.evaluate(() => document.activeElement.id), 'statusPanel');
      assert.equal(await t.page.$eval('#compareWith', (s) => s.value), 'r-7f3a9c');
      const when = await t.page.evaluate(() => new Date('2026-03-01T09:14:15Z').toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' }));
      assert.equal(await textOf(t.page, 'compareNote'), `Before the repairs: the report of ${when}.`);
      assert.equal(await isHidden(t.page, 'testAgainBtn'), true, 'no repair after the new run');
    } finally { await t.close(); }
  });

  // Two reports the agent saved for two runs with nothing repaired in between, on the
  // busy development machine (32 MB buffer and test file, as the page tests run): the
  // scan's storage score moved by +21 points and its sequential write by +273 %, the
  // benchmark's all-core throughput by -21 % and its download by +43 %.
  for (const mode of ['scan', 'benchmark']) {
    it(`${mode}: two runs with nothing repaired in between show no change beyond noise, at both sizes`, async () => {
      const load = (name) => JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'fixtures', `${mode}-no-repair-${name}.json`), 'utf8'));
      const before = load('before'), after = load('after');
      const state = S.done(mode);
      state.report = after;
      state.stages = after.stages;
      const t = await startPage(browser, { mode, state, history: [after, before], reducedMotion: 'reduce' });
      try {
        await t.page.waitForFunction(() => document.querySelectorAll('#compareBody li').length > 10, null, { timeout: 10000 });
        const rows = await readRows(t.page);
        assert.deepEqual(rows.filter((r) => r.cls === 'better' || r.cls === 'worse').map((r) => r.key), [], 'nothing coloured');
        const moved = rows.filter((r) => r.cls === 'noise').map((r) => r.key);
        assert.ok(moved.includes(mode === 'scan' ? 'stage:storage' : 'figure:cpu.allCore'), moved.join());
        assert.match(await textOf(t.page, 'compareSummary'), /^No change is beyond noise\. Within noise: .+\.( Measured once per run, so not judged: .+\.)?$/);
        await atScreenshotSizes(t.page, `${mode}-compare-no-repair`, async (vp) => {
          await t.page.locator('#comparePanel').screenshot({ path: path.join(shots, `${mode}-compare-no-repair-${vp.width}x${vp.height}.png`) });
        });
      } finally { await t.close(); }
    });
  }

  it('colours nothing and says why when the two runs ran under different conditions', async () => {
    const cases = [
      [(before, after) => { after.conditions = { start: { powerSource: 'battery', powerPlan: 'Balanced' }, flags: [] };
        before.conditions = { start: { powerSource: 'mains', powerPlan: 'Balanced' }, flags: [] }; },
      'Not like for like: the power source differs (mains, then battery). The changes are not coloured: run again under the same conditions to compare.'],
      [(before, after) => { after.conditions = { start: { powerPlan: 'Power saver', backgroundLoadPercent: 35 },
        flags: [{ key: 'backgroundLoad', title: 'Processor 35% busy before the run', advice: 'x' }] };
        before.conditions = { start: { powerPlan: 'Balanced', backgroundLoadPercent: 4 }, flags: [] }; },
      'Not like for like: the power plan differs (Balanced, then Power saver); the background load differs (4%, then 35%); '
        + 'a warning in this run: Processor 35% busy before the run. The changes are not coloured: run again under the same conditions to compare.'],
    ];
    for (const [set, summary] of cases) {
      const { state, history } = compared('benchmark');
      set(history[1], state.report);
      history[0] = state.report;
      const t = await startPage(browser, { mode: 'benchmark', state, history });
      try {
        const rows = await waitForRows(t.page, BENCH_SCORES.length + FIGURES.length);
        assert.equal(await textOf(t.page, 'compareSummary'), summary);
        for (const r of rows) {
          assert.ok(r.cls === 'same' || r.cls === 'plain', `${r.key}: ${r.cls}`);
          if (r.cls === 'plain') assert.ok(r.delta.endsWith('not like for like'), `${r.key}: ${r.delta}`);
        }
        assert.equal(await t.page.$$eval('#compareBody .better, #compareBody .worse', (n) => n.length), 0);
      } finally { await t.close(); }
    }
  });

  it('draws the overall score of this PC\'s saved reports beside the comparison, oldest first, with the pass mark', async () => {
    const { state, history } = compared('benchmark');
    // A report newer than the one on screen is not part of its trend.
    const newer = earlierReport(state.report, { id: 'r-later', createdAt: '2026-03-02T08:00:00Z', percent: 40, grade: 'E' });
    const t = await startPage(browser, { mode: 'benchmark', state, history: [newer, ...history] });
    try {
      await waitForRows(t.page, BENCH_SCORES.length + FIGURES.length);
      const trend = await t.page.evaluate(() => ({
        hidden: document.getElementById('trend').hidden,
        dots: Array.from(document.querySelectorAll('#trendChart circle'), (c) => [Number(c.getAttribute('cy')), c.getAttribute('class')]),
        pass: Number(document.querySelector('#trendChart .pass-line').getAttribute('y1')),
        text: document.getElementById('trendText').textContent,
      }));
      assert.equal(trend.hidden, false);
      // 62, 79, 87 on a 96-high chart whose plot runs from y = 8 (100) to y = 86 (0).
      const y = (p) => 8 + 78 * (1 - p / 100);
      assert.deepEqual(trend.dots.map((d) => d[0]), [62, 79, 87].map((p) => Number(y(p).toFixed(1))));
      assert.deepEqual(trend.dots.map((d) => d[1]), ['trend-dot', 'trend-dot', 'trend-now']);
      assert.equal(trend.pass, y(60));
      const day = (iso) => t.page.evaluate((i) => new Date(i).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' }), iso);
      assert.equal(trend.text, `3 saved reports from ${await day('2026-02-27T08:40:00Z')} to ${await day('2026-03-01T09:14:15Z')}: `
        + 'lowest 62, highest 87, this run 87. The dashed line is the pass mark, 60.');
    } finally { await t.close(); }
  });

  for (const mode of ['benchmark', 'scan']) {
    for (const vp of [{ width: 1440, height: 900, deviceScaleFactor: 1 }, { width: 390, height: 844, deviceScaleFactor: 2 }]) {
      it(`${mode}: screenshots of the panel at ${vp.width}×${vp.height}`, async () => {
        const { state, history } = compared(mode);
        if (mode === 'scan') state.repairsSinceReport = ['dns_flush'];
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
          await checkAccessibility(t.page, `${mode} compare ${vp.width}`);
          const file = path.join(shots, `${mode}-compare-${vp.width}x${vp.height}.png`);
          await t.page.locator('#comparePanel').screenshot({ path: file });
          assert.ok(fs.statSync(file).size > 10000, 'screenshot written');
          await t.page.screenshot({ path: path.join(shots, `${mode}-compare-page-${vp.width}x${vp.height}.png`), fullPage: true });
        } finally { await t.close(); }
      });
    }
  }
});
