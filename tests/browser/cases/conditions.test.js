'use strict';
// The run-conditions panel and the spread beside repeated figures, on both pages:
// crafted states from the stand-in agent (flags first and in order, every value as
// text, "± x %" and the unsteady note on the cards, usable at 390 px), screenshots of
// the panel at 1440×900 and 390×844, and the real agent answering as a laptop on
// battery in the Power saver plan (power_laptop_battery.json and
// conditions_laptop_saver.json of the fake powershell.exe).

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openPage, waitForText, isHidden, screenshotDir } = require('../lib/browser');
const { startPage, sleep } = require('../lib/harness');
const { LiveAgent, useLiveSetup, stageOf } = require('../lib/live_agent');
const S = require('../lib/states');
const { checkAccessibility } = require('../lib/axe');

const VIEWPORTS = [
  { width: 1440, height: 900, deviceScaleFactor: 1 },
  { width: 390, height: 844, deviceScaleFactor: 2 },
];
const RUN_TIMEOUT = 150000;
const EXPECTED_CONSOLE = /Failed to load resource|net::ERR_|EventSource/;

// The flags the agent writes for a laptop on battery, in the Power saver plan, with
// 35 % load from other programs, and one whose title carries markup.
const LAPTOP_FLAGS = [
  { key: 'battery', title: 'Running on battery', advice: 'Windows slows the processor on battery: plug in the charger and run again.' },
  { key: 'powerSaver', title: 'Power plan “Power saver” is active', advice: 'This plan holds the processor back: choose Balanced or High performance in Power Options and run again.' },
  { key: 'backgroundLoad', title: 'Processor 35% busy before the run', advice: 'Other programs were using the processor: close them, wait a minute and run again.' },
];

function laptopConditions(extraFlags = []) {
  return {
    start: {
      powerSource: 'battery', chargePercent: 64, powerPlan: 'Power saver', powerPlanGuid: 'a1841308-3541-4fab-bc81-f71556f20b4a',
      backgroundLoadPercent: 35, tempC: 45.1, tempNeedsAdmin: false, freeMemoryMb: 5120, totalMemoryMb: 16079,
      virtualMachine: false, machine: 'LENOVO 20XW0026GE',
    },
    end: { powerSource: 'battery', chargePercent: 58, tempC: null, tempNeedsAdmin: true },
    flags: LAPTOP_FLAGS.concat(extraFlags),
  };
}

/** A running state with conditions, whose cpu and memory stages carry a spread. */
function withSpread(mode) {
  const s = S.running(mode, mode === 'benchmark' ? 'storage' : 'storage', 40);
  s.conditions = laptopConditions();
  for (const st of s.stages) {
    if (st.key === 'cpu') st.spread = [{ label: 'All-core', unit: 'pts', rsdPercent: 15.8, min: 80, max: 120, count: 10, unsteady: true }];
    if (st.key === 'memory') st.spread = [{ label: 'Sequential bandwidth', unit: 'GB/s', rsdPercent: 2.3, min: 30.8, max: 31.6, count: 3, unsteady: false }];
  }
  return s;
}

function readPanel(page) {
  return page.evaluate(() => ({
    hidden: document.getElementById('conditionsPanel').hidden,
    badge: document.getElementById('conditionsState').textContent,
    flags: Array.from(document.querySelectorAll('#conditionsFlags li'), (li) => ({
      key: li.getAttribute('data-flag'), title: li.querySelector('b').textContent, advice: li.querySelector('span').textContent,
    })),
    facts: Array.from(document.querySelectorAll('#conditionsFacts dt'), (dt) => [dt.textContent, dt.nextElementSibling.textContent]),
    flagsAbove: (() => {
      const f = document.getElementById('conditionsFlags').getBoundingClientRect();
      const d = document.getElementById('conditionsFacts').getBoundingClientRect();
      return f.bottom <= d.top;
    })(),
  }));
}

const live = useLiveSetup();
const shots = screenshotDir();

for (const mode of ['benchmark', 'scan']) {
  describe(`${mode} page: run conditions and spread`, () => {
    it('shows the warnings first, in order, then every fact, all as text', async () => {
      const hostile = { key: 'x', title: '<img src=x onerror=alert(1)>', advice: '<b>bold</b> & more' };
      const state = withSpread(mode);
      state.conditions = laptopConditions([hostile]);
      const t = await startPage(live.browser, { mode, state });
      try {
        await t.page.waitForFunction(() => !document.getElementById('conditionsPanel').hidden);
        const p = await readPanel(t.page);
        assert.equal(p.badge, '4 warnings');
        assert.deepEqual(p.flags, LAPTOP_FLAGS.concat([hostile]));
        assert.ok(p.flagsAbove, 'warnings above the facts');
        assert.deepEqual(p.facts, [
          ['Power', 'Battery · 64% charge'], ['Power plan', 'Power saver'], ['Background load', '35.0%'],
          ['Start temperature (ACPI thermal zone)', '45.1°C'], ['Free memory', '5.0 GB free of 15.7 GB'], ['Virtual machine', 'No'],
          ['Power at the end', 'Battery · 58% charge'], ['End temperature (ACPI thermal zone)', 'Unknown (needs administrator)'],
        ]);
        assert.equal(await t.page.$$eval('#conditionsFlags img', (n) => n.length), 0, 'markup stays text');
      } finally { await t.close(); }
    });

    it('puts the spread beside its figure and notes an unsteady one', async () => {
      const t = await startPage(live.browser, { mode, state: withSpread(mode) });
      try {
        await t.page.waitForFunction(() => document.querySelectorAll('.spread').length === 2);
        const cards = await t.page.$$eval('#cards .card', (cs) => cs.map((c) => ({
          label: c.querySelector('.ctitle b').textContent,
          chips: Array.from(c.querySelectorAll('.chip'), (x) => x.textContent),
          spreads: Array.from(c.querySelectorAll('.spread'), (x) => ({ text: x.textContent, unsteady: x.classList.contains('unsteady'), title: x.title })),
          notes: Array.from(c.querySelectorAll('.chip-note'), (x) => x.textContent),
        })));
        const cpu = cards.find((c) => c.label === S.stagesOf(mode).find((s) => s.key === 'cpu').label);
        const memory = cards.find((c) => c.label === S.stagesOf(mode).find((s) => s.key === 'memory').label);
        assert.ok(cpu.chips.includes('All-core 18904 pts ± 15.8 %'), JSON.stringify(cpu.chips));
        assert.deepEqual(cpu.spreads, [{ text: ' ± 15.8 %', unsteady: true, title: 'Spread over 10 repeats, from 80 to 120 pts' }]);
        assert.deepEqual(cpu.notes, ['All-core unsteady — close other programs and run again']);
        assert.ok(memory.chips.includes('Sequential bandwidth 31.2 GB/s ± 2.3 %'), JSON.stringify(memory.chips));
        assert.deepEqual(memory.notes, []);
      } finally { await t.close(); }
    });

    it('says "Checking…" while a run has no conditions yet, and hides the panel before any run', async () => {
      const running = S.running(mode, 'cpu', 5);
      const t = await startPage(live.browser, { mode, state: S.idle(mode) });
      try {
        if (mode === 'scan') await t.agent.waitForPosts('/api/start', 1, 5000);
        t.agent.push(S.idle(mode));
        await sleep(300);
        assert.equal(await isHidden(t.page, 'conditionsPanel'), true);
        t.agent.push(running);
        await waitForText(t.page, 'conditionsState', 'Checking…');
        const quiet = S.running(mode, 'cpu', 10);
        quiet.conditions = { start: { powerSource: 'mains', powerPlan: 'Balanced', backgroundLoadPercent: 3.2, tempC: null, virtualMachine: null }, end: null, flags: [] };
        t.agent.push(quiet);
        await waitForText(t.page, 'conditionsState', 'No warnings');
        const p = await readPanel(t.page);
        assert.deepEqual(p.flags, []);
        assert.deepEqual(p.facts.slice(0, 6), [
          ['Power', 'Mains'], ['Power plan', 'Balanced'], ['Background load', '3.2%'], ['Start temperature (ACPI thermal zone)', 'Unknown'],
          ['Free memory', 'Unknown'], ['Virtual machine', 'Unknown'],
        ]);
        assert.equal(p.facts.length, 6, 'no end rows before the end');
      } finally { await t.close(); }
    });

    for (const vp of VIEWPORTS) {
      it(`screenshot of the conditions panel at ${vp.width}×${vp.height}`, async () => {
        const state = S.done(mode);
        state.conditions = laptopConditions();
        state.report.conditions = state.conditions;
        for (const st of state.stages) {
          if (st.key === 'cpu') st.spread = [{ label: 'All-core', unit: 'pts', rsdPercent: 15.8, min: 80, max: 120, count: 10, unsteady: true }];
        }
        const t = await startPage(live.browser, {
          mode, state, viewport: { width: vp.width, height: vp.height }, deviceScaleFactor: vp.deviceScaleFactor, reducedMotion: 'reduce',
        });
        try {
          await waitForText(t.page, 'conditionsState', '3 warnings');
          await sleep(150);
          const overflow = await t.page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
          assert.ok(overflow <= 0, `content ${overflow}px wider than the ${vp.width}px viewport`);
          const box = await t.page.$eval('#conditionsPanel', (n) => { const r = n.getBoundingClientRect(); return { left: r.left, right: r.right }; });
          assert.ok(box.left >= 0 && box.right <= vp.width, `panel inside the viewport: ${JSON.stringify(box)}`);
          await checkAccessibility(t.page, `conditions ${mode} at ${vp.width}×${vp.height}`);
          const panelFile = path.join(shots, `conditions-${mode}-${vp.width}x${vp.height}.png`);
          await t.page.locator('#conditionsPanel').screenshot({ path: panelFile });
          assert.ok(fs.statSync(panelFile).size > 5000, 'panel screenshot written');
          const pageFile = path.join(shots, `conditions-${mode}-page-${vp.width}x${vp.height}.png`);
          await t.page.screenshot({ path: pageFile, fullPage: true });
          assert.ok(fs.statSync(pageFile).size > 10000, 'page screenshot written');
        } finally { await t.close(); }
      });
    }
  });
}

describe('the real agent on a laptop on battery', () => {
  it('benchmark: the panel warns about the battery, the plan and a busy processor; the saved report carries conditions and spread', async () => {
    const agent = await LiveAgent.start({
      mode: 'benchmark', site: live.site,
      answers: { 'power_desktop.json': 'power_laptop_battery.json', 'conditions_desktop.json': 'conditions_laptop_saver.json' },
    });
    let opened;
    try {
      opened = await openPage(live.browser, `${agent.url}/`);
      const { page } = opened;
      await waitForText(page, 'statusText', 'Ready');
      assert.equal(await isHidden(page, 'conditionsPanel'), true, 'no panel before the first run');
      await page.click('#startBtn');
      // The background load is this machine's own, which the agent reads itself before
      // the run: the load warning is there when the machine was busier than 20 %.
      let load = null;
      for (let i = 0; i < 300 && load === null; i++) {
        const c = (await agent.state()).conditions;
        if (c && c.start) load = c.start.backgroundLoadPercent;
        else await new Promise((r) => setTimeout(r, 100));
      }
      assert.equal(typeof load, 'number', 'the agent read the background load');
      const flags = LAPTOP_FLAGS.slice(0, 2).concat(load > 20
        ? [{ ...LAPTOP_FLAGS[2], title: `Processor ${Math.round(load)}% busy before the run` }] : []);
      // Shown while the run goes on, read before the first stage.
      await waitForText(page, 'conditionsState', `${flags.length} warnings`, 30000);
      const during = await readPanel(page);
      assert.deepEqual(during.flags, flags);
      assert.equal((await agent.state()).status, 'running');

      await waitForText(page, 'statusText', 'Complete', RUN_TIMEOUT);
      const state = await agent.state();
      const report = state.report;
      assert.deepEqual(report.conditions.flags, flags);
      assert.deepEqual(report.conditions.start.powerSource, 'battery');
      assert.deepEqual(report.conditions.end, { chargePercent: 64, powerSource: 'battery', tempC: 45.1, tempNeedsAdmin: false });
      const after = await readPanel(page);
      assert.deepEqual(after.flags, flags);
      assert.deepEqual(after.facts.slice(0, 3), [['Power', 'Battery · 64% charge'], ['Power plan', 'Power saver'], ['Background load', `${load.toFixed(1)}%`]]);

      // Spread: the ten sustained CPU intervals, the three memory passes, the batches
      // of random 4K transfers; and the page shows it beside each figure.
      assert.deepEqual(stageOf(state, 'cpu').spread.map((x) => [x.label, x.count]), [['All-core', 10]]);
      assert.deepEqual(stageOf(state, 'memory').spread.map((x) => [x.label, x.count]), [['Sequential bandwidth', 3]]);
      assert.deepEqual(stageOf(state, 'storage').spread.map((x) => x.label), ['Random 4K read', 'Random 4K write']);
      for (const sp of stageOf(state, 'cpu').spread) assert.equal(sp.unsteady, sp.rsdPercent > 10);
      const shown = await page.$$eval('.spread', (n) => n.length);
      const entries = state.stages.reduce((a, st) => a + (st.spread || []).length, 0);
      assert.equal(shown, entries, 'one "±" per spread entry');

      // The saved file is the same report.
      const dir = path.join(agent.dir, 'config', 'VeltoPC');
      const saved = JSON.parse(fs.readFileSync(path.join(dir, `pc-benchmark-${report.id}.json`), 'utf8'));
      assert.deepEqual(saved.conditions, report.conditions);
      assert.deepEqual(stageOf(saved, 'cpu').spread, stageOf(state, 'cpu').spread);
      assert.deepEqual(Object.keys(saved).slice(-2), ['evidence', 'conditions']);
      assert.deepEqual(opened.errors.filter((e) => !EXPECTED_CONSOLE.test(e)), [], 'page errors');
      assert.deepEqual(opened.foreign, [], 'requests outside the page origin');
    } finally {
      if (opened) await opened.context.close();
      await agent.stop();
    }
  });
});
