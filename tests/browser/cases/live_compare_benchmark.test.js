'use strict';
// The before-and-after panel against the real agent (fake powershell.exe, devsite as
// both sites): two benchmark runs in a row, the second compared with the first. The
// expected rows are worked out from the two saved reports (compare_expect.js).
// Screenshots go to build/browser-screenshots/live-benchmark-compare-*.png.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, waitForText, isHidden, screenshotDir } = require('../lib/browser');
const { getJson, checkPanel, panelScreenshots } = require('../lib/compare_expect');
const { LiveAgent, useLiveSetup } = require('../lib/live_agent');

const RUN_TIMEOUT = 180000;
const EXPECTED_CONSOLE = /Failed to load resource|net::ERR_|EventSource/;
const live = useLiveSetup();
const shots = screenshotDir();

describe('before and after against the real agent', () => {
  it('benchmark: two runs in a row, the second compared with the first', async () => {
    // -no-open leaves out the display stage, so the panel shows a skipped stage too.
    const agent = await LiveAgent.start({ mode: 'benchmark', site: live.site, extra: ['-no-open'] });
    let opened;
    try {
      opened = await openPage(live.browser, `${agent.url}/`);
      const { page } = opened;
      await waitForText(page, 'statusText', 'Ready');
      await page.click('#startBtn');
      await waitForText(page, 'statusText', 'Benchmarking');
      await waitForText(page, 'statusText', 'Complete', RUN_TIMEOUT);
      const first = (await agent.state()).report;
      await waitForText(page, 'compareNote', 'No earlier report of this kind on this PC yet. The next run will be compared with this one.');

      await page.click('#startBtn');
      await agent.waitForState((s) => s.status === 'running', 10000, 'the second run');
      await waitForText(page, 'statusText', 'Benchmarking');
      assert.equal(await isHidden(page, 'comparePanel'), true);
      await waitForText(page, 'statusText', 'Complete', RUN_TIMEOUT);
      const second = (await agent.state()).report;
      assert.notEqual(second.id, first.id);

      // The agent lists both, newest first, and serves the first as it was saved.
      const listed = await getJson(`${agent.url}/api/history`);
      assert.deepEqual(listed.map((e) => e.id), [second.id, first.id]);
      assert.deepEqual(listed[1], { id: first.id, kind: 'benchmark', createdAt: first.createdAt,
        percent: first.overall.percent, grade: first.overall.grade });
      const saved = await getJson(`${agent.url}/api/history/${first.id}`);
      assert.deepEqual(saved, first);

      await checkPanel(page, first, second, 'Compared with an earlier run');
      assert.deepEqual(await page.$$eval('#compareWith option', (os) => os.map((o) => o.value)), [first.id]);
      await panelScreenshots(page, shots, 'benchmark-compare');
      assert.deepEqual(opened.errors.filter((e) => !EXPECTED_CONSOLE.test(e)), [], 'page errors');
      assert.deepEqual(opened.foreign, [], 'requests outside the page origin');
    } finally {
      if (opened) await opened.context.close();
      await agent.stop();
    }
  });

});
