'use strict';
// Behaviour the scan page and the benchmark page share, checked on both with the
// limits that differ between them.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, textOf, waitForText } = require('../lib/browser');
const { startPage, sleep, readCards, readLog } = require('../lib/harness');
const S = require('../lib/states');

const MODES = [
  { mode: 'scan', neutral: 'the repair website', idleCurrent: 'Waiting to start', chips: 5, logRows: 80, chartH: 190, refusal: 'a test is already running', colors: { ok: 'rgb(182, 255, 92)', warn: 'rgb(255, 189, 89)', error: 'rgb(255, 107, 107)', run: 'rgb(234, 244, 255)' } },
  { mode: 'benchmark', neutral: 'the benchmark website', idleCurrent: 'Ready to start', chips: 6, logRows: 90, chartH: 180, refusal: 'a benchmark is already running', colors: { ok: 'rgb(182, 255, 92)', warn: 'rgb(234, 244, 255)', error: 'rgb(255, 156, 156)', run: 'rgb(234, 244, 255)' } },
];

const DISPLAY_KEYS = ['width', 'height', 'pixelRatio', 'refreshHz', 'fps', 'jitterMs', 'colorDepth', 'measured', 'visibility'];
const XSS = '<img src=x onerror="window.__pwned=1">';
// A site as the local site stand-in gives it: loopback, a port of its own.
const LOOPBACK_SITE = 'http://127.0.0.1:41234';

// What a page says about its site: the link and every text naming the host.
function readSite(page) {
  return page.evaluate(() => {
    const a = document.getElementById('siteLink');
    return {
      link: [a.textContent, a.getAttribute('href'), a.hidden],
      hosts: Array.from(document.querySelectorAll('.site-host'), (n) => n.textContent),
      html: document.documentElement.outerHTML,
    };
  });
}

// Records the chart's drawing calls with the stroke and fill colour in force.
function canvasSpy() {
  const calls = [];
  window.__canvasCalls = calls;
  const proto = CanvasRenderingContext2D.prototype;
  for (const name of ['clearRect', 'moveTo', 'lineTo', 'arc', 'fillText']) {
    const orig = proto[name];
    proto[name] = function spy(...args) {
      calls.push({ name, args, stroke: String(this.strokeStyle), fill: String(this.fillStyle) });
      return orig.apply(this, args);
    };
  }
}

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

for (const m of MODES) {
  describe(`${m.mode} page`, () => {
    it(`shows only the first ${m.chips} of seven metric chips`, async () => {
      const state = S.done(m.mode);
      const storage = state.stages.find((s) => s.key === 'storage');
      assert.equal(storage.metrics.length, 7);
      const t = await startPage(browser, { mode: m.mode, state });
      try {
        const card = (await readCards(t.page)).find((c) => c.label === 'Storage');
        const want = storage.metrics.slice(0, m.chips).map((x) => (x.unit ? `${x.label} ${x.value} ${x.unit}` : `${x.label} ${x.value}`));
        assert.deepEqual(card.chips, want);
        assert.ok(want.includes('SMART Healthy') || m.chips < 5, 'a chip without unit has no trailing blank');
      } finally { await t.close(); }
    });

    it('names and links the site each state names, and no fixed host', async () => {
      const state = S.done(m.mode, { site: LOOPBACK_SITE });
      if (m.mode === 'benchmark') {
        state.stages.find((s) => s.key === 'network').description = 'Download, upload and latency measured against 127.0.0.1:41234';
      }
      const t = await startPage(browser, { mode: m.mode, state });
      try {
        let shown = await readSite(t.page);
        assert.deepEqual(shown.link, ['127.0.0.1:41234 ↗', 'http://127.0.0.1:41234/', false]);
        assert.deepEqual(shown.hosts, ['127.0.0.1:41234', '127.0.0.1:41234']);
        assert.ok(!shown.html.includes('velto.example'), 'the page names no other site');
        assert.deepEqual(await t.page.$eval('#siteLink', (a) => [a.target, a.rel]), ['_blank', 'noopener noreferrer']);
        if (m.mode === 'benchmark') assert.equal(await textOf(t.page, 'publishLine'), 'Publishing the result to 127.0.0.1:41234…');

        // Every state is read again: another site, with a path, replaces the first.
        t.agent.push(S.done(m.mode, { site: 'https://sites.test:8443/base/' }));
        await waitForText(t.page, 'siteLink', 'sites.test:8443 ↗');
        shown = await readSite(t.page);
        assert.deepEqual(shown.link, ['sites.test:8443 ↗', 'https://sites.test:8443/base/', false]);
        assert.deepEqual(shown.hosts, ['sites.test:8443', 'sites.test:8443']);
        if (m.mode === 'benchmark') assert.equal(await textOf(t.page, 'publishLine'), 'Publishing the result to sites.test:8443…');

        // An address that is not http(s), or not absolute, is named as text and never linked.
        for (const site of ['javascript:window.__pwned=3', '/relative/path', XSS]) {
          t.agent.push(S.done(m.mode, { site }));
          await waitForText(t.page, 'siteLink', site);
          shown = await readSite(t.page);
          assert.deepEqual(shown.link, [site, null, false], site);
          assert.deepEqual(shown.hosts, [site, site], site);
          await t.page.click('#siteLink');
        }
        assert.equal(await t.page.evaluate(() => [window.__pwned, document.images.length].join()), ',0');

        // A state naming no site: back to the neutral texts, the link hidden.
        const none = S.done(m.mode);
        delete none.site;
        t.agent.push(none);
        await t.page.waitForFunction(() => document.getElementById('siteLink').hidden);
        shown = await readSite(t.page);
        assert.deepEqual(shown.hosts, [m.neutral, m.neutral]);
        if (m.mode === 'benchmark') assert.equal(await textOf(t.page, 'publishLine'), 'Publishing the result to the benchmark website…');
      } finally { await t.close(); }
    });

    it('names no site before the first state arrives', async () => {
      // An event stream that never delivers: the page keeps its own texts.
      const silent = () => { window.EventSource = function EventSource() { return { close() {} }; }; };
      const t = await startPage(browser, { mode: m.mode, state: S.idle(m.mode), waitForFirstState: false, initScript: silent });
      try {
        await t.page.waitForLoadState('load');
        await sleep(300);
        const shown = await readSite(t.page);
        assert.equal(shown.link[1], null);
        assert.equal(shown.link[2], true);
        assert.deepEqual(shown.hosts, [m.neutral, m.neutral]);
        assert.equal(t.agent.requestsTo('/api/events').length, 0);
      } finally { await t.close(); }
    });

    // 1733987602500 ms is 2024-12-12 07:13:22.5 UTC.
    for (const [locale, timezoneId, want] of [
      ['en-US', 'Europe/Berlin', 'Dec 12, 2024, 8:13 AM'],
      ['en-US', 'America/New_York', 'Dec 12, 2024, 2:13 AM'],
      ['en-US', 'Asia/Tokyo', 'Dec 12, 2024, 4:13 PM'],
      ['de-DE', 'Europe/Berlin', '12.12.2024, 08:13'],
    ]) {
      it(`shows a PowerShell date as local date and time (${locale}, ${timezoneId}), other values as sent`, async () => {
        const state = S.running(m.mode, 'memory');
        const st = state.stages[1];
        assert.equal(st.status, m.mode === 'scan' ? 'warn' : 'done', 'a finished card with chips');
        st.metrics = [
          { label: 'Last boot', value: '/Date(1733987602500)/' },
          { label: 'With offset', value: '/Date(1733987602500+0100)/' },
          { label: 'Not a date', value: '/Date(abc)/' },
          { label: 'Inside a text', value: 'since /Date(1733987602500)/' },
          { label: 'No slashes', value: 'Date(1733987602500)' },
        ];
        const t = await startPage(browser, { mode: m.mode, state, locale, timezoneId });
        try {
          const card = (await readCards(t.page))[1];
          assert.deepEqual(card.chips.map((c) => c.replace(/\s+/g, ' ')), [
            `Last boot ${want}`, `With offset ${want}`, 'Not a date /Date(abc)/',
            'Inside a text since /Date(1733987602500)/', 'No slashes Date(1733987602500)',
          ]);
        } finally { await t.close(); }
      });
    }

    it(`shows the last ${m.logRows} of 100 log rows, coloured by level and scrolled to the end`, async () => {
      const levels = ['run', 'ok', 'warn', 'error'];
      const state = S.running(m.mode, 'cpu');
      state.log = Array.from({ length: 100 }, (_, i) => ({ at: `10:00:${String(i % 60).padStart(2, '0')}`, level: levels[i % 4], message: `entry ${i + 1}` }));
      const t = await startPage(browser, { mode: m.mode, state });
      try {
        const rows = await readLog(t.page);
        assert.equal(rows.length, m.logRows);
        assert.equal(rows[0].message, `entry ${100 - m.logRows + 1}`);
        assert.equal(rows[rows.length - 1].message, 'entry 100');
        for (const r of rows) {
          const level = levels[(Number(r.message.split(' ')[1]) - 1) % 4];
          assert.equal(r.color, m.colors[level], `colour of a ${level} row`);
        }
        const atEnd = await t.page.$eval('#log', (n) => n.scrollHeight - n.scrollTop - n.clientHeight <= 1);
        assert.ok(atEnd, 'log scrolled to its last row');
      } finally { await t.close(); }
    });

    it('keeps the log at its last row when a narrower window rewraps the rows, unless the reader scrolled up', async () => {
      const state = S.running(m.mode, 'cpu');
      state.log = Array.from({ length: 60 }, (_, i) => ({ at: '10:00:00', level: 'run', message: `entry ${i + 1}: downloading a real 10 MB payload from the benchmark site` }));
      const t = await startPage(browser, { mode: m.mode, state });
      const gap = () => t.page.$eval('#log', (n) => n.scrollHeight - n.scrollTop - n.clientHeight);
      try {
        await t.page.setViewportSize({ width: 390, height: 844 });
        await t.page.waitForFunction(() => { const n = document.getElementById('log'); return n.scrollHeight - n.scrollTop - n.clientHeight <= 1; }, null, { timeout: 3000 })
          .catch(async () => assert.fail(`log ${await gap()}px above its end after the resize`));

        // A reader who scrolled up keeps the place through a resize.
        await t.page.$eval('#log', (n) => { n.scrollTop = 0; });
        await sleep(100);
        await t.page.setViewportSize({ width: 1440, height: 900 });
        await sleep(300);
        assert.equal(await t.page.$eval('#log', (n) => n.scrollTop), 0);
      } finally { await t.close(); }
    });

    it('draws a single sample as a point at x = 10 on a canvas scaled for the pixel ratio', async () => {
      const state = S.running(m.mode, 'cpu');
      state.samples = [];
      const t = await startPage(browser, { mode: m.mode, state, deviceScaleFactor: 2, initScript: canvasSpy });
      try {
        const plotH = m.chartH - 30;
        // Left scale 100 (cpu, temp); right scale 10, the floor (disk, net).
        const sample = { t: 1, cpu: 50, temp: 80, disk: 6, net: 3, gpu: 0, label: 'cpu' };
        const want = {
          '#45e0ff': 12 + plotH * (1 - 0.5),
          '#ffbd59': 12 + plotH * (1 - 0.8),
          '#b6ff5c': 12 + plotH * (1 - 0.6),
          '#a78bfa': 12 + plotH * (1 - 0.3),
        };
        await t.page.evaluate(() => { window.__canvasCalls.length = 0; });
        t.agent.push({ ...state, samples: [sample], current: 'one sample' });
        await waitForText(t.page, 'current', 'one sample');
        await t.page.waitForFunction(() => window.__canvasCalls.some((c) => c.name === 'arc'));
        const calls = await t.page.evaluate(() => {
          const all = window.__canvasCalls;
          const from = all.map((c) => c.name).lastIndexOf('clearRect');
          return all.slice(from);
        });
        const seriesColours = Object.keys(want);
        const points = calls.filter((c) => (c.name === 'moveTo' || c.name === 'lineTo') && seriesColours.includes(c.stroke));
        assert.equal(points.length, 4, 'one point per series');
        assert.ok(points.every((p) => p.name === 'moveTo'), 'no line segments for a single sample');
        for (const p of points) {
          assert.equal(p.args[0], 10);
          assert.equal(p.args[1], want[p.stroke]);
        }
        const dots = calls.filter((c) => c.name === 'arc');
        assert.deepEqual(dots.map((d) => [d.fill, d.args[0], d.args[1]]), seriesColours.map((c) => [c, 10, want[c]]));

        // The dots are really there, in their colours, on the 2x backing store.
        const pixels = await t.page.evaluate((ys) => {
          const c = document.getElementById('chart');
          const g = c.getContext('2d');
          return {
            backing: [c.width, c.height, c.clientWidth, c.clientHeight],
            colours: ys.map((y) => Array.from(g.getImageData(20, Math.round(y * 2), 1, 1).data)),
          };
        }, Object.values(want));
        const [bw, bh, cw, ch] = pixels.backing;
        assert.equal(ch, m.chartH);
        assert.equal(bw, Math.round(Math.max(280, cw) * 2));
        assert.equal(bh, m.chartH * 2);
        const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
        seriesColours.forEach((colour, i) => {
          const [r, g, b, a] = pixels.colours[i];
          assert.ok(a > 200, `dot of ${colour} is opaque (alpha ${a})`);
          hex(colour).forEach((v, k) => assert.ok(Math.abs(v - [r, g, b][k]) < 40, `dot colour ${colour} vs ${[r, g, b]}`));
        });
      } finally { await t.close(); }
    });

    it('spreads many samples from x = 10 to the width less 10, and shows a hint with none', async () => {
      const state = S.running(m.mode, 'cpu');
      state.samples = null;
      const t = await startPage(browser, { mode: m.mode, state, initScript: canvasSpy });
      try {
        const hint = await t.page.evaluate(() => window.__canvasCalls.filter((c) => c.name === 'fillText').map((c) => [c.args[0], c.args[1], c.args[2]]));
        assert.ok(hint.length > 0);
        assert.deepEqual(hint[hint.length - 1].slice(0, 2), ['Telemetry appears when the CPU, disk and network tests run.', 14]);
        await t.page.evaluate(() => { window.__canvasCalls.length = 0; });
        const five = Array.from({ length: 5 }, (_, i) => ({ t: i * 1.5, cpu: 40 + i, temp: 60, disk: 100, net: 10, gpu: 0, label: 'cpu' }));
        t.agent.push({ ...state, samples: five, current: 'five samples' });
        await waitForText(t.page, 'current', 'five samples');
        await t.page.waitForFunction(() => window.__canvasCalls.some((c) => c.name === 'lineTo' && c.stroke === '#a78bfa'));
        const r = await t.page.evaluate(() => {
          const all = window.__canvasCalls;
          const calls = all.slice(all.map((c) => c.name).lastIndexOf('clearRect'));
          const w = Math.max(280, document.getElementById('chart').clientWidth);
          const cpu = calls.filter((c) => c.stroke === '#45e0ff' && (c.name === 'moveTo' || c.name === 'lineTo')).map((c) => c.args[0]);
          const caption = calls.filter((c) => c.name === 'fillText').map((c) => c.args);
          return { w, cpu, caption };
        });
        // The samples are 1.5 s apart: evenly spaced in time, so evenly on the axis.
        assert.equal(r.cpu.length, 5);
        assert.equal(r.cpu[0], 10);
        assert.ok(Math.abs(r.cpu[4] - (r.w - 10)) < 1e-9);
        assert.ok(Math.abs(r.cpu[2] - r.w / 2) < 1e-9);
        assert.deepEqual(r.caption[0], ['left: load % / ACPI zone °C · right: MB/s / Mbps', 10, 10]);
        // The time axis: the run's clock at the first sample (0 s) and the last (6 s).
        assert.deepEqual(r.caption.slice(1).map((c) => [c[0], c[2]]), [['0:00', m.chartH - 4], ['0:06', m.chartH - 4]]);
        assert.equal(r.caption[1][1], 10);
        assert.ok(r.caption[2][1] > r.w / 2 && r.caption[2][1] < r.w - 10, 'the end label sits at the right');
      } finally { await t.close(); }
    });

    it('draws the samples on a time axis and leaves a gap where a stage measured nothing', async () => {
      const state = S.running(m.mode, 'network');
      state.samples = null;
      const t = await startPage(browser, { mode: m.mode, state, initScript: canvasSpy });
      try {
        await t.page.evaluate(() => { window.__canvasCalls.length = 0; });
        // Three cpu samples a second apart, two storage ones, then a network sample 30 s
        // after the first: the agent writes null for what a stage does not measure.
        const samples = [
          { t: 0, cpu: 90, temp: 70, disk: null, net: null, gpu: 0, label: 'cpu' },
          { t: 1, cpu: 92, temp: null, disk: null, net: null, gpu: 0, label: 'cpu' },
          { t: 2, cpu: 94, temp: 72, disk: null, net: null, gpu: 0, label: 'cpu' },
          { t: 10, cpu: null, temp: null, disk: 800, net: null, gpu: 0, label: 'storage' },
          { t: 12, cpu: null, temp: null, disk: 900, net: null, gpu: 0, label: 'storage' },
          { t: 30, cpu: null, temp: null, disk: null, net: 300, gpu: 0, label: 'network' },
        ];
        t.agent.push({ ...state, samples, current: 'with gaps' });
        await waitForText(t.page, 'current', 'with gaps');
        await t.page.waitForFunction(() => window.__canvasCalls.some((c) => c.name === 'arc'));
        const r = await t.page.evaluate(() => {
          const all = window.__canvasCalls;
          const calls = all.slice(all.map((c) => c.name).lastIndexOf('clearRect'));
          const w = Math.max(280, document.getElementById('chart').clientWidth);
          const pen = (colour) => calls.filter((c) => c.stroke === colour && (c.name === 'moveTo' || c.name === 'lineTo'))
            .map((c) => [c.name, Math.round(c.args[0] * 1000) / 1000]);
          return { w, cpu: pen('#45e0ff'), temp: pen('#ffbd59'), disk: pen('#b6ff5c'), net: pen('#a78bfa'),
            dots: calls.filter((c) => c.name === 'arc').map((c) => c.fill), labels: calls.filter((c) => c.name === 'fillText').map((c) => c.args[0]) };
        });
        const x = (sec) => Math.round((10 + (r.w - 20) * sec / 30) * 1000) / 1000;
        assert.deepEqual(r.cpu, [['moveTo', x(0)], ['lineTo', x(1)], ['lineTo', x(2)]]);
        // The temperature has no value at 1 s: two dots, no line through the gap, none to 0.
        assert.deepEqual(r.temp, [['moveTo', x(0)], ['moveTo', x(2)]]);
        assert.deepEqual(r.disk, [['moveTo', x(10)], ['lineTo', x(12)]]);
        assert.deepEqual(r.net, [['moveTo', x(30)]]);
        assert.deepEqual(r.dots, ['#ffbd59', '#ffbd59', '#a78bfa']);
        assert.deepEqual(r.labels.slice(1), ['0:00', '0:30']);
      } finally { await t.close(); }
    });

    it('shows the spread of a figure near zero in milliseconds, not as a percentage of nearly nothing', async () => {
      const state = S.done(m.mode);
      const network = state.stages.find((st) => st.key === 'network');
      const latency = network.metrics.find((x) => x.label === 'Latency');
      latency.value = '0';
      // Five loopback connects of 0, 0, 0, 0 and 1 ms: 223.6 % of a 0.2 ms mean.
      network.spread = [{ label: 'Latency', unit: 'ms', rsdPercent: 223.6, min: 0, max: 1, count: 5, unsteady: true, figure: 'network.latency' }];
      const cpu = state.stages.find((st) => st.key === 'cpu');
      cpu.spread = [{ label: 'All-core', unit: 'pts', rsdPercent: 15.8, min: 80, max: 120, count: 10, unsteady: true, figure: 'cpu.allCore' }];
      const t = await startPage(browser, { mode: m.mode, state });
      try {
        const cards = await readCards(t.page);
        const net = cards.find((c) => c.label === 'Network');
        assert.ok(net.chips.includes('Latency 0 ms ± 0.5 ms'), net.chips.join(' | '));
        assert.ok(!net.chips.some((c) => /unsteady/.test(c)), 'no unsteady note for a figure near zero');
        const proc = cards.find((c) => c.label === 'Processor');
        assert.ok(proc.chips.includes('All-core 18904 pts ± 15.8 %'), proc.chips.join(' | '));
        assert.deepEqual(await t.page.$$eval('.chip-note', (n) => n.map((x) => x.textContent)),
          ['All-core unsteady — close other programs and run again']);
      } finally { await t.close(); }
    });

    it('draws the symbols no installed font has, and carries its icon inside the page', async () => {
      const t = await startPage(browser, { mode: m.mode, state: S.done(m.mode) });
      try {
        const icons = await t.page.$$eval('#cards .card .icon', (n) => n.map((x) => [x.getAttribute('data-icon'), !!x.querySelector('svg'), x.textContent]));
        for (const [icon, drawn, text] of icons) {
          if (icon === '\u26E8') assert.deepEqual([drawn, text], [true, ''], 'the shield is drawn');
          else assert.deepEqual([drawn, text], [false, icon], icon);
        }
        if (m.mode === 'scan') assert.ok(icons.some(([icon]) => icon === '\u26E8'), 'the security stage has the shield');
        // The favicon is an image in the page itself: no request for /favicon.ico.
        const favicon = await t.page.evaluate(() => new Promise((resolve) => {
          const link = document.querySelector('link[rel="icon"]');
          const img = new Image();
          img.onload = () => resolve([link.href.slice(0, 26), img.naturalWidth > 0]);
          img.onerror = () => resolve([link.href.slice(0, 26), false]);
          img.src = link.href;
        }));
        assert.deepEqual(favicon, ['data:image/svg+xml;base64,', true]);
        assert.equal(t.agent.requestsTo('/favicon.ico').length, 0);
      } finally { await t.close(); }
    });

    it('has one main landmark, scrollable regions that take the focus, and the focus on the run after Start', async () => {
      const t = await startPage(browser, { mode: m.mode, state: S.done(m.mode) });
      try {
        const page = t.page;
        assert.equal(await page.$$eval('main', (n) => n.length), 1);
        assert.ok(await page.$eval('main', (n) => n.contains(document.getElementById('cards')) && n.contains(document.getElementById('log'))));
        assert.equal(await page.$eval('#log', (n) => n.tabIndex), 0);
        if (m.mode === 'scan') assert.equal(await page.$eval('#repairsList', (n) => n.tabIndex), 0);
        await page.focus('#startBtn');
        await page.keyboard.press('Enter');
        await t.agent.waitForPosts('/api/start', 1);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'statusPanel', 'not lost with the disabled button');
        // A stop hands it back to the start button once the run has ended.
        t.agent.push(S.running(m.mode, 'cpu'));
        await waitForText(t.page, 'current', `Processor: ${m.mode === 'benchmark' ? 'measuring' : 'checking'}`);
        await page.focus('#stopBtn');
        await page.keyboard.press('Enter');
        await t.agent.waitForPosts('/api/cancel', 1);
        t.agent.push({ ...S.idle(m.mode), status: 'error', error: 'cancelled' });
        await waitForText(t.page, 'statusText', 'Stopped');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'startBtn');
      } finally { await t.close(); }
    });

    it('moves nothing while stages measure, and redraws only what a state changed', async () => {
      const state = S.running(m.mode, 'cpu');
      const t = await startPage(browser, { mode: m.mode, state });
      try {
        const page = t.page;
        const motion = () => page.evaluate(() => {
          let moving = 0;
          for (const n of document.querySelectorAll('*')) {
            const cs = getComputedStyle(n);
            if (cs.animationName !== 'none' || cs.transitionDuration.split(',').some((d) => parseFloat(d) > 0)) moving++;
          }
          return moving;
        });
        assert.equal(await page.evaluate(() => document.body.classList.contains('measuring')), true);
        assert.equal(await motion(), 0, 'no animation or transition while the run measures');
        // The next progress message changes one card and adds one log row; the rest of
        // the page is left as it was.
        await page.evaluate(() => {
          window.__changes = 0;
          new MutationObserver((list) => { window.__changes += list.length; })
            .observe(document.getElementById('content'), { subtree: true, childList: true, characterData: true, attributes: true });
        });
        const next = JSON.parse(JSON.stringify(state));
        const cpu = next.stages.find((st) => st.key === 'cpu');
        cpu.progress = 60;
        next.current = 'Sustained load 3/10';
        next.log.push({ at: '09:15:30', level: 'run', message: 'Sustained load 3/10' });
        t.agent.push(next);
        await waitForText(page, 'current', 'Sustained load 3/10');
        await sleep(200);
        const changes = await page.evaluate(() => window.__changes);
        assert.ok(changes > 0 && changes <= 12, `${changes} changes for one progress message`);
        assert.equal(await page.$$eval('#log li', (n) => n.length), Math.min(next.log.length, m.logRows));
        // Idle again, the page may move.
        t.agent.push(S.done(m.mode));
        await waitForText(page, 'statusText', 'Complete');
        assert.equal(await page.evaluate(() => document.body.classList.contains('measuring')), false);
      } finally { await t.close(); }
    });

    it('shows values holding markup as text and runs none of it', async () => {
      const state = S.done(m.mode, {
        current: XSS, platform: XSS, uploadUrl: 'javascript:window.__pwned=2', repairStatus: XSS, site: XSS,
      });
      const st = state.stages[1];
      Object.assign(st, { label: XSS, description: XSS, icon: XSS, summary: XSS, metrics: [{ label: XSS, value: XSS, unit: XSS }] });
      state.stages[2].status = '__proto__';
      state.stages[2].summary = '';
      state.stages[3].status = 'constructor';
      state.stages[3].summary = '';
      state.log = [{ at: XSS, level: XSS, message: XSS }];
      Object.assign(state.report, { hostname: XSS, os: XSS });
      Object.assign(state.report.overall, { grade: XSS, verdict: XSS });
      state.report.findings = [{ severity: XSS, title: XSS, detail: XSS, fix: XSS }];
      const t = await startPage(browser, { mode: m.mode, state });
      try {
        await sleep(300);
        const r = await t.page.evaluate((x) => ({
          pwned: window.__pwned,
          images: document.images.length,
          shown: document.body.textContent.split(x).length - 1,
          hrefs: Array.from(document.links, (a) => a.href),
        }), XSS);
        assert.equal(r.pwned, undefined);
        assert.equal(r.images, 0);
        assert.ok(r.shown >= 8, `markup shown as text ${r.shown} times`);
        assert.ok(r.hrefs.every((h) => /^https?:/.test(h)), `only web links: ${r.hrefs}`);
        const cards = await readCards(t.page);
        assert.equal(cards[1].label, XSS);
        assert.equal(cards[1].chips[0], `${XSS} ${XSS} ${XSS}`);
        const waiting = m.mode === 'scan' ? 'Waiting' : 'Queued';
        assert.equal(cards[2].summary, waiting);
        assert.equal(cards[3].summary, waiting);
        if (m.mode === 'benchmark') {
          assert.equal(await textOf(t.page, 'platformText'), `${XSS} · administrator`);
          t.agent.push({ ...S.idle(m.mode), status: 'error', error: XSS });
          await waitForText(t.page, 'actionNote', `Benchmark stopped: ${XSS}`);
        } else {
          assert.equal(await textOf(t.page, 'repairLine'), XSS);
        }
        await t.page.click('text=Open public result', { timeout: 500 }).catch(() => {});
        await sleep(200);
        assert.equal(await t.page.evaluate(() => window.__pwned), undefined);
      } finally { await t.close(); }
    });

    it('posts its frame timing once per run in the shape the display stage reads', async () => {
      const state = S.running(m.mode, 'display');
      const t = await startPage(browser, { mode: m.mode, state });
      try {
        const [post] = await t.agent.waitForPosts('/api/display', 1, 10000);
        assert.equal(post.headers['content-type'], 'application/json');
        assert.deepEqual(Object.keys(post.json), DISPLAY_KEYS);
        const b = post.json;
        const screen = await t.page.evaluate(() => [screen.width, screen.height, screen.colorDepth, devicePixelRatio]);
        assert.deepEqual([b.width, b.height, b.colorDepth, b.pixelRatio], screen);
        assert.equal(b.measured, true, JSON.stringify(b));
        assert.equal(b.visibility, 'visible');
        assert.equal(b.refreshHz, b.fps);
        assert.ok(b.fps > 10 && b.fps < 500, `fps ${b.fps}`);
        assert.ok(Number.isFinite(b.jitterMs) && b.jitterMs >= 0);

        // Later snapshots of the same run do not measure again...
        t.agent.push({ ...state, current: 'still the display stage' });
        await waitForText(t.page, 'current', 'still the display stage');
        await sleep(1800);
        assert.equal(t.agent.postsTo('/api/display').length, 1);
        // ...but the next run does.
        t.agent.push(S.idle(m.mode));
        await waitForText(t.page, 'current', m.idleCurrent);
        t.agent.push(state);
        await t.agent.waitForPosts('/api/display', 2, 10000);
      } finally { await t.close(); }
    });

    it('posts measured false with no rate, but its jitter, from a hidden tab', async () => {
      const hidden = () => {
        Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true, get: () => 'hidden' });
        Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => true });
      };
      const t = await startPage(browser, { mode: m.mode, state: S.running(m.mode, 'display'), initScript: hidden });
      try {
        const [post] = await t.agent.waitForPosts('/api/display', 1, 10000);
        assert.deepEqual(Object.keys(post.json), DISPLAY_KEYS);
        assert.equal(post.json.measured, false);
        assert.equal(post.json.visibility, 'hidden');
        assert.equal(post.json.refreshHz, 0);
        assert.equal(post.json.fps, 0);
        assert.ok(post.json.jitterMs >= 0 && Number.isFinite(post.json.jitterMs));
      } finally { await t.close(); }
    });

    it('still answers the display stage when no animation frame ever arrives', async () => {
      const noFrames = () => { window.requestAnimationFrame = () => 0; };
      const t = await startPage(browser, { mode: m.mode, state: S.running(m.mode, 'display'), initScript: noFrames });
      try {
        const [post] = await t.agent.waitForPosts('/api/display', 1, 10000);
        assert.equal(post.json.measured, false);
        assert.equal(post.json.refreshHz, 0);
        assert.equal(post.json.fps, 0);
        assert.equal(post.json.jitterMs, 0);
      } finally { await t.close(); }
    });

    it('reconnects after the stream drops and is whole again after the next snapshot', async () => {
      const first = S.running(m.mode, 'cpu');
      first.current = 'before the drop';
      const t = await startPage(browser, { mode: m.mode, state: first });
      try {
        await waitForText(t.page, 'current', 'before the drop');
        assert.equal(t.agent.streamCount, 1);
        const second = S.done(m.mode);
        second.current = 'after the reconnect';
        t.agent.dropStreams();
        t.agent.state = second;
        await sleep(1000);
        // Nothing changes on screen while the stream is away.
        assert.equal(await textOf(t.page, 'current'), 'before the drop');
        await waitForText(t.page, 'current', 'after the reconnect', 8000);
        assert.equal(t.agent.streamCount, 2);
        const cards = await readCards(t.page);
        assert.ok(cards.every((c) => c.bar === '100%'), 'every card redrawn from the new snapshot');
        // And again: reconnection has no limit.
        t.agent.dropStreams();
        const third = S.running(m.mode, 'memory');
        third.current = 'after the second reconnect';
        t.agent.state = third;
        await waitForText(t.page, 'current', 'after the second reconnect', 8000);
      } finally { await t.close(); }
    });

    it('ignores messages that are not a state and renders the next good one', async () => {
      const t = await startPage(browser, { mode: m.mode, state: S.running(m.mode, 'cpu') });
      try {
        for (const bad of ['data: {not json\n\n', 'data: \n\n', 'data: null\n\n', 'data: [1,2]\n\n', 'data: "text"\n\n',
          'data: {"status":"running","stages":"nope","log":{},"samples":7,"percent":"x"}\n\n']) t.agent.pushRaw(bad);
        const good = S.running(m.mode, 'memory');
        good.current = 'good again';
        t.agent.push(good);
        await waitForText(t.page, 'current', 'good again');
        assert.equal((await readCards(t.page)).length, good.stages.length);
      } finally { await t.close(); }
    });

    it('shows a refused start in the note and enables the start button again', async () => {
      const t = await startPage(browser, { mode: m.mode, state: S.done(m.mode) });
      try {
        t.agent.reply('/api/start', { status: 409, body: `${m.refusal}\n` });
        await t.page.click('#startBtn');
        await waitForText(t.page, 'actionNote', m.refusal);
        assert.equal(await t.page.$eval('#startBtn', (b) => b.disabled), false);
        await t.page.click('#startBtn');
        await t.agent.waitForPosts('/api/start', 2);
        await waitForText(t.page, 'actionNote', m.refusal);
      } finally { await t.close(); }
    });

    it('stops a run with a POST to /api/cancel', async () => {
      const t = await startPage(browser, { mode: m.mode, state: S.running(m.mode, 'cpu') });
      try {
        assert.equal(await t.page.$eval('#startBtn', (b) => b.disabled), true);
        await t.page.click('#stopBtn');
        await t.agent.waitForPosts('/api/cancel', 1);
      } finally { await t.close(); }
    });
  });
}
