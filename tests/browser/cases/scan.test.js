'use strict';
// The scan page against crafted states: auto-start, status texts, cards, report,
// repair line, upload, the display and audio panels and the colour patterns.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, textOf, waitForText, isHidden } = require('../lib/browser');
const { startPage, sleep, readCards, styleOf } = require('../lib/harness');
const S = require('../lib/states');

const REPAIR_DISABLED = 'Repairs are disabled: this agent is running as a standard user. Close it and choose Run as administrator before uploading a report for repair.';
const COLOURS = { cyan: 'rgb(69, 224, 255)', lime: 'rgb(182, 255, 92)', amber: 'rgb(255, 189, 89)', red: 'rgb(255, 107, 107)', violet: 'rgb(167, 139, 250)', text: 'rgb(234, 244, 255)' };

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const open = (state, extra = {}) => startPage(browser, { mode: 'scan', state, ...extra });

describe('scan page', () => {
  it('starts one run 500 ms after it first finds the agent idle, and never a second', async () => {
    const t = await open(S.idle('scan'));
    try {
      const [events] = t.agent.requestsTo('/api/events');
      const [start] = await t.agent.waitForPosts('/api/start', 1, 5000);
      assert.ok(start.at - events.at >= 450, `started ${start.at - events.at} ms after the first snapshot`);
      await waitForText(t.page, 'actionNote', 'Running the complete test. Keep this window open.');
      assert.equal(await t.page.$eval('#startBtn', (b) => b.disabled), true);
      t.agent.push(S.idle('scan'));
      await waitForText(t.page, 'actionNote', 'Takes about 2–3 minutes. Keep this window open.');
      t.agent.push(S.idle('scan'));
      await sleep(1200);
      assert.equal(t.agent.postsTo('/api/start').length, 1);
    } finally { await t.close(); }
  });

  it('does not start a run while the agent is busy or finished, only at the first idle state', async () => {
    const t = await open(S.running('scan', 'cpu'));
    try {
      t.agent.push(S.done('scan'));
      await waitForText(t.page, 'statusText', 'Complete');
      await sleep(1000);
      assert.equal(t.agent.postsTo('/api/start').length, 0);
      t.agent.push(S.idle('scan'));
      await t.agent.waitForPosts('/api/start', 1, 5000);
      t.agent.push(S.idle('scan'));
      await sleep(1000);
      assert.equal(t.agent.postsTo('/api/start').length, 1);
    } finally { await t.close(); }
  });

  it('shows the document title, initial texts and the repair site link', async () => {
    const t = await open(S.running('scan', 'cpu'));
    try {
      assert.equal(await t.page.title(), 'Velto PC Repair — native Windows test');
      const link = await t.page.$eval('#siteLink', (a) => [a.textContent, a.getAttribute('href'), a.target, a.rel, a.hidden]);
      assert.deepEqual(link, ['repair.velto.example ↗', 'https://repair.velto.example/', '_blank', 'noopener noreferrer', false]);
      const html = await t.page.evaluate(() => document.documentElement.outerHTML);
      for (const text of ['Native Windows diagnostics', 'Test the machine.', 'Repair from the report.', 'Start the Windows test',
        'Every component is tested in one complete run. Partial component tests are not offered.', 'Test matrix',
        'Each card is a real measurement, not a browser guess', 'Live telemetry', 'Display panel check', 'Audio channel check',
        'Test log', 'Click anywhere or press Esc to close', 'What this is:', 'Privacy:']) {
        assert.ok(html.includes(text), text);
      }
    } finally { await t.close(); }
  });

  it('follows the run status in pills, buttons, note, ring, current text and figures', async () => {
    const t = await open(S.running('scan', 'storage'));
    try {
      const read = async () => ({
        status: await textOf(t.page, 'statusText'),
        dot: await t.page.$eval('#statusDot', (d) => d.className),
        access: await textOf(t.page, 'accessText'),
        accessDot: await t.page.$eval('#accessDot', (d) => d.className),
        start: await t.page.$eval('#startBtn', (b) => b.disabled),
        stop: await t.page.$eval('#stopBtn', (b) => b.disabled),
        note: await textOf(t.page, 'actionNote'),
        ring: await textOf(t.page, 'ringNum'),
        offset: Number(await t.page.$eval('#ringBar', (c) => c.getAttribute('stroke-dashoffset'))),
        current: await textOf(t.page, 'current'),
        elapsed: await textOf(t.page, 'elapsed'),
        stages: await textOf(t.page, 'stagesFig'),
        findings: await textOf(t.page, 'findingsFig'),
        score: await textOf(t.page, 'scoreFig'),
      });
      const running = S.running('scan', 'storage');
      let r = await read();
      assert.deepEqual(r, {
        status: 'Testing', dot: 'dot lime glow', access: 'Administrator access', accessDot: 'dot cyan', start: true, stop: false,
        note: 'Testing. Keep this window open.', ring: String(running.percent),
        offset: Number((2 * Math.PI * 62 * (1 - running.percent / 100)).toFixed(2)),
        current: 'Storage: checking', elapsed: 'Elapsed 1:23', stages: '4/12', findings: '1', score: '…',
      });

      t.agent.push(S.done('scan', { admin: false }));
      await waitForText(t.page, 'statusText', 'Complete');
      r = await read();
      assert.deepEqual(r, {
        status: 'Complete', dot: 'dot cyan', access: 'Standard user — some sensors limited', accessDot: 'dot', start: false, stop: true,
        // The ring shows the overall score, as the score card does, not the last progress.
        note: 'Test complete. Download the JSON or upload the report.', ring: '87', offset: Number((2 * Math.PI * 62 * 0.13).toFixed(2)),
        current: 'Test complete', elapsed: 'Finished in 2:37', stages: '12/12', findings: '2', score: '87',
      });

      t.agent.push({ ...S.idle('scan'), status: 'error', error: 'cancelled', startedAt: '2026-03-01T10:14:15+01:00', elapsedMs: -4, percent: 40 });
      await waitForText(t.page, 'statusText', 'Stopped');
      r = await read();
      assert.equal(r.dot, 'dot red');
      assert.equal(r.note, 'Test stopped. Start again or download the partial log.');
      assert.equal(r.elapsed, 'Finished in 0:00');
      assert.equal(r.current, 'Waiting to start');
      assert.equal(r.score, '—');
      assert.equal(r.stages, '0/12');
      assert.equal(r.ring, '40');

      t.agent.push({ ...S.idle('scan'), percent: undefined, stages: [] });
      await waitForText(t.page, 'statusText', 'Ready');
      r = await read();
      assert.equal(r.dot, 'dot');
      assert.equal(r.elapsed, 'No scan running');
      assert.equal(r.ring, '0');
      assert.equal(r.stages, '0/0');
    } finally { await t.close(); }
  });

  it('draws each card from its stage: status label, score text, bar, strip colour and icon', async () => {
    const state = S.running('scan', 'memory', 37);
    const st = state.stages;
    Object.assign(st[0], { status: 'warn', summary: '', score: 64 });
    Object.assign(st[1], { status: 'error', summary: '', score: 0, progress: 100 });
    Object.assign(st[2], { status: 'skipped', summary: 'Not run in this pass', score: 0, progress: 100 });
    Object.assign(st[4], { status: 'fail', summary: '', score: 12, progress: 150 });
    Object.assign(st[5], { status: 'mystery', summary: '', progress: -5, icon: '' });
    const t = await open(state);
    try {
      const cards = await readCards(t.page);
      const pick = (i) => ({ summary: cards[i].summary, score: cards[i].score, bar: cards[i].bar });
      assert.deepEqual(pick(0), { summary: 'Attention', score: '64', bar: '100%' });
      assert.deepEqual(pick(1), { summary: 'Failed', score: '0', bar: '100%' });
      assert.deepEqual(pick(2), { summary: 'Not run in this pass', score: '—', bar: '100%' });
      assert.deepEqual(pick(3), { summary: 'Running', score: '37%', bar: '37%' });
      assert.deepEqual(pick(4), { summary: 'Failed', score: '12', bar: '100%' });
      assert.deepEqual(pick(5), { summary: 'Waiting', score: '0', bar: '0%' });
      assert.deepEqual(pick(6), { summary: 'Waiting', score: '—', bar: '0%' });
      assert.equal(cards[5].icon, '•');
      assert.equal(cards[0].icon, '▤');
      assert.equal(cards[3].description, 'Allocate, write, read and verify a large buffer; measure bandwidth and random latency');

      const strip = (i) => t.page.$eval(`#cards .card:nth-child(${i + 1})`, (c) => getComputedStyle(c, '::before').backgroundColor);
      const score = (i) => styleOf(t.page, `#cards .card:nth-child(${i + 1}) .score`, 'color');
      assert.equal(await strip(0), COLOURS.amber);
      assert.equal(await strip(1), COLOURS.red);
      assert.equal(await strip(2), COLOURS.violet);
      assert.equal(await strip(3), COLOURS.cyan);
      assert.equal(await strip(4), COLOURS.red);
      assert.equal(await score(0), COLOURS.amber);
      assert.equal(await score(1), COLOURS.red);
      assert.equal(await score(3), COLOURS.cyan);
      assert.equal(await score(5), COLOURS.text);

      t.agent.push(S.done('scan'));
      await waitForText(t.page, 'statusText', 'Complete');
      assert.equal(await strip(0), COLOURS.lime);
      assert.equal(await score(0), COLOURS.lime);
    } finally { await t.close(); }
  });

  it('shows the report: grade, verdict, meta line, findings with severity borders', async () => {
    const state = S.done('scan');
    state.report.findings = [
      { severity: 'critical', title: 'Disk is failing', detail: 'Reallocated sectors are rising.', fix: 'Back up now.' },
      { severity: 'info', title: 'Encryption off', detail: 'BitLocker is off.' },
      { severity: 'warn', title: 'Old driver', detail: 'The network driver is from 2019.', fix: 'Update it.' },
    ];
    const t = await open(state);
    try {
      assert.equal(await isHidden(t.page, 'reportPanel'), false);
      assert.equal(await textOf(t.page, 'grade'), 'A');
      assert.equal(await textOf(t.page, 'verdict'), 'Healthy PC with a few things to tidy up.');
      assert.equal(await textOf(t.page, 'meta'), '87/100 · DESKTOP-7Q2K9LM · Microsoft Windows 11 Pro · 2:37');
      assert.equal(await textOf(t.page, 'findingsFig'), '3');
      const items = await t.page.$$eval('#findings li', (li) => li.map((x) => [x.textContent, getComputedStyle(x).borderLeftColor]));
      assert.deepEqual(items, [
        ['Disk is failingReallocated sectors are rising.Fix: Back up now.', COLOURS.red],
        ['Encryption offBitLocker is off.', COLOURS.cyan],
        ['Old driverThe network driver is from 2019.Fix: Update it.', COLOURS.amber],
      ]);
      state.report.findings = [];
      t.agent.push(state);
      await waitForText(t.page, 'findings', 'No findings. Every measured stage passed.');
      assert.equal(await textOf(t.page, 'findingsFig'), '0');
    } finally { await t.close(); }
  });

  it('offers the download link and upload button while there is a report, and hides them and the report without one', async () => {
    const t = await open(S.running('scan', 'cpu'));
    try {
      assert.equal(await isHidden(t.page, 'downloadLink'), true);
      assert.equal(await isHidden(t.page, 'uploadBtn'), true);
      assert.equal(await isHidden(t.page, 'reportPanel'), true);
      t.agent.push(S.done('scan'));
      await waitForText(t.page, 'statusText', 'Complete');
      assert.equal(await isHidden(t.page, 'downloadLink'), false);
      assert.equal(await isHidden(t.page, 'uploadBtn'), false);
      assert.equal(await t.page.$eval('#downloadLink', (a) => [a.getAttribute('href'), a.textContent]).then((x) => x.join('|')), '/api/report|Download JSON');
      // A new run has no report yet: nothing to download or upload ("no report yet").
      t.agent.push(S.running('scan', 'inventory'));
      await waitForText(t.page, 'statusText', 'Testing');
      assert.equal(await isHidden(t.page, 'downloadLink'), true);
      assert.equal(await isHidden(t.page, 'uploadBtn'), true);
      assert.equal(await isHidden(t.page, 'reportPanel'), true);
    } finally { await t.close(); }
  });

  it('shows the repair line by repair status, and the disabled text for a standard user whatever it says', async () => {
    const t = await open(S.done('scan', { repairStatus: 'waiting' }));
    try {
      const cases = [
        [true, 'waiting', 'Waiting for a repair session on the website. Keep this window open.'],
        [true, 'connected', 'Repair session connected. Waiting for signed jobs.'],
        [true, 'running', 'Running a signed repair job…'],
        [true, 'upload-failed', 'Report upload failed. Use the upload button to retry.'],
        [true, 'paused-by-site', 'paused-by-site'],
        [true, 'toString', 'toString'],
        [false, 'connected', REPAIR_DISABLED],
        [false, 'waiting', REPAIR_DISABLED],
        [false, undefined, REPAIR_DISABLED],
      ];
      for (const [admin, repairStatus, want] of cases) {
        t.agent.push(S.done('scan', { admin, repairStatus }));
        await waitForText(t.page, 'repairLine', want);
      }
    } finally { await t.close(); }
  });

  it('with uploads turned off (-no-upload) says so instead of offering an upload, also to a standard user', async () => {
    const OFF = 'Uploads are turned off (-no-upload): the report stays on this PC and no repair session opens. Download the JSON to keep it.';
    const t = await open({ ...S.running('scan', 'cpu'), repairStatus: 'upload-off' });
    try {
      await waitForText(t.page, 'statusText', 'Testing');
      for (const admin of [true, false]) {
        t.agent.push(S.done('scan', { admin, repairStatus: 'upload-off' }));
        await waitForText(t.page, 'repairLine', OFF);
        await waitForText(t.page, 'actionNote', 'Test complete. Download the JSON; uploads are turned off (-no-upload).');
        assert.equal(await isHidden(t.page, 'uploadBtn'), true);
        assert.equal(await isHidden(t.page, 'downloadLink'), false);
      }
      // An unattended run's (-once) uploaded scan report opens no repair session.
      t.agent.push(S.done('scan', { repairStatus: 'uploaded' }));
      await waitForText(t.page, 'repairLine', 'Report uploaded. This unattended run (-once) opens no repair session.');
    } finally { await t.close(); }
  });

  it('links the uploaded report in a new tab without a referrer', async () => {
    const url = 'https://repair.velto.example/r/r-7f3a9c?k=1&x=<b>';
    const t = await open(S.done('scan', { uploadUrl: url }));
    try {
      await waitForText(t.page, 'uploadLine', 'Report: open the repair report');
      const a = await t.page.$eval('#uploadLine a', (x) => [x.href, x.target, x.rel, x.textContent]);
      assert.deepEqual(a, [new URL(url).href, '_blank', 'noopener noreferrer', 'open the repair report']);
    } finally { await t.close(); }
  });

  it('uploads the report again and shows the address or the reason it failed', async () => {
    const t = await open(S.done('scan', { repairStatus: 'upload-failed' }));
    try {
      t.agent.reply('/api/upload', { status: 200, body: { url: 'https://repair.velto.example/r/abc' }, delayMs: 1500 });
      await t.page.click('#uploadBtn');
      await waitForText(t.page, 'uploadLine', 'Uploading…');
      assert.equal(await t.page.$eval('#uploadBtn', (b) => b.disabled), true);
      await waitForText(t.page, 'uploadLine', 'Uploaded: https://repair.velto.example/r/abc');
      assert.equal(await t.page.$eval('#uploadLine a', (a) => a.href), 'https://repair.velto.example/r/abc');
      assert.equal(await t.page.$eval('#uploadBtn', (b) => b.disabled), false);

      t.agent.reply('/api/upload', { status: 502, body: 'upload failed: connection refused\n' });
      await t.page.click('#uploadBtn');
      await waitForText(t.page, 'uploadLine', 'Upload failed: upload failed: connection refused');
      assert.equal(await t.page.$eval('#uploadBtn', (b) => b.disabled), false);

      t.agent.reply('/api/upload', { status: 200, body: 'not json', type: 'application/json' });
      await t.page.click('#uploadBtn');
      await t.page.waitForFunction(() => document.getElementById('uploadLine').textContent.startsWith('Upload failed: '));
      assert.equal(t.agent.postsTo('/api/upload').length, 3);
    } finally { await t.close(); }
  });

  it('shows the display panel only during the display stage and the audio panel only during the audio stage', async () => {
    const t = await open(S.running('scan', 'cpu'));
    try {
      const panels = async () => [await isHidden(t.page, 'displayPanel'), await isHidden(t.page, 'audioPanel')];
      assert.deepEqual(await panels(), [true, true]);
      t.agent.push(S.running('scan', 'display'));
      await waitForText(t.page, 'current', 'Display: checking');
      assert.deepEqual(await panels(), [false, true]);
      t.agent.push(S.running('scan', 'audio'));
      await waitForText(t.page, 'current', 'Audio: checking');
      assert.deepEqual(await panels(), [true, false]);
      t.agent.push({ ...S.done('scan'), stage: 'audio' });
      await waitForText(t.page, 'statusText', 'Complete');
      assert.deepEqual(await panels(), [true, true]);
    } finally { await t.close(); }
  });

  it('plays 440 Hz left and 660 Hz right tones for 1.2 s and posts every answer', async () => {
    const audioSpy = () => {
      const log = { contexts: 0, tones: [], edges: [] };
      window.__audio = log;
      const Base = window.AudioContext;
      window.AudioContext = class extends Base { constructor(...a) { super(...a); log.contexts++; } };
      const start = OscillatorNode.prototype.start;
      const stop = OscillatorNode.prototype.stop;
      OscillatorNode.prototype.start = function (when) {
        this.__tone = { type: this.type, freq: this.frequency.value, start: when };
        log.tones.push(this.__tone);
        return start.apply(this, arguments);
      };
      OscillatorNode.prototype.stop = function (when) { this.__tone.stop = when; return stop.apply(this, arguments); };
      const connect = AudioNode.prototype.connect;
      AudioNode.prototype.connect = function (dest) {
        const value = this instanceof GainNode ? this.gain.value : this instanceof StereoPannerNode ? this.pan.value : null;
        log.edges.push([this.constructor.name, dest.constructor.name, value]);
        return connect.apply(this, arguments);
      };
    };
    const t = await open(S.running('scan', 'audio'), { initScript: audioSpy });
    try {
      await t.page.click('#playLeft');
      await t.page.click('#playRight');
      await t.page.click('#playLeft');
      const log = await t.page.evaluate(() => window.__audio);
      assert.equal(log.contexts, 1, 'one audio context, reused');
      assert.deepEqual(log.tones.map((x) => [x.type, x.freq]), [['sine', 440], ['sine', 660], ['sine', 440]]);
      for (const x of log.tones) assert.ok(Math.abs(x.stop - x.start - 1.2) < 1e-6, `tone lasts ${x.stop - x.start} s`);
      const round = (e) => [e[0], e[1], e[2] == null ? null : Math.round(e[2] * 100) / 100];
      assert.deepEqual(log.edges.slice(0, 6).map(round), [
        ['OscillatorNode', 'GainNode', null], ['GainNode', 'StereoPannerNode', 0.14], ['StereoPannerNode', 'AudioDestinationNode', -1],
        ['OscillatorNode', 'GainNode', null], ['GainNode', 'StereoPannerNode', 0.14], ['StereoPannerNode', 'AudioDestinationNode', 1],
      ]);

      for (const [label, heard] of [['I heard both', 'both'], ['One side only', 'one'], ['Nothing', 'none'], ['I heard both', 'both']]) {
        const before = t.agent.postsTo('/api/audio').length;
        await t.page.click(`#audioPanel button:text-is("${label}")`);
        const posts = await t.agent.waitForPosts('/api/audio', before + 1);
        const last = posts[posts.length - 1];
        assert.equal(last.headers['content-type'], 'application/json');
        assert.deepEqual(last.json, { heard, device: '', comment: '' });
      }
      assert.equal(t.agent.postsTo('/api/audio').length, 4);
    } finally { await t.close(); }
  });

  it('routes the tones straight to the output where there is no stereo panner', async () => {
    const noPanner = () => {
      delete BaseAudioContext.prototype.createStereoPanner;
      window.__edges = [];
      const connect = AudioNode.prototype.connect;
      AudioNode.prototype.connect = function (dest) { window.__edges.push([this.constructor.name, dest.constructor.name]); return connect.apply(this, arguments); };
    };
    const t = await open(S.running('scan', 'audio'), { initScript: noPanner });
    try {
      await t.page.click('#playRight');
      assert.deepEqual(await t.page.evaluate(() => window.__edges), [['OscillatorNode', 'GainNode'], ['GainNode', 'AudioDestinationNode']]);
    } finally { await t.close(); }
  });

  it('opens full-window colour patterns and closes them on a click or Escape', async () => {
    const t = await open(S.running('scan', 'display'), { viewport: { width: 1280, height: 800 } });
    try {
      const swatches = await t.page.$$eval('.swatch', (b) => b.map((x) => x.title));
      assert.deepEqual(swatches, ['Red', 'Green', 'Blue', 'White', 'Black', 'Gradient']);
      await t.page.click('.swatch[title="Red"]');
      assert.equal(await isHidden(t.page, 'overlay'), false);
      const box = await t.page.$eval('#overlay', (o) => { const r = o.getBoundingClientRect(); return [r.left, r.top, r.width, r.height, getComputedStyle(o).backgroundColor, getComputedStyle(o).zIndex]; });
      assert.deepEqual(box, [0, 0, 1280, 800, 'rgb(255, 0, 0)', '1000']);
      assert.equal(await textOf(t.page, 'overlay'), 'Click anywhere or press Esc to close');
      await t.page.keyboard.press('Escape');
      assert.equal(await isHidden(t.page, 'overlay'), true);
      assert.equal(await t.page.evaluate(() => document.activeElement.title), 'Red', 'focus back on the swatch');

      await t.page.focus('.swatch[title="Gradient"]');
      await t.page.keyboard.press('Enter');
      assert.equal(await isHidden(t.page, 'overlay'), false);
      assert.match(await styleOf(t.page, '#overlay', 'background-image'), /^linear-gradient\(135deg, rgb\(255, 0, 0\), rgb\(0, 255, 0\), rgb\(0, 0, 255\)\)$/);
      await t.page.mouse.click(40, 700);
      assert.equal(await isHidden(t.page, 'overlay'), true);
    } finally { await t.close(); }
  });
});
