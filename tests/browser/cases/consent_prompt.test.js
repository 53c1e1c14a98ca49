'use strict';
// The consent prompt (-confirm-repairs) on the scan page cannot be missed: when a
// signed job starts waiting while the person reads the report further down, the
// prompt comes into view and takes the focus, the status pill and the document title
// say "Approval needed", and nothing else on the page contradicts it (the repair line
// of a standard user's agent, the repairs list). After Allow or Decline the focus stays
// on something sensible. Screenshots of the viewport at 1440×900 and 390×844 go to
// build/browser-screenshots/consent-*.png.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { textOf, waitForText, screenshotDir } = require('../lib/browser');
const { startPage, sleep, SCREENSHOT_SIZES, useBrowser } = require('../lib/harness');
const { checkAccessibility } = require('../lib/axe');
const S = require('../lib/states');

const TITLE = 'Velto PC Repair — native Windows test';
const PROMPT = {
  jobId: 'job-7', actionId: 'dns_flush', label: 'Flush the DNS cache',
  description: 'Clears the cache of resolved host names (ipconfig /flushdns) and asks the network adapters to register their names again.',
  restart: false, expiresAt: '2026-03-01T09:26:52Z',
};

const shared = useBrowser();
const shots = screenshotDir();

/** Where the prompt sits in the viewport and what has the focus. */
function promptView(page) {
  return page.evaluate(() => {
    const p = document.getElementById('consentPanel');
    const r = p.getBoundingClientRect();
    return {
      hidden: p.hidden, top: r.top, bottom: r.bottom, height: innerHeight, scrollY,
      focused: document.activeElement === p, role: p.getAttribute('role'),
    };
  });
}

describe('consent prompt', () => {
  for (const vp of SCREENSHOT_SIZES) {
    it(`comes into view and takes the focus while the page is scrolled to the report, at ${vp.width}×${vp.height}`, async () => {
      // A standard user's agent: the repair line would say repairs are disabled.
      const done = S.done('scan', { admin: false, repairStatus: 'connected' });
      const t = await startPage(shared.browser, { mode: 'scan', state: done, viewport: vp, reducedMotion: 'reduce' });
      try {
        const { page, agent } = t;
        await waitForText(page, 'statusText', 'Complete');
        // The person reads the report, far below the top of the page.
        await page.evaluate(() => document.getElementById('reportPanel').scrollIntoView({ block: 'start' }));
        await sleep(100);
        const reading = await promptView(page);
        assert.ok(reading.scrollY > 1000, `scrolled to the report (${reading.scrollY} px down)`);

        agent.push({ ...done, repairConsent: PROMPT });
        await page.waitForFunction(() => document.activeElement === document.getElementById('consentPanel'), null, { timeout: 5000 });
        await page.waitForFunction(() => document.getElementById('consentPanel').getBoundingClientRect().top >= 0
          && document.getElementById('consentPanel').getBoundingClientRect().top < 40, null, { timeout: 5000 });
        const shown = await promptView(page);
        assert.equal(shown.hidden, false);
        assert.equal(shown.role, 'alertdialog');
        assert.equal(shown.focused, true);
        assert.ok(shown.top >= 0 && shown.top < shown.height, `prompt top at ${shown.top} of ${shown.height}`);
        // The answers are in view too, not only the heading.
        const answers = await page.$eval('#consentAllow', (b) => b.getBoundingClientRect().bottom);
        assert.ok(answers <= vp.height, `Allow at ${answers} px of ${vp.height}`);

        // Nothing else contradicts it.
        assert.equal(await textOf(page, 'statusText'), 'Approval needed');
        assert.equal(await page.$eval('#statusDot', (d) => d.className), 'dot amber');
        assert.equal(await page.title(), `Approval needed · ${TITLE}`);
        assert.equal(await textOf(page, 'repairLine'), 'A signed repair is waiting for your approval at the top of this page.');
        await page.waitForFunction(() => /Waiting for your approval above/.test(document.getElementById('repairsList').textContent));
        const row = await page.$eval('#repairsList li', (li) => [li.className, li.querySelector('b').textContent]);
        assert.deepEqual(row, ['held', 'Flush the DNS cache']);

        await checkAccessibility(page, `consent prompt at ${vp.width}`);
        await page.screenshot({ path: path.join(shots, `consent-in-view-${vp.width}x${vp.height}.png`) });

        // Answered: the prompt goes, the page says what it said before, and the focus
        // moves to the list that now holds the job rather than to nowhere.
        await page.click('#consentAllow');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'consentPanel', 'the focus stays in the prompt while it is sent');
        await agent.waitForPosts('/api/repairs/consent', 1);
        agent.push({ ...done, repairStatus: 'running' });
        await page.waitForFunction(() => document.getElementById('consentPanel').hidden);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'repairsList');
        assert.equal(await page.title(), TITLE);
        assert.equal(await textOf(page, 'statusText'), 'Complete');
      } finally { await t.close(); }
    });
  }

  it('keeps the focus on the answer that could not be sent, and on the list after a decline', async () => {
    const done = S.done('scan', { repairStatus: 'connected' });
    const t = await startPage(shared.browser, { mode: 'scan', state: { ...done, repairConsent: PROMPT } });
    try {
      const { page, agent } = t;
      await page.waitForFunction(() => document.activeElement === document.getElementById('consentPanel'));
      agent.reply('/api/repairs/consent', { status: 409, body: 'that repair job is not the one waiting for an answer\n' });
      await page.click('#consentDecline');
      await waitForText(page, 'consentNote', 'Not sent: that repair job is not the one waiting for an answer');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'consentDecline');
      agent.reply('/api/repairs/consent', { status: 200, body: { ok: true } });
      await page.click('#consentDecline');
      await agent.waitForPosts('/api/repairs/consent', 2);
      agent.push(done);
      await page.waitForFunction(() => document.getElementById('consentPanel').hidden);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'repairsList');
      // The same job never pulls the page up twice; a new one does.
      await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
      agent.push({ ...done, repairConsent: { ...PROMPT, jobId: 'job-8' } });
      await page.waitForFunction(() => document.activeElement === document.getElementById('consentPanel'));
      await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
      agent.push({ ...done, repairConsent: { ...PROMPT, jobId: 'job-8' }, current: 'again' });
      await waitForText(page, 'current', 'again');
      await sleep(300);
      // Still at the bottom (the page's height may shift by a line), far from the prompt.
      const after = await promptView(page);
      assert.ok(after.bottom < 0, `a later state of the same prompt leaves the reader where they are (prompt at ${after.top})`);
    } finally { await t.close(); }
  });
});
