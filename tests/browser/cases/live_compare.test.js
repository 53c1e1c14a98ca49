'use strict';
// The before-and-after panel against the real agent (fake powershell.exe, devsite as
// both sites): two benchmark runs in a row, the second compared with the first; and a
// scan, a signed repair action through devsite's repair desk, then "Test again to
// compare", whose run is compared with the report the repair was made from. The
// expected rows are worked out here from the two saved reports. Screenshots go to
// build/browser-screenshots/live-*-compare-*.png.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchBrowser, openPage, waitForText, textOf, isHidden, screenshotDir } = require('../lib/browser');
const { sleep } = require('../lib/harness');
const { LiveSite, LiveAgent } = require('../lib/live_agent');

const RUN_TIMEOUT = 180000;
const EXPECTED_CONSOLE = /Failed to load resource|net::ERR_|EventSource/;
// The figures the panel compares: stage key, metric label, whether lower is better.
const FIGURES = [
  ['cpu', 'Single-core'], ['cpu', 'All-core'], ['memory', 'Sequential bandwidth'], ['memory', 'Random latency', true],
  ['storage', 'Sequential read'], ['storage', 'Sequential write'], ['storage', 'Random 4K read'], ['storage', 'Random 4K write'],
  ['network', 'Download'], ['network', 'Upload'], ['network', 'Latency', true], ['gpu', 'Native GPU score'],
];

let browser;
let site;
const shots = screenshotDir();
before(async () => {
  fs.mkdirSync(shots, { recursive: true });
  site = await LiveSite.start();
  browser = await launchBrowser();
});
after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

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

async function screenshots(page, name) {
  for (const vp of [{ width: 1440, height: 900 }, { width: 390, height: 844 }]) {
    await page.setViewportSize(vp);
    await sleep(150);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `${name}: content ${overflow}px wider than the ${vp.width}px viewport`);
    await page.locator('#comparePanel').screenshot({ path: path.join(shots, `live-${name}-${vp.width}x${vp.height}.png`) });
  }
  await page.setViewportSize({ width: 1440, height: 900 });
}

describe('before and after against the real agent', () => {
  it('benchmark: two runs in a row, the second compared with the first', async () => {
    // -no-open leaves out the display stage, so the panel shows a skipped stage too.
    const agent = await LiveAgent.start({ mode: 'benchmark', site, extra: ['-no-open'] });
    let opened;
    try {
      opened = await openPage(browser, `${agent.url}/`);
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
      await screenshots(page, 'benchmark-compare');
      assert.deepEqual(opened.errors.filter((e) => !EXPECTED_CONSOLE.test(e)), [], 'page errors');
      assert.deepEqual(opened.foreign, [], 'requests outside the page origin');
    } finally {
      if (opened) await opened.context.close();
      await agent.stop();
    }
  });

  it('scan: a repair action, then "Test again to compare" shows before and after', async () => {
    // Opened (by the fake opener) so that the display and audio stages run, as a user's would.
    const agent = await LiveAgent.start({ mode: 'scan', site });
    let opened;
    try {
      opened = await openPage(browser, `${agent.url}/`);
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
      const reports = await getJson(`${site.url}/_admin/reports`);
      const uploaded = reports.filter((r) => r.kind === 'diagnostics').pop();
      const post = (p, body) => getJson(`${site.url}${p}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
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
      await screenshots(page, 'scan-compare');
      assert.deepEqual(opened.errors.filter((e) => !EXPECTED_CONSOLE.test(e)), [], 'page errors');
      assert.deepEqual(opened.foreign, [], 'requests outside the page origin');
    } finally {
      if (opened) await opened.context.close();
      await agent.stop();
    }
  });
});
