'use strict';
// The result is found and not lost, and shown as it is, on both pages against
// crafted states: the verdict and the pass mark beside the ring when a run ends; the
// page saying so when the agent has gone; the benchmark page showing the last saved
// result while the agent is idle after a restart, and the scan page linking the
// previous report while a new scan runs; the note that changes once publishing has
// finished. Screenshots at 1440×900 and 390×844 go to
// build/browser-screenshots/results-*.png.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { textOf, waitForText, isHidden, screenshotDir } = require('../lib/browser');
const { startPage, sleep, atScreenshotSizes, useBrowser } = require('../lib/harness');
const S = require('../lib/states');
const { earlierReport } = require('../lib/history_states');

const OFFLINE = 'Agent stopped — this page shows the last known state';

const shared = useBrowser();
const shots = screenshotDir();

const shoot = (page, name) => atScreenshotSizes(page, name, (vp) =>
  page.screenshot({ path: path.join(shots, `results-${name}-${vp.width}x${vp.height}.png`) }));

for (const mode of ['scan', 'benchmark']) {
  describe(`${mode} page: the result`, () => {
    it('puts the grade, the pass mark and the verdict beside the ring when the run ends, in view without scrolling', async () => {
      const t = await startPage(shared.browser, { mode, state: S.running(mode, 'cpu'), reducedMotion: 'reduce' });
      try {
        assert.equal(await isHidden(t.page, 'heroVerdict'), true, 'nothing to show while the run goes');
        const done = S.done(mode);
        done.report.overall = { percent: 87, grade: 'A', verdict: 'Good — most components are above the reference', pass: true };
        t.agent.push(done);
        await waitForText(t.page, 'statusText', 'Complete');
        assert.equal(await textOf(t.page, 'heroGrade'), 'A');
        assert.equal(await textOf(t.page, 'heroPass'), 'Pass');
        assert.equal(await textOf(t.page, 'heroVerdictText'), 'Good — most components are above the reference');
        assert.equal(await textOf(t.page, 'passMark'), 'Pass');
        // The ring and the score card say the same.
        assert.equal(await textOf(t.page, 'ringNum'), '87');
        assert.equal(await textOf(t.page, 'scoreFig'), '87');
        for (const vp of [{ width: 1440, height: 900 }, { width: 390, height: 844 }]) {
          await t.page.setViewportSize(vp);
          await sleep(100);
          const bottom = await t.page.$eval('#heroVerdict', (n) => n.getBoundingClientRect().bottom);
          // At the phone size the hero is one column, with the score and the verdict first.
          assert.ok(bottom <= vp.height, `verdict ends at ${bottom} px of ${vp.height} at ${vp.width} px wide`);
        }
        await shoot(t.page, `${mode}-verdict`);

        const failing = S.done(mode);
        failing.report.overall = { percent: 52, grade: 'D', verdict: 'Needs attention', pass: false };
        t.agent.push(failing);
        await waitForText(t.page, 'heroPass', 'Below the pass mark');
        assert.equal(await textOf(t.page, 'passMark'), 'Below the pass mark');
        assert.equal(await t.page.$eval('#heroPass', (n) => n.className), 'pass-mark fail');
      } finally { await t.close(); }
    });

    it('says so when the agent has gone, instead of "Complete · Live"', async () => {
      const t = await startPage(shared.browser, { mode, state: S.done(mode), reducedMotion: 'reduce' });
      try {
        const { page, agent } = t;
        await waitForText(page, 'statusText', 'Complete');
        assert.equal(await isHidden(page, 'offlineNote'), true);
        assert.equal(await textOf(page, 'logLive'), 'Live');
        agent.dropStreams();
        // The next connection attempts are refused as a stopped agent's would be.
        agent.server.close();
        await waitForText(page, 'offlineNote', OFFLINE);
        assert.equal(await isHidden(page, 'offlineNote'), false);
        assert.equal(await textOf(page, 'statusText'), 'Agent stopped');
        assert.equal(await textOf(page, 'logLive'), 'Offline');
        assert.equal(await page.$eval('#startBtn', (b) => b.disabled), true, 'a start could not reach the agent');
        // The last known state stays on screen.
        assert.equal(await textOf(page, 'grade'), 'A');
        await shoot(page, `${mode}-agent-stopped`);
      } finally {
        // The fake agent is already closed for new connections.
        await t.context.close();
        await t.agent.close().catch(() => {});
      }
    });
  });
}

describe('benchmark page after a restart', () => {
  it('shows the last saved result from the history while idle, until a run starts', async () => {
    const done = S.done('benchmark');
    const saved = earlierReport(done.report, { id: 'r-saved', createdAt: '2026-02-28T18:02:41Z', percent: 79, grade: 'B' });
    saved.overall.verdict = 'Good — most components are above the reference';
    const t = await startPage(shared.browser, { mode: 'benchmark', state: S.idle('benchmark'), history: [saved], reducedMotion: 'reduce' });
    try {
      const { page, agent } = t;
      await waitForText(page, 'grade', 'B');
      const when = await page.evaluate(() => new Date('2026-02-28T18:02:41Z').toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' }));
      assert.equal(await isHidden(page, 'resultPanel'), false);
      assert.equal(await textOf(page, 'verdict'), 'Good — most components are above the reference');
      assert.equal(await textOf(page, 'publishLine'), `The last saved result on this PC, from ${when}.`);
      assert.equal(await textOf(page, 'actionNote'), `Showing the last saved result, from ${when}. Start a benchmark to measure again.`);
      assert.equal(await textOf(page, 'heroVerdictText'), 'Last saved result · Good — most components are above the reference');
      assert.equal(`${await textOf(page, 'ringNum')} ${await textOf(page, 'ringLabel')}`, '79 LAST');
      assert.equal(await textOf(page, 'scoreFig'), '79');
      assert.equal(await isHidden(page, 'publishBtn'), true);
      assert.equal(await isHidden(page, 'downloadLink'), false);
      assert.equal(await page.$eval('#downloadLink', (a) => a.getAttribute('href')), '/api/history/r-saved');
      assert.equal(agent.requestsTo('/api/history/r-saved').length, 1);
      await shoot(page, 'benchmark-last-result');

      // A new run: its own progress, no old result.
      agent.push(S.running('benchmark', 'cpu'));
      await waitForText(page, 'statusText', 'Benchmarking');
      assert.equal(await isHidden(page, 'resultPanel'), true);
      assert.equal(await isHidden(page, 'heroVerdict'), true);
      assert.equal(await isHidden(page, 'downloadLink'), true);
      assert.equal(await textOf(page, 'ringLabel'), 'PERCENT');
    } finally { await t.close(); }
  });

  it('changes the note once publishing has finished, either way', async () => {
    const t = await startPage(shared.browser, { mode: 'benchmark', state: S.done('benchmark') });
    try {
      const { page, agent } = t;
      await waitForText(page, 'actionNote', 'Benchmark complete. The public result opens automatically when publishing finishes.');
      agent.push(S.done('benchmark', { uploadUrl: 'https://benchmark.velto.example/r/r-7f3a9c', repairStatus: 'uploaded' }));
      await waitForText(page, 'actionNote', 'Benchmark complete. The public result is published on benchmark.velto.example.');
      agent.push(S.done('benchmark', { repairStatus: 'upload-failed' }));
      await waitForText(page, 'actionNote', 'Benchmark complete. Publishing failed: use Publish result to try again.');
    } finally { await t.close(); }
  });
});

describe('scan page while a new scan runs', () => {
  it('says a new scan has started and links the report before it', async () => {
    const done = S.done('scan');
    const previous = earlierReport(done.report, { id: 'r-prev', createdAt: '2026-03-01T08:00:00Z', percent: 81, grade: 'A' });
    const running = S.running('scan', 'cpu');
    // Started at 09:14:15 UTC, after the previous report.
    const t = await startPage(shared.browser, { mode: 'scan', state: running, history: [previous], reducedMotion: 'reduce' });
    try {
      const { page } = t;
      const when = await page.evaluate(() => new Date('2026-03-01T08:00:00Z').toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' }));
      await waitForText(page, 'previousLine',
        `A new scan has started. The previous report, from ${when} (81/100, grade A), stays on this PC: download it.`);
      assert.equal(await page.$eval('#previousLine a', (a) => a.getAttribute('href')), '/api/history/r-prev');
      await shoot(page, 'scan-new-scan');
      // Once the new scan has its report, the line goes.
      t.agent.push(done);
      await waitForText(page, 'statusText', 'Complete');
      assert.equal(await textOf(page, 'previousLine'), '');
    } finally { await t.close(); }
  });
});
