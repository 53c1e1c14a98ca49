'use strict';
// The benchmark page against crafted states: no auto-start, status texts, ring,
// cards, result panel and publishing, and the download link's life.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, textOf, waitForText, isHidden } = require('../lib/browser');
const { startPage, sleep, readCards, styleOf } = require('../lib/harness');
const S = require('../lib/states');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const open = (state, extra = {}) => startPage(browser, { mode: 'benchmark', state, ...extra });

describe('benchmark page', () => {
  it('never starts a run by itself', async () => {
    const t = await open(S.idle('benchmark'));
    try {
      t.agent.push(S.idle('benchmark'));
      await sleep(1500);
      assert.equal(t.agent.postsTo('/api/start').length, 0);
      await t.page.click('#startBtn');
      await t.agent.waitForPosts('/api/start', 1);
      await waitForText(t.page, 'actionNote', 'Starting the benchmark…');
      assert.equal(await t.page.$eval('#startBtn', (b) => b.disabled), true);
    } finally { await t.close(); }
  });

  it('shows the document title, description, initial texts and the fallback text', async () => {
    const t = await open(S.idle('benchmark'));
    try {
      assert.equal(await t.page.title(), 'Velto PC Benchmark — native Windows test');
      assert.equal(await t.page.$eval('meta[name=description]', (m) => m.content),
        'Native Windows benchmark for processor, memory, storage, Direct3D 11 graphics, network and display. Test-only; it never applies repairs.');
      assert.equal(await t.page.$eval('noscript', (n) => n.textContent.replace(/<[^>]+>/g, '').trim()),
        'This benchmark needs JavaScript to show live progress and measure display timing.');
      const link = await t.page.$eval('#siteLink', (a) => [a.textContent, a.getAttribute('href'), a.target, a.rel, a.hidden]);
      assert.deepEqual(link, ['benchmark.velto.example ↗', 'https://benchmark.velto.example/', '_blank', 'noopener noreferrer', false]);
      const html = await t.page.evaluate(() => document.documentElement.outerHTML);
      for (const text of ['Native Windows benchmark', 'Measure the machine.', 'Publish the result.', 'Test-only.', 'Start benchmark',
        'Benchmark matrix', 'Each card is a measured workload on this PC', 'Live telemetry', 'Test log', 'What this is:', 'Privacy:']) {
        assert.ok(html.includes(text), text);
      }
    } finally { await t.close(); }
  });

  it('follows the run status in pills, buttons, note, ring, current text and figures', async () => {
    const t = await open(S.idle('benchmark'));
    try {
      const read = async () => ({
        status: await textOf(t.page, 'statusText'),
        dot: await t.page.$eval('#statusDot', (d) => d.className),
        platform: await textOf(t.page, 'platformText'),
        platformDot: await t.page.$eval('#platformDot', (d) => d.className),
        start: await t.page.$eval('#startBtn', (b) => b.disabled),
        stop: await t.page.$eval('#stopBtn', (b) => b.disabled),
        note: await textOf(t.page, 'actionNote'),
        ring: `${await textOf(t.page, 'ringNum')} ${await textOf(t.page, 'ringLabel')}`,
        current: await textOf(t.page, 'current'),
        elapsed: await textOf(t.page, 'elapsed'),
        figures: `${await textOf(t.page, 'stagesFig')} ${await textOf(t.page, 'scoreFig')} ${await textOf(t.page, 'durationFig')}`,
      });
      assert.deepEqual(await read(), {
        status: 'Ready', dot: 'dot', platform: 'Windows amd64 · administrator', platformDot: 'dot lime', start: false, stop: true,
        note: 'Close games, virtual machines and large downloads first. The run takes about 1–2 minutes.', ring: '0 PERCENT',
        current: 'Ready to start', elapsed: 'Not started', figures: '0/8 — —',
      });

      const running = S.running('benchmark', 'storage');
      t.agent.push({ ...running, platform: '', admin: false });
      await waitForText(t.page, 'statusText', 'Benchmarking');
      assert.deepEqual(await read(), {
        status: 'Benchmarking', dot: 'dot cyan glow', platform: 'Windows · standard user', platformDot: 'dot', start: true, stop: false,
        note: 'Benchmark running. Keep this window open; the result publishes automatically.', ring: `${running.percent} PERCENT`,
        current: 'Storage: measuring', elapsed: 'Elapsed 1:23', figures: '3/8 … 1:23',
      });

      // The finished run shows its overall score in the ring, not the last progress.
      t.agent.push(S.done('benchmark', { percent: 96, current: '' }));
      await waitForText(t.page, 'statusText', 'Complete');
      assert.deepEqual(await read(), {
        status: 'Complete', dot: 'dot lime', platform: 'Windows amd64 · administrator', platformDot: 'dot lime', start: false, stop: true,
        note: 'Benchmark complete. The public result opens automatically when publishing finishes.', ring: '87 OVERALL',
        current: 'Benchmark complete', elapsed: 'Finished in 2:37', figures: '8/8 87 2:37',
      });
      const offset = Number(await t.page.$eval('#ringBar', (c) => c.getAttribute('stroke-dashoffset')));
      assert.equal(offset, Number((2 * Math.PI * 62 * 0.13).toFixed(2)));

      t.agent.push({ ...S.idle('benchmark'), status: 'error', error: 'run cancelled', startedAt: '2026-03-01T10:14:15+01:00', elapsedMs: 61500, percent: 22 });
      await waitForText(t.page, 'statusText', 'Stopped');
      let r = await read();
      assert.equal(r.dot, 'dot red');
      assert.equal(r.note, 'Benchmark stopped: run cancelled');
      assert.equal(r.ring, '22 PERCENT');
      assert.equal(r.elapsed, 'Finished in 1:01');

      t.agent.push({ ...S.idle('benchmark'), status: 'error' });
      await waitForText(t.page, 'actionNote', 'Benchmark stopped: unknown error');
      t.agent.push({ ...S.idle('benchmark'), status: 'error', error: '' });
      await sleep(200);
      r = await read();
      assert.equal(r.note, 'Benchmark stopped: unknown error');
      assert.equal(r.figures, '0/8 — —');
    } finally { await t.close(); }
  });

  it('draws each card from its stage: labels, score text and frame', async () => {
    const state = S.running('benchmark', 'memory', 58);
    const st = state.stages;
    Object.assign(st[0], { status: 'warn', summary: '', score: 64 });
    Object.assign(st[1], { status: 'skipped', summary: '', score: 40, progress: 100 });
    Object.assign(st[3], { status: 'error', summary: '', score: 0, progress: 100 });
    Object.assign(st[4], { status: 'done', summary: '', score: 77, progress: 100 });
    Object.assign(st[5], { status: 'other', summary: '', score: 5 });
    const t = await open(state);
    try {
      const cards = await readCards(t.page);
      const pick = (i) => [cards[i].summary, cards[i].score, cards[i].bar, cards[i].opacity];
      // Skipped and failed cards are dimmed by their colours, not by opacity, so that
      // their text keeps a readable contrast.
      assert.deepEqual(pick(0), ['Measured', '64', '100%', '1']);
      assert.deepEqual(pick(1), ['Skipped', '—', '100%', '1']);
      assert.deepEqual(pick(2), ['Running', '58%', '58%', '1']);
      assert.deepEqual(pick(3), ['Failed', '0', '100%', '1']);
      assert.deepEqual(pick(4), ['Measured', '77', '100%', '1']);
      assert.deepEqual(pick(5), ['Queued', '5', '0%', '1']);
      assert.deepEqual(pick(6), ['Queued', '—', '0%', '1']);
      const MUTED = 'rgb(127, 154, 179)';
      for (const i of [1, 3]) {
        assert.equal(await styleOf(t.page, `#cards .card:nth-child(${i + 1}) .summary`, 'color'), MUTED);
        assert.equal(await styleOf(t.page, `#cards .card:nth-child(${i + 1})`, 'border-top-style'), 'dashed');
      }
      assert.equal(await styleOf(t.page, '#cards .card:nth-child(1) .summary', 'color'), 'rgb(234, 244, 255)');
      const border = (i) => styleOf(t.page, `#cards .card:nth-child(${i + 1})`, 'border-top-color');
      assert.equal(await border(2), 'rgb(69, 224, 255)');
      assert.match(await border(4), /^rgba\(182, 255, 92, 0\.3\d*\)$/);
      // No coloured strip, and the bar is the cyan-to-lime gradient for every status.
      for (const i of [0, 1, 2, 3]) {
        assert.equal(await t.page.$eval(`#cards .card:nth-child(${i + 1})`, (c) => getComputedStyle(c, '::before').content), 'none');
        assert.match(await styleOf(t.page, `#cards .card:nth-child(${i + 1}) .bar5 i`, 'background-image'), /linear-gradient\(90deg, rgb\(69, 224, 255\), rgb\(182, 255, 92\)\)/);
      }
    } finally { await t.close(); }
  });

  it('with uploads turned off (-no-upload) offers no publishing and says why', async () => {
    const OFF = 'Publishing is turned off (-no-upload): the result stays on this PC.';
    const t = await open({ ...S.running('benchmark', 'cpu'), repairStatus: 'upload-off' });
    try {
      await waitForText(t.page, 'actionNote', 'Benchmark running. Keep this window open. ' + OFF);
      t.agent.push(S.done('benchmark', { repairStatus: 'upload-off' }));
      await waitForText(t.page, 'publishLine', OFF + ' Download the JSON to keep it.');
      await waitForText(t.page, 'actionNote', 'Benchmark complete. ' + OFF);
      assert.equal(await isHidden(t.page, 'publishBtn'), true);
      assert.equal(await isHidden(t.page, 'resultLink'), true);
      assert.equal(await isHidden(t.page, 'downloadLink'), false);
    } finally { await t.close(); }
  });

  it('offers "Publish result" after a failed upload and hides it once the result is published', async () => {
    const t = await open(S.done('benchmark'));
    try {
      assert.equal(await isHidden(t.page, 'resultPanel'), false);
      assert.equal(await textOf(t.page, 'verdict'), 'Fast, balanced machine with healthy thermals.');
      assert.equal(await textOf(t.page, 'meta'), '87/100 · DESKTOP-7Q2K9LM · Microsoft Windows 11 Pro · 2:37');
      assert.equal(await textOf(t.page, 'publishLine'), 'Publishing the result to benchmark.velto.example…');
      assert.equal(await isHidden(t.page, 'publishBtn'), true);
      assert.equal(await isHidden(t.page, 'resultLink'), true);

      t.agent.push(S.done('benchmark', { repairStatus: 'upload-failed' }));
      await waitForText(t.page, 'publishLine', 'Publishing failed. Check the internet connection and retry.');
      assert.equal(await isHidden(t.page, 'publishBtn'), false);
      assert.equal(await isHidden(t.page, 'resultLink'), true);

      t.agent.reply('/api/upload', { status: 502, body: 'upload failed: dial tcp: connection refused\n', delayMs: 1500 });
      await t.page.click('#publishBtn');
      await waitForText(t.page, 'publishLine', 'Publishing…');
      assert.equal(await t.page.$eval('#publishBtn', (b) => b.disabled), true);
      await waitForText(t.page, 'publishLine', 'Publishing failed: upload failed: dial tcp: connection refused');
      assert.equal(await t.page.$eval('#publishBtn', (b) => b.disabled), false);

      t.agent.reply('/api/upload', { status: 200, body: { url: 'https://benchmark.velto.example/r/r-7f3a9c' } });
      await t.page.click('#publishBtn');
      await waitForText(t.page, 'publishLine', 'Published. Open the public result.');
      assert.equal(await t.page.$eval('#publishLine a', (a) => [a.href, a.target, a.rel].join(' ')),
        'https://benchmark.velto.example/r/r-7f3a9c _blank noopener noreferrer');

      const url = 'https://benchmark.velto.example/r/r-7f3a9c';
      t.agent.push(S.done('benchmark', { repairStatus: 'upload-failed', uploadUrl: url }));
      await t.page.waitForFunction(() => document.getElementById('publishBtn').hidden);
      assert.equal(await isHidden(t.page, 'resultLink'), false);
      assert.equal(await t.page.$eval('#resultLink', (a) => [a.href, a.textContent, a.target, a.rel].join('|')),
        `${url}|Open the public result ↗|_blank|noopener noreferrer`);
      assert.equal(await textOf(t.page, 'publishLine'), 'Published. Open the public result.');
      assert.equal(await t.page.$eval('#publishLine a', (a) => a.href), url);
      assert.equal(await isHidden(t.page, 'heroResultLink'), false);
      assert.equal(await t.page.$eval('#heroResultLink', (a) => [a.href, a.textContent].join('|')), `${url}|Open public result ↗`);
      assert.equal(t.agent.requestsTo('/api/audio').length, 0);
    } finally { await t.close(); }
  });

  it('shows "Download JSON" exactly while done and measures frame timing again for a new run', async () => {
    const t = await open(S.running('benchmark', 'display'));
    try {
      await t.agent.waitForPosts('/api/display', 1, 10000);
      assert.equal(await isHidden(t.page, 'downloadLink'), true);
      t.agent.push(S.done('benchmark'));
      await waitForText(t.page, 'statusText', 'Complete');
      assert.equal(await isHidden(t.page, 'downloadLink'), false);
      assert.equal(await t.page.$eval('#downloadLink', (a) => a.getAttribute('href')), '/api/report');

      await t.page.click('#startBtn');
      await t.agent.waitForPosts('/api/start', 1);
      t.agent.push(S.running('benchmark', 'inventory', 10));
      await waitForText(t.page, 'statusText', 'Benchmarking');
      assert.equal(await isHidden(t.page, 'downloadLink'), true);
      assert.equal(await isHidden(t.page, 'resultPanel'), true);
      assert.equal(await isHidden(t.page, 'heroResultLink'), true);
      t.agent.push(S.running('benchmark', 'display'));
      await t.agent.waitForPosts('/api/display', 2, 10000);

      // A stop and a fresh run (running → error → running) also measures again.
      t.agent.push({ ...S.idle('benchmark'), status: 'error', error: 'cancelled' });
      await waitForText(t.page, 'statusText', 'Stopped');
      t.agent.push(S.running('benchmark', 'display'));
      await t.agent.waitForPosts('/api/display', 3, 10000);
      assert.equal(t.agent.requestsTo('/api/audio').length, 0);
    } finally { await t.close(); }
  });
});
