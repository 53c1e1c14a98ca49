'use strict';
// The before-and-after panel against the real agent (fake powershell.exe, devsite as
// both sites): a scan, a signed repair action through devsite's repair desk, then
// "Test again to compare", whose run is compared with the report the repair was made
// from. The expected rows are worked out from the two saved reports
// (compare_expect.js). Screenshots go to build/browser-screenshots/live-scan-compare-*.png.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, waitForText, textOf, isHidden, screenshotDir } = require('../lib/browser');
const { getJson, checkPanel, panelScreenshots } = require('../lib/compare_expect');
const { LiveAgent, useLiveSetup } = require('../lib/live_agent');

const RUN_TIMEOUT = 180000;
const EXPECTED_CONSOLE = /Failed to load resource|net::ERR_|EventSource/;
const live = useLiveSetup();
const shots = screenshotDir();

describe('before and after against the real agent', () => {
  it('scan: a repair action, then "Test again to compare" shows before and after', async () => {
    // Opened (by the fake opener) so that the display and audio stages run, as a user's would.
    const agent = await LiveAgent.start({ mode: 'scan', site: live.site });
    let opened;
    try {
      opened = await openPage(live.browser, `${agent.url}/`);
      const { page } = opened;
      const answerAudio = async () => {
        await page.waitForFunction(() => !document.getElementById('audioPanel').hidden, null, { timeout: RUN_TIMEOUT });
        await page.click('#audioPanel [data-heard="both"]');
      };
      await answerAudio();
      await waitForText(page, 'statusText', 'Complete', RUN_TIMEOUT);
      const repairedFrom = (await agent.state()).report;
      assert.equal(await isHidden(page, 'testAgainBtn'), true, 'no repair has run yet');

      // The site opens a session for the uploaded report and hands out a signed dns_flush.
      await agent.waitForState((s) => s.repairStatus === 'waiting', 60000, 'the upload');
      const reports = await getJson(`${live.site.url}/_admin/reports`);
      const uploaded = reports.filter((r) => r.kind === 'diagnostics').pop();
      const post = (p, body) => getJson(`${live.site.url}${p}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
      await post('/_admin/sessions', { reportId: uploaded.id });
      await post('/_admin/jobs', { reportId: uploaded.id, actionId: 'dns_flush' });
      await agent.waitForState((s) => (s.log || []).some((e) => e.level === 'repair' && e.message === 'Action finished: dns_flush'),
        60000, 'the repair action');

      await page.waitForFunction(() => !document.getElementById('testAgainBtn').hidden, null, { timeout: 10000 });
      await page.click('#testAgainBtn');
      await agent.waitForState((s) => s.status === 'running', 15000, 'the new run');
      await answerAudio();
      await waitForText(page, 'statusText', 'Complete', RUN_TIMEOUT);
      const repaired = (await agent.state()).report;
      assert.notEqual(repaired.id, repairedFrom.id);

      await checkPanel(page, repairedFrom, repaired, 'Before and after repairs');
      assert.equal(await page.$eval('#compareWith', (s) => s.value), repairedFrom.id);
      assert.match(await textOf(page, 'compareNote'), /^Before the repairs: the report of .+\.$/);
      assert.equal(await isHidden(page, 'testAgainBtn'), true, 'no repair since the new run');
      await panelScreenshots(page, shots, 'scan-compare');
      assert.deepEqual(opened.errors.filter((e) => !EXPECTED_CONSOLE.test(e)), [], 'page errors');
      assert.deepEqual(opened.foreign, [], 'requests outside the page origin');
    } finally {
      if (opened) await opened.context.close();
      await agent.stop();
    }
  });
});
