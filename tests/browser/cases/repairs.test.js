'use strict';
// Repairs at this PC on the scan page: the prompt for a repair job waiting for
// consent (-confirm-repairs) and the "Repairs on this PC" list read from the local
// journal. First against the fake agent (every text and post checked), then against
// the real agent and the site stand-in: a job allowed on the page runs, one declined
// on the page runs nothing. Screenshots at 1440×900 and 390×844 go to
// build/browser-screenshots/repairs-*.png.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openPage, waitForText, textOf, isHidden, screenshotDir } = require('../lib/browser');
const { startPage, sleep, atScreenshotSizes } = require('../lib/harness');
const { LiveAgent, useLiveSetup } = require('../lib/live_agent');
const S = require('../lib/states');

const EXPECTED_CONSOLE = /Failed to load resource|net::ERR_|EventSource/;
const shots = screenshotDir();

const live = useLiveSetup();

/** Full-page screenshots at both viewports, checking that nothing spills sideways. */
async function screenshots(page, name) {
  await atScreenshotSizes(page, name, async (vp) => {
    const file = path.join(shots, `repairs-${name}-${vp.width}x${vp.height}.png`);
    await page.screenshot({ path: file, fullPage: true });
    assert.ok(fs.statSync(file).size > 10000, 'screenshot written');
  });
}

/** The rows of "Repairs on this PC": action, outcome line, detail and job id. */
function readJournal(page) {
  return page.$$eval('#repairsList li', (rows) => rows.map((r) => ({
    cls: r.className,
    action: r.querySelector('.jhead b') ? r.querySelector('.jhead b').textContent : '',
    meta: r.querySelector('.jmeta') ? r.querySelector('.jmeta').textContent : r.textContent,
    detail: r.querySelector('.jout') ? r.querySelector('.jout').textContent : '',
    job: r.querySelector('.jid') ? r.querySelector('.jid').textContent : '',
  })));
}

const PROMPT = {
  jobId: 'job-42', actionId: 'network_stack_reset', label: 'Reset the network stack <b>now</b>',
  description: 'Resets Winsock and the TCP/IP settings and flushes the DNS cache. Custom network settings are lost; Windows must restart to finish.',
  restart: true, expiresAt: '2026-03-01T09:26:52Z',
};

// Journal lines as the agent writes them, newest first: a job still running (or cut
// off), one done, one declined for want of an answer, one refused, and the "started"
// line of the done one.
function line(fields) {
  return {
    at: '2026-03-01T09:20:00Z', event: 'completed', receivedAt: '2026-03-01T09:19:00Z', reportId: 'r-7f3a9c', jobId: 'job-1',
    actionId: 'dns_flush', params: {}, signature: 'verified', consent: 'not asked', status: 'done', exitCode: 0,
    durationMs: 0, rebootRequired: false, error: '', outputSha256: '', outputStart: '', label: 'Flush the DNS cache',
    needsAdmin: false, ...fields,
  };
}
const JOURNAL = [
  line({ event: 'started', status: 'running', jobId: 'job-4', actionId: 'sfc_scan', receivedAt: '2026-03-01T09:40:00Z', consent: 'allowed',
    label: 'System file check', needsAdmin: true }),
  line({ jobId: 'job-3', actionId: 'windows_update_reset', receivedAt: '2026-03-01T09:30:00Z', consent: 'allowed', status: 'failed',
    exitCode: 5, durationMs: 192345, rebootRequired: true, error: 'exit status 5', outputStart: 'Could not rename <C:\\Windows\\SoftwareDistribution>',
    label: 'Reset Windows Update', needsAdmin: true }),
  // A line an older agent wrote, without the action's name.
  line({ event: 'declined', jobId: 'job-2', actionId: 'reset_firewall', receivedAt: '2026-03-01T09:25:00Z', consent: 'timed out', status: 'failed',
    exitCode: -1, error: 'Declined at this PC.', label: undefined, needsAdmin: undefined }),
  line({ event: 'refused', jobId: 'job-x', actionId: 'dns_flush', receivedAt: '2026-03-01T09:21:00Z', signature: 'refused', status: 'failed',
    exitCode: -1, error: 'Refused: job signature did not verify.' }),
  line({ jobId: 'job-1', durationMs: 800, outputStart: 'Windows IP Configuration' }),
  line({ event: 'started', jobId: 'job-1', status: 'running' }),
];

describe('repairs on the scan page (fake agent)', () => {
  it('shows the waiting job as text, posts Allow once, and says why an answer was not taken', async () => {
    const t = await startPage(live.browser, { mode: 'scan', state: S.done('scan', { repairStatus: 'connected', repairConsent: PROMPT }) });
    try {
      const { page, agent } = t;
      await page.waitForFunction(() => !document.getElementById('consentPanel').hidden);
      assert.equal(await textOf(page, 'consentLabel'), 'Reset the network stack <b>now</b>', 'the label is text, not markup');
      assert.equal(await page.$$eval('#consentLabel b', (n) => n.length), 0);
      assert.equal(await textOf(page, 'consentText'), PROMPT.description);
      assert.equal(await textOf(page, 'consentRestart'), 'Windows must restart to finish this repair.');
      const until = await page.evaluate(() => new Date('2026-03-01T09:26:52Z').toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' }));
      assert.equal(await textOf(page, 'consentExpiry'), `Nothing runs until you answer. Without an answer by ${until} the repair is declined.`);

      // Refused by the agent (another job waits now): the reason shows, the buttons come back.
      agent.reply('/api/repairs/consent', { status: 409, body: 'that repair job is not the one waiting for an answer\n' });
      await page.click('#consentAllow');
      await waitForText(page, 'consentNote', 'Not sent: that repair job is not the one waiting for an answer');
      assert.equal(await page.isEnabled('#consentAllow'), true);

      agent.reply('/api/repairs/consent', { status: 200, body: { ok: true }, delayMs: 400 });
      await page.click('#consentAllow');
      await waitForText(page, 'consentNote', 'Allowing…');
      assert.equal(await page.isEnabled('#consentDecline'), false, 'one answer per job');
      const posts = await agent.waitForPosts('/api/repairs/consent', 2);
      assert.deepEqual(posts.map((p) => p.json), [{ jobId: 'job-42', answer: 'allow' }, { jobId: 'job-42', answer: 'allow' }]);
      assert.equal(posts[1].headers['content-type'], 'application/json');

      // The agent takes the prompt away once the job is settled.
      agent.push(S.done('scan', { repairStatus: 'running' }));
      await page.waitForFunction(() => document.getElementById('consentPanel').hidden);

      // A job that restarts nothing, declined.
      agent.push(S.done('scan', { repairStatus: 'connected', repairConsent: { ...PROMPT, jobId: 'job-43', restart: false, label: 'Flush the DNS cache' } }));
      await waitForText(page, 'consentLabel', 'Flush the DNS cache');
      assert.equal(await textOf(page, 'consentRestart'), 'It does not restart Windows.');
      assert.equal(await page.isEnabled('#consentDecline'), true, 'a new job can be answered');
      await page.click('#consentDecline');
      const all = await agent.waitForPosts('/api/repairs/consent', 3);
      assert.deepEqual(all[2].json, { jobId: 'job-43', answer: 'decline' });
    } finally { await t.close(); }
  });

  it('lists each journalled job once, by its newest line, newest first, under the action\'s name', async () => {
    const t = await startPage(live.browser, { mode: 'scan', state: S.done('scan', { repairStatus: 'waiting' }) });
    try {
      const { page, agent } = t;
      await waitForText(page, 'repairsList', 'No repair job has reached this PC yet.');
      agent.repairs = JOURNAL;
      // A new repair row in the log makes the page read the journal again.
      const next = S.done('scan', { repairStatus: 'waiting' });
      next.log.push({ at: '09:40:01', level: 'repair', message: 'Action finished: sfc_scan' });
      agent.push(next);
      await page.waitForFunction(() => document.querySelectorAll('#repairsList li').length === 5);
      const rows = await readJournal(page);
      const date = (iso) => page.evaluate((i) => new Date(i).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' }), iso);
      assert.deepEqual(rows.map((r) => [r.cls, r.action, r.meta, r.detail, r.job]), [
        ['open', 'System file check', 'Started: no result recorded yet · allowed at this PC', '', 'job job-4'],
        ['bad', 'Reset Windows Update', 'Failed (exit code 5) · allowed at this PC · restart required · took 3 min 12 s',
          'Could not rename <C:\\Windows\\SoftwareDistribution>', 'job job-3'],
        ['held', 'reset_firewall', 'Declined: no answer at this PC in time', 'Declined at this PC.', 'job job-2'],
        ['bad', 'Flush the DNS cache', 'Refused: the signature did not verify', 'Refused: job signature did not verify.', 'job job-x'],
        ['ok', 'Flush the DNS cache', 'Done · took 0.8 s', 'Windows IP Configuration', 'job job-1'],
      ]);
      const times = await page.$$eval('#repairsList time', (n) => n.map((x) => [x.textContent, x.getAttribute('datetime')]));
      assert.deepEqual(times[0], [await date('2026-03-01T09:40:00Z'), '2026-03-01T09:40:00Z']);
      await screenshots(page, 'fake-list');

      // For a standard user's agent the actions that need administrator rights say so.
      agent.push(S.done('scan', { repairStatus: 'waiting', admin: false }));
      await page.waitForFunction(() => document.querySelectorAll('#repairsList .admin').length === 2);
      const marked = (await readJournal(page)).map((r) => r.meta.endsWith(' · needs administrator rights'));
      assert.deepEqual(marked, [true, true, false, false, false]);

      // With a prompt on top of the list.
      agent.push(S.done('scan', { repairStatus: 'connected', repairConsent: PROMPT }));
      await page.waitForFunction(() => !document.getElementById('consentPanel').hidden);
      await screenshots(page, 'fake-prompt');
    } finally { await t.close(); }
  });

  it('says which results the website has not heard of yet and how many jobs a refused line stands for', async () => {
    const t = await startPage(live.browser, { mode: 'scan', state: S.done('scan', { repairStatus: 'waiting' }) });
    try {
      const { page, agent } = t;
      await waitForText(page, 'repairsList', 'No repair job has reached this PC yet.');
      agent.repairs = [
        line({ event: 'reported', jobId: 'job-6', receivedAt: '2026-03-01T09:50:00Z', durationMs: 1500 }),
        line({ event: 'not reported', jobId: 'job-5', receivedAt: '2026-03-01T09:45:00Z', durationMs: 800 }),
        line({ event: 'refused', jobId: 'job-y', receivedAt: '2026-03-01T09:44:00Z', signature: 'refused', status: 'failed',
          exitCode: -1, params: null, error: 'Refused: job signature did not verify.', count: 12 }),
        line({ event: 'not reported', jobId: 'job-6', receivedAt: '2026-03-01T09:50:00Z', durationMs: 1500 }),
        line({ jobId: 'job-6', receivedAt: '2026-03-01T09:50:00Z', durationMs: 1500 }),
      ];
      const next = S.done('scan', { repairStatus: 'waiting' });
      next.log.push({ at: '09:50:02', level: 'repair', message: 'Result reported to the site: dns_flush' });
      agent.push(next);
      await page.waitForFunction(() => document.querySelectorAll('#repairsList li').length === 3);
      const rows = await readJournal(page);
      assert.deepEqual(rows.map((r) => [r.cls, r.action, r.meta, r.detail, r.job]), [
        ['ok', 'Flush the DNS cache', 'Done · took 1.5 s', '', 'job job-6'],
        ['held', 'Flush the DNS cache', 'Done, not reported to the website yet · took 0.8 s', '', 'job job-5'],
        ['bad', 'Flush the DNS cache', 'Refused: the signature did not verify (12 jobs)', 'Refused: job signature did not verify.',
          'job job-y'],
      ]);
    } finally { await t.close(); }
  });
});

describe('repairs on the scan page (real agent, -confirm-repairs)', () => {
  const admin = async (route, body) => {
    const res = await fetch(`${live.site.url}${route}`, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) });
    assert.ok(res.ok, `${route}: ${res.status}`);
    return res.json();
  };

  it('a job allowed on the page runs, one declined on the page runs nothing, and the list shows both', async () => {
    const agent = await LiveAgent.start({ mode: 'scan', site: live.site, extra: ['-confirm-repairs'] });
    let opened;
    try {
      opened = await openPage(live.browser, `${agent.url}/`);
      const { page } = opened;
      await page.waitForFunction(() => !document.getElementById('audioPanel').hidden, null, { timeout: 150000 });
      await page.click('#audioPanel [data-heard="both"]');
      await agent.waitForState((s) => s.repairStatus === 'waiting', 60000, 'the upload');
      await waitForText(page, 'repairsList', 'No repair job has reached this PC yet.');
      await admin('/_admin/sessions', {});
      await agent.waitForState((s) => s.repairStatus === 'connected', 30000, 'the session');

      const first = (await admin('/_admin/jobs', { actionId: 'dns_flush' })).job.id;
      await page.waitForFunction(() => !document.getElementById('consentPanel').hidden, null, { timeout: 30000 });
      // In view and focused, wherever the page was.
      await page.waitForFunction(() => document.activeElement === document.getElementById('consentPanel'), null, { timeout: 5000 });
      assert.equal(await textOf(page, 'statusText'), 'Approval needed');
      assert.match(await page.title(), /^Approval needed · /);
      assert.equal(await textOf(page, 'consentLabel'), 'Flush the DNS cache');
      assert.equal(await textOf(page, 'consentRestart'), 'It does not restart Windows.');
      assert.equal((await agent.state()).repairConsent.jobId, first);
      await screenshots(page, 'live-prompt');
      assert.deepEqual(await admin(`/_admin/results`), [], 'nothing is posted before the answer');
      await page.click('#consentAllow');
      await page.waitForFunction(() => document.getElementById('consentPanel').hidden, null, { timeout: 30000 });

      const second = (await admin('/_admin/jobs', { actionId: 'dns_flush' })).job.id;
      await page.waitForFunction((id) => !document.getElementById('consentPanel').hidden, second, { timeout: 30000 });
      await page.click('#consentDecline');
      const deadline = Date.now() + 30000;
      let results = [];
      while (results.length < 2 && Date.now() < deadline) {
        results = await admin('/_admin/results');
        await sleep(200);
      }
      assert.deepEqual(results.map((r) => [r.jobId, r.status, r.error, r.exitCode]),
        [[first, 'done', '', 0], [second, 'failed', 'Declined at this PC.', -1]]);
      assert.ok(results[0].output.endsWith('DNS cache flushed and adapter registration requested.'));

      await page.waitForFunction(() => document.querySelectorAll('#repairsList li.ok, #repairsList li.held').length === 2, null, { timeout: 30000 });
      const rows = await readJournal(page);
      assert.deepEqual(rows.map((r) => [r.cls, r.action, r.meta.replace(/ · took \d+(\.\d)? s/, ''), r.job]), [
        ['held', 'Flush the DNS cache', 'Declined at this PC', `job ${second}`],
        ['ok', 'Flush the DNS cache', 'Done · allowed at this PC', `job ${first}`],
      ]);
      assert.equal(rows[1].detail, results[0].output.slice(0, 200));
      const listed = await (await fetch(`${agent.url}/api/repairs`)).json();
      assert.deepEqual(listed.map((e) => [e.jobId, e.event, e.consent]),
        [[second, 'declined', 'declined'], [first, 'completed', 'allowed'], [first, 'started', 'allowed']]);
      await screenshots(page, 'live-list');
      assert.deepEqual(opened.errors.filter((e) => !EXPECTED_CONSOLE.test(e)), [], 'page errors');
      assert.deepEqual(opened.foreign, [], 'requests outside the page origin');
    } finally {
      if (opened) await opened.context.close();
      await agent.stop();
    }
  });
});
