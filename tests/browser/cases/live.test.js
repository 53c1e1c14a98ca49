'use strict';
// The pages against the real agent on loopback: whole runs with real measurements
// (the fake powershell.exe answers the Windows queries), the display stage fed by the
// page's own frame timing, the audio stage answered by a click, and the page
// reconnecting to a restarted agent. The site stand-in serves both sites. Screenshots
// of each page idle, running and done go to build/browser-screenshots/live-*.png.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openPage, waitForText, textOf, isHidden, screenshotDir } = require('../lib/browser');
const { PAGES, readCards, sleep, atScreenshotSizes } = require('../lib/harness');
const { LiveAgent, useLiveSetup, stageOf, metricsOf } = require('../lib/live_agent');

const RUN_TIMEOUT = 150000;
// Console noise that is expected: an event stream cut by a stopping agent and the
// refused reconnects while it is away.
const EXPECTED_CONSOLE = /Failed to load resource|net::ERR_|EventSource/;

const live = useLiveSetup();
const shots = screenshotDir();

/** Full-page screenshots at both viewports, ending at the desktop one. */
async function screenshots(page, name) {
  await atScreenshotSizes(page, name, (vp) =>
    page.screenshot({ path: path.join(shots, `live-${name}-${vp.width}x${vp.height}.png`), fullPage: true }));
}

/** Records the page's POSTs to the API by path, with their JSON bodies. */
function recordPosts(page) {
  const posts = [];
  page.on('request', (r) => {
    if (r.method() !== 'POST') return;
    const url = new URL(r.url());
    let json;
    try { json = JSON.parse(r.postData() || 'null'); } catch { json = undefined; }
    posts.push({ path: url.pathname, json });
  });
  return (p) => posts.filter((x) => x.path === p);
}

/** The display stage's metrics checked against the timing the page posted. */
function checkDisplayStage(state, post) {
  const st = stageOf(state, 'display');
  assert.ok(st, 'a display stage');
  assert.equal(st.status, 'done', st.summary);
  const m = metricsOf(st);
  assert.deepEqual(Object.keys(m).slice(0, 3), ['Mode', 'Refresh', 'Colour depth']);
  // The fake powershell.exe answers for a desktop at 2560x1440, 165 Hz, 32-bit.
  assert.equal(m.Mode.value, '2560x1440');
  assert.equal(m.Refresh.value, '165 Hz');
  assert.equal(m['Colour depth'].value, '32-bit');
  assert.equal(m.Monitor.value, 'DELL S2721DGF');
  assert.equal(m['Measured mode'].value, `${post.width}x${post.height}`);
  assert.equal(m['Device pixel ratio'].value, post.pixelRatio.toFixed(2));
  assert.equal(m.Visibility.value, post.visibility);
  // Headless Chromium draws animation frames in a visible page: the timing is measured.
  assert.equal(post.measured, true, JSON.stringify(post));
  assert.equal(m['Refresh measured'].value, 'Yes');
  assert.equal(m['Frame rate'].unit, 'fps');
  assert.ok(Math.abs(Number(m['Frame rate'].value) - post.fps) <= 0.051, `${m['Frame rate'].value} vs ${post.fps}`);
  assert.equal(m.Jitter.unit, 'ms');
  assert.ok(Math.abs(Number(m.Jitter.value) - post.jitterMs) <= 0.0051, `${m.Jitter.value} vs ${post.jitterMs}`);
  assert.match(st.summary, new RegExp(`^${post.width}x${post.height} · \\d+ Hz measured · \\d+\\.\\d fps$`));
  // The score in the stage's integer arithmetic, from the posted numbers.
  const pct = (v, ref) => Math.max(0, Math.min(100, Math.round(v / ref * 100)));
  let score = Math.trunc(pct(post.refreshHz, 60) * 50 / 100) + Math.trunc(pct(post.fps, 60) * 30 / 100);
  if (post.jitterMs > 4) score -= 10;
  assert.equal(st.score, Math.max(0, score), `score of ${JSON.stringify(post)}`);
  const uneven = (st.findings || []).some((f) => f.title === 'Display frame pacing is uneven');
  assert.equal(uneven, post.jitterMs > 8);
}

/** The page names and links the site stand-in the agent was given, and no other site. */
async function checkSiteNamed(page) {
  await waitForText(page, 'siteLink', `${live.site.hostPort} ↗`);
  const shown = await page.evaluate(() => ({
    href: document.getElementById('siteLink').getAttribute('href'),
    hosts: Array.from(document.querySelectorAll('.site-host'), (n) => n.textContent),
    html: document.documentElement.outerHTML,
  }));
  assert.equal(shown.href, `${live.site.url}/`);
  assert.deepEqual(shown.hosts, [live.site.hostPort, live.site.hostPort]);
  assert.ok(!shown.html.includes('velto.example'), 'the page names no other site');
}

/** Every stage finished with a result; none failed. */
function checkStagesFinished(state) {
  for (const st of state.stages) {
    assert.ok(['done', 'warn', 'skipped'].includes(st.status), `${st.key}: ${st.status} ${st.summary}`);
  }
}

/** The meta line the pages build from a report. */
function metaOf(report) {
  const s = Math.floor(report.durationMs / 1000);
  const time = report.durationMs > 0 ? `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}` : '0:00';
  return `${report.overall.percent}/100 · ${report.hostname} · ${report.os} · ${time}`;
}

describe('pages against the real agent', () => {
  it('serves at "/" exactly the page the build assembled, in each mode', async () => {
    for (const mode of ['benchmark', 'scan']) {
      const agent = await LiveAgent.start({ mode, site: live.site, extra: ['-no-open'] });
      try {
        const res = await fetch(`${agent.url}/`);
        assert.equal(res.status, 200);
        assert.equal(res.headers.get('content-type'), 'text/html; charset=utf-8');
        const served = Buffer.from(await res.arrayBuffer());
        const assembled = fs.readFileSync(PAGES[mode]);
        assert.ok(served.equals(assembled), `${mode}: ${served.length} bytes served, ${assembled.length} bytes in ${PAGES[mode]}`);
      } finally {
        await agent.stop();
      }
    }
  });

  it('benchmark: start button to result panel, the display stage fed by the page', async () => {
    const agent = await LiveAgent.start({ mode: 'benchmark', site: live.site });
    let opened;
    try {
      assert.deepEqual(await agent.openedAddresses(), [`${agent.url}/`], 'the agent opens its page once');
      opened = await openPage(live.browser, `${agent.url}/`);
      const { page } = opened;
      const postsTo = recordPosts(page);
      await waitForText(page, 'statusText', 'Ready');
      await checkSiteNamed(page);
      const networkCard = (await readCards(page)).find((c) => c.label === 'Network');
      assert.equal(networkCard.description, `Download, upload and latency measured against ${live.site.hostPort}`);
      await sleep(1000);
      assert.equal((await agent.state()).status, 'idle', 'the benchmark page starts nothing by itself');
      await screenshots(page, 'benchmark-idle');

      await page.click('#startBtn');
      await waitForText(page, 'statusText', 'Benchmarking');
      await agent.waitForState((s) => s.stage === 'cpu', 30000, 'the cpu stage');
      await sleep(300);
      await screenshots(page, 'benchmark-running');

      await waitForText(page, 'statusText', 'Complete', RUN_TIMEOUT);
      const state = await agent.state();
      assert.equal(state.status, 'done');
      checkStagesFinished(state);
      assert.equal(postsTo('/api/start').length, 1);
      const displayPosts = postsTo('/api/display');
      assert.equal(displayPosts.length, 1, 'one frame-timing post per run');
      checkDisplayStage(state, displayPosts[0].json);
      assert.equal(postsTo('/api/audio').length, 0);

      // The result panel and the hero show the report.
      const report = state.report;
      assert.ok(report && report.overall, 'a report');
      assert.equal(await isHidden(page, 'resultPanel'), false);
      assert.equal(await textOf(page, 'grade'), report.overall.grade);
      assert.equal(await textOf(page, 'verdict'), report.overall.verdict);
      assert.equal(await textOf(page, 'meta'), metaOf(report));
      assert.equal(await textOf(page, 'ringNum'), String(report.overall.percent));
      assert.equal(await textOf(page, 'ringLabel'), 'OVERALL');
      assert.equal(await textOf(page, 'scoreFig'), String(report.overall.percent));
      assert.equal(await textOf(page, 'stagesFig'), `${state.stages.length}/${state.stages.length}`);
      assert.equal(await isHidden(page, 'downloadLink'), false);
      // Publishing is another part's work: the line shows one of its three states.
      assert.match(await textOf(page, 'publishLine'),
        /^(Publishing the result to .+…|Publishing failed\. Check the internet connection and retry\.|Published\. Open the public result\.)$/);

      const cards = await readCards(page);
      const byLabel = Object.fromEntries(state.stages.map((s) => [s.label, s]));
      assert.equal(cards.length, state.stages.length);
      for (const c of cards) {
        const st = byLabel[c.label];
        assert.equal(c.status, st.status, c.label);
        assert.equal(c.summary, st.summary, c.label);
        assert.equal(c.score, st.status === 'skipped' ? '—' : String(st.score), c.label);
      }
      // The display card: the first six of its metrics as chips.
      const displayStage = stageOf(state, 'display');
      const display = cards.find((c) => c.label === displayStage.label);
      assert.deepEqual(display.chips, displayStage.metrics.slice(0, 6).map((m) => `${m.label} ${m.value}${m.unit ? ` ${m.unit}` : ''}`));
      await screenshots(page, 'benchmark-done');
      assert.deepEqual(opened.errors.filter((e) => !EXPECTED_CONSOLE.test(e)), [], 'page errors');
      assert.deepEqual(opened.foreign, [], 'requests outside the page origin');
    } finally {
      if (opened) await opened.context.close();
      await agent.stop();
    }
  });

  it('scan: the launch-started run, audio answered with "I heard both", ending with the report panel', async () => {
    const agent = await LiveAgent.start({ mode: 'scan', site: live.site });
    let opened;
    try {
      // The agent starts the scan before it opens the page, so the page finds it
      // running: its own auto-start (for an idle agent) has nothing to do.
      assert.deepEqual(await agent.openedAddresses(), [`${agent.url}/`]);
      const first = await agent.state();
      assert.equal(first.status, 'running');
      opened = await openPage(live.browser, `${agent.url}/`);
      const { page } = opened;
      const postsTo = recordPosts(page);
      await waitForText(page, 'statusText', 'Testing');
      await checkSiteNamed(page);

      // The audio panel comes up for the last stage; answer it as a listener would.
      await page.waitForFunction(() => !document.getElementById('audioPanel').hidden, null, { timeout: RUN_TIMEOUT });
      assert.equal(await isHidden(page, 'displayPanel'), true);
      await screenshots(page, 'scan-running');
      await page.click('#audioPanel [data-heard="both"]');

      await waitForText(page, 'statusText', 'Complete', 60000);
      const state = await agent.state();
      assert.equal(state.status, 'done');
      assert.equal(state.startedAt, first.startedAt, 'still the run started at launch');
      assert.equal(postsTo('/api/start').length, 0, 'the page never started a second run');
      checkStagesFinished(state);
      checkDisplayStage(state, postsTo('/api/display')[0].json);
      assert.equal(postsTo('/api/display').length, 1);
      assert.deepEqual(postsTo('/api/audio').map((p) => p.json), [{ heard: 'both', device: '', comment: '' }]);

      // The state and the report keep ConvertTo-Json's date text for the last boot;
      // the page shows it as a date and time in the browser's language and zone.
      const lastBoot = metricsOf(stageOf(state, 'windows'))['Last boot'].value;
      const bootMs = Number((lastBoot.match(/^\/Date\((\d+)\)\/$/) || [])[1]);
      assert.ok(bootMs > 0, `a PowerShell date: ${lastBoot}`);
      assert.equal(metricsOf(stageOf(state.report, 'windows'))['Last boot'].value, lastBoot);
      const { locale, timeZone } = await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions());
      const bootShown = new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short', timeZone }).format(bootMs);
      const windowsCard = (await readCards(page)).find((c) => c.label === stageOf(state, 'windows').label);
      assert.ok(windowsCard.chips.map((c) => c.replace(/\s+/g, ' ')).includes(`Last boot ${bootShown.replace(/\s+/g, ' ')}`),
        `${windowsCard.chips} has the last boot as ${bootShown}`);

      const audio = stageOf(state, 'audio');
      assert.equal(audio.status, 'done');
      assert.equal(audio.score, 100);
      assert.equal(audio.summary, 'Audio: both');
      const am = metricsOf(audio);
      assert.equal(am.Result.value, 'both');
      assert.equal(am.Devices.value, '5');
      assert.equal(am.Output.value, 'Realtek(R) Audio [OK]');
      assert.deepEqual(audio.findings, []);

      // The report panel with the report's findings, in order.
      const report = state.report;
      assert.ok(report && Array.isArray(report.findings), 'a report with findings');
      assert.equal(await isHidden(page, 'reportPanel'), false);
      assert.equal(await isHidden(page, 'audioPanel'), true);
      assert.equal(await textOf(page, 'grade'), report.overall.grade);
      assert.equal(await textOf(page, 'verdict'), report.overall.verdict);
      assert.equal(await textOf(page, 'meta'), metaOf(report));
      assert.equal(await textOf(page, 'findingsFig'), String(report.findings.length));
      const shown = await page.$$eval('#findings li', (rows) => rows.map((r) => ({
        cls: r.className, title: r.querySelector('b') ? r.querySelector('b').textContent : r.textContent,
      })));
      if (report.findings.length === 0) {
        assert.deepEqual(shown.map((x) => x.title), ['No findings. Every measured stage passed.']);
      } else {
        assert.deepEqual(shown.map((x) => x.title), report.findings.map((f) => f.title));
        shown.forEach((x, i) => assert.ok(x.cls.includes(`sev-${report.findings[i].severity}`), `${x.title}: ${x.cls}`));
      }
      assert.equal(await isHidden(page, 'downloadLink'), false);
      assert.equal(await isHidden(page, 'uploadBtn'), false);
      if (!state.admin) {
        assert.equal(await textOf(page, 'repairLine'), 'Repairs are disabled: this agent is running as a standard user. '
          + 'Close it and choose Run as administrator before uploading a report for repair.');
      }
      await screenshots(page, 'scan-done');

      // A page opened on the finished agent shows the report and starts nothing.
      const again = await openPage(live.browser, `${agent.url}/`);
      try {
        const againPosts = recordPosts(again.page);
        await waitForText(again.page, 'statusText', 'Complete');
        await sleep(1000);
        assert.equal(againPosts('/api/start').length, 0);
        assert.equal((await agent.state()).startedAt, first.startedAt);
      } finally { await again.context.close(); }
      assert.deepEqual(opened.errors.filter((e) => !EXPECTED_CONSOLE.test(e)), [], 'page errors');
      assert.deepEqual(opened.foreign, [], 'requests outside the page origin');
    } finally {
      if (opened) await opened.context.close();
      await agent.stop();
    }
  });

  it('reconnects to a restarted agent and is whole again after its first snapshot', async () => {
    let agent = await LiveAgent.start({ mode: 'benchmark', site: live.site, extra: ['-no-open'] });
    let opened;
    try {
      opened = await openPage(live.browser, `${agent.url}/`);
      const { page } = opened;
      await waitForText(page, 'statusText', 'Ready');
      await page.click('#startBtn');
      await agent.waitForState((s) => s.stage === 'cpu', 30000, 'the cpu stage');
      await waitForText(page, 'statusText', 'Benchmarking');

      // Stopped like Ctrl+C: the run is cancelled and its last snapshot says so, then
      // the agent ends the open event stream.
      const { port, dir } = agent;
      await agent.stop();
      // The last snapshot said the run stopped; then the page says the agent has gone.
      await waitForText(page, 'offlineNote', 'Agent stopped — this page shows the last known state');
      assert.equal(await isHidden(page, 'offlineNote'), false);
      assert.equal(await textOf(page, 'statusText'), 'Agent stopped');
      assert.equal(await textOf(page, 'logLive'), 'Offline');
      assert.equal(await textOf(page, 'actionNote'), 'Benchmark stopped: benchmark cancelled');
      await screenshots(page, 'benchmark-agent-stopped');
      const away = await page.evaluate(() => document.body.innerText);
      await sleep(1500);
      assert.equal(await page.evaluate(() => document.body.innerText), away, 'nothing changes while the agent is away');

      agent = await LiveAgent.start({ mode: 'benchmark', site: live.site, port, dir, extra: ['-no-open'] });
      await waitForText(page, 'statusText', 'Ready', 15000);
      assert.equal(await isHidden(page, 'offlineNote'), true);
      assert.equal(await textOf(page, 'logLive'), 'Live');
      const state = await agent.state();
      assert.equal(state.status, 'idle');
      assert.equal(await textOf(page, 'current'), 'Ready to start');
      assert.equal(await textOf(page, 'elapsed'), 'Not started');
      assert.equal(await textOf(page, 'stagesFig'), `0/${state.stages.length}`);
      assert.equal(await textOf(page, 'ringNum'), '0');
      assert.equal(await page.isEnabled('#startBtn'), true);
      assert.equal(await page.isEnabled('#stopBtn'), false);
      const cards = await readCards(page);
      assert.deepEqual(cards.map((c) => c.label), state.stages.map((s) => s.label));
      assert.ok(cards.every((c) => c.status === 'pending' && c.summary === 'Queued' && c.score === '—'),
        JSON.stringify(cards.map((c) => [c.status, c.summary, c.score])));
      assert.equal(await isHidden(page, 'resultPanel'), true);

      // And it drives the new agent: a start from the page reaches it.
      await page.click('#startBtn');
      await agent.waitForState((s) => s.status === 'running', 10000, 'a run on the restarted agent');
      await waitForText(page, 'statusText', 'Benchmarking');
      assert.deepEqual(opened.errors.filter((e) => !EXPECTED_CONSOLE.test(e)), [], 'page errors');
      assert.deepEqual(opened.foreign, [], 'requests outside the page origin');
    } finally {
      if (opened) await opened.context.close();
      await agent.stop();
    }
  });

  it('after a restart, the benchmark page shows the last saved result until a new run starts', async () => {
    let agent = await LiveAgent.start({ mode: 'benchmark', site: live.site, extra: ['-no-open'] });
    let opened;
    try {
      opened = await openPage(live.browser, `${agent.url}/`);
      const { page } = opened;
      await waitForText(page, 'statusText', 'Ready');
      await page.click('#startBtn');
      await waitForText(page, 'statusText', 'Complete', RUN_TIMEOUT);
      const finished = (await agent.state()).report;
      await agent.waitForState((s) => s.repairStatus === 'uploaded' || s.repairStatus === 'upload-failed', 30000, 'the upload');

      const { port, dir } = agent;
      await agent.stop();
      await waitForText(page, 'offlineNote', 'Agent stopped — this page shows the last known state');
      agent = await LiveAgent.start({ mode: 'benchmark', site: live.site, port, dir, extra: ['-no-open'] });
      const state = await agent.state();
      assert.equal(state.status, 'idle');
      assert.equal(state.report, undefined, 'the restarted agent has no report of its own');

      // The page that was open reconnects; one opened now shows the same.
      for (const p of [page, (await openPage(live.browser, `${agent.url}/`)).page]) {
        await waitForText(p, 'statusText', 'Ready', 15000);
        await waitForText(p, 'ringLabel', 'LAST');
        assert.equal(await isHidden(p, 'resultPanel'), false);
        assert.equal(await textOf(p, 'grade'), finished.overall.grade);
        assert.equal(await textOf(p, 'verdict'), finished.overall.verdict);
        assert.equal(await textOf(p, 'meta'), metaOf(finished));
        assert.equal(await textOf(p, 'ringNum'), String(finished.overall.percent));
        assert.equal(await textOf(p, 'ringLabel'), 'LAST');
        assert.match(await textOf(p, 'actionNote'), /^Showing the last saved result, from .+\. Start a benchmark to measure again\.$/);
        assert.equal(await p.$eval('#downloadLink', (a) => a.getAttribute('href')), `/api/history/${finished.id}`);
        const saved = await (await fetch(`${agent.url}/api/history/${finished.id}`)).json();
        assert.equal(saved.id, finished.id);
      }
      await screenshots(page, 'benchmark-last-result');

      await page.click('#startBtn');
      await waitForText(page, 'statusText', 'Benchmarking');
      assert.equal(await isHidden(page, 'resultPanel'), true);
      assert.equal(await textOf(page, 'ringLabel'), 'PERCENT');
      assert.deepEqual(opened.errors.filter((e) => !EXPECTED_CONSOLE.test(e)), [], 'page errors');
      assert.deepEqual(opened.foreign, [], 'requests outside the page origin');
    } finally {
      if (opened) await opened.context.close();
      await agent.stop();
    }
  });

  it('after a restart, the scan page says a new scan has started and links the previous report', async () => {
    let agent = await LiveAgent.start({ mode: 'scan', site: live.site, extra: ['-no-open'] });
    let opened;
    try {
      const first = await agent.waitForState((s) => s.status === 'done', RUN_TIMEOUT, 'the first scan');
      const { port, dir } = agent;
      await agent.stop();
      agent = await LiveAgent.start({ mode: 'scan', site: live.site, port, dir, extra: ['-no-open'] });
      opened = await openPage(live.browser, `${agent.url}/`);
      const { page } = opened;
      await waitForText(page, 'statusText', 'Testing');
      await page.waitForFunction(() => /^A new scan has started\. The previous report, from /.test(document.getElementById('previousLine').textContent),
        null, { timeout: 10000 });
      assert.match(await textOf(page, 'previousLine'),
        new RegExp(`\\(${first.report.overall.percent}/100, grade ${first.report.overall.grade.replace('+', '\\+')}\\), stays on this PC: download it\\.$`));
      assert.equal(await page.$eval('#previousLine a', (a) => a.getAttribute('href')), `/api/history/${first.report.id}`);
      await screenshots(page, 'scan-new-scan');
      assert.deepEqual(opened.errors.filter((e) => !EXPECTED_CONSOLE.test(e)), [], 'page errors');
    } finally {
      if (opened) await opened.context.close();
      await agent.stop();
    }
  });
});
