'use strict';
// What the page costs the processor while the agent measures: Debian's headless
// Chromium shows the page of each mode through a whole run of the real agent (the
// linux build, the fake powershell.exe, devsite as both sites, every address on
// loopback), and the same page with no agent behind it (its event stream never
// delivers, so it shows its first state and nothing changes) for a window of the
// same length, in the same browser, as the reference.
//
// Two figures per window, each as a percentage of one core over the window's wall
// time:
//   - main thread: Chromium's own count of time spent in tasks on the page's main
//     thread (Performance.getMetrics, TaskDuration);
//   - browser: the processor time (user + system, from /proc/<pid>/stat) of every
//     Chromium process (browser, renderer, GPU, utility), so compositing, raster and
//     the network service count too.
// Printed per round, with the ratio to the reference, then the medians.
//
// Usage (from the repository root, after building the linux preset):
//   bench/page_cpu.sh [--rounds N] [--only scan|benchmark]
// Environment: VELTO_BUILD_DIR (default build/linux).

const fs = require('node:fs');
const path = require('node:path');

const browserLib = path.resolve(__dirname, '..', 'tests', 'browser', 'lib');
const { launchBrowser } = require(path.join(browserLib, 'browser.js'));
const { LiveSite, LiveAgent } = require(path.join(browserLib, 'live_agent.js'));

const TICKS = 100;  // USER_HZ: /proc reports processor times in 1/100 s on Linux
const RUN_TIMEOUT_MS = 240000;

function parseArgs(argv) {
  const out = { rounds: 3, only: null };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--rounds') out.rounds = Number(argv[++i]);
    else if (argv[i] === '--only') out.only = argv[++i];
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!(out.rounds >= 1)) throw new Error('--rounds needs a number of at least 1');
  if (out.only && !['scan', 'benchmark'].includes(out.only)) throw new Error('--only takes scan or benchmark');
  return out;
}

/** pid → [ppid, user + system ticks, command name] of every process we may read. */
function processTable() {
  const table = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try { stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8'); } catch { continue; }
    // The command sits in parentheses and may itself hold blanks or parentheses.
    const close = stat.lastIndexOf(')');
    const comm = stat.slice(stat.indexOf('(') + 1, close);
    const f = stat.slice(close + 2).split(' ');
    // After the command: state(0) ppid(1) ... utime(11) stime(12)
    table.set(Number(name), [Number(f[1]), Number(f[11]) + Number(f[12]), comm]);
  }
  return table;
}

/** Processor ticks per Chromium process below this Node process, by pid. */
function chromiumTicks() {
  const table = processTable();
  const below = new Map();
  const isBelow = (pid) => {
    for (let p = pid, hops = 0; p > 1 && hops < 64; hops++) {
      const row = table.get(p);
      if (!row) return false;
      if (row[0] === process.pid) return true;
      p = row[0];
    }
    return false;
  };
  for (const [pid, [, ticks, comm]] of table) {
    if (/chrom/i.test(comm) && isBelow(pid)) below.set(pid, ticks);
  }
  return below;
}

/** Ticks spent between two readings; a process that started in between counts whole. */
function ticksBetween(before, after) {
  let sum = 0;
  for (const [pid, t] of after) sum += t - (before.get(pid) || 0);
  return sum;
}

async function taskSeconds(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'TaskDuration').value;
}

/** Starts a measuring window on `page`; stop() gives the two figures in % of a core. */
async function startWindow(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  const t0 = Date.now();
  const task0 = await taskSeconds(cdp);
  const proc0 = chromiumTicks();
  return {
    async stop() {
      const task1 = await taskSeconds(cdp);
      const proc1 = chromiumTicks();
      const wall = (Date.now() - t0) / 1000;
      await cdp.detach();
      return {
        wallSeconds: wall,
        mainThreadPercent: (task1 - task0) / wall * 100,
        browserPercent: ticksBetween(proc0, proc1) / TICKS / wall * 100,
      };
    },
  };
}

/** One whole run of `mode` watched by the page; resolves to its window. */
async function measureRun(browser, site, mode) {
  // The agent "opens" its page through the fake opener; the benchmark measures the
  // page it opens itself, which takes part in the display and audio stages as a
  // user's page does.
  const agent = await LiveAgent.start({ mode, site });
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  try {
    const page = await context.newPage();
    await page.goto(`${agent.url}/`);
    await page.waitForFunction(() => document.querySelectorAll('#cards .card').length > 0);
    const window = await startWindow(page);
    if (mode === 'benchmark') {
      await page.click('#startBtn');
    } else {
      // The scan started at launch; its audio stage waits for an answer.
      page.waitForFunction(() => !document.getElementById('audioPanel').hidden, null, { timeout: RUN_TIMEOUT_MS })
        .then(() => page.click('#audioPanel [data-heard="both"]')).catch(() => {});
    }
    await agent.waitForState((s) => s.status === 'running', 15000, 'the run');
    await agent.waitForState((s) => s.status !== 'running', RUN_TIMEOUT_MS, 'the end of the run');
    const figures = await window.stop();
    const state = await agent.state();
    if (state.status !== 'done') throw new Error(`the ${mode} run ended ${state.status}: ${state.error}`);
    return figures;
  } finally {
    await context.close();
    await agent.stop();
  }
}

/** The same page with no state ever arriving, for `seconds`. */
async function measureStatic(browser, site, mode, seconds) {
  const agent = await LiveAgent.start({ mode, site, extra: ['-no-open'] });
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  try {
    await context.addInitScript(() => { window.EventSource = function EventSource() { return { close() {} }; }; });
    const page = await context.newPage();
    await page.goto(`${agent.url}/`);
    await page.waitForLoadState('load');
    await new Promise((r) => setTimeout(r, 500));
    const window = await startWindow(page);
    await new Promise((r) => setTimeout(r, seconds * 1000));
    return await window.stop();
  } finally {
    await context.close();
    await agent.stop();
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const pct = (x) => `${x.toFixed(2)} %`;

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const modes = opts.only ? [opts.only] : ['benchmark', 'scan'];
  const site = await LiveSite.start();
  const browser = await launchBrowser();
  try {
    console.log(`load average before: ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
    for (const mode of modes) {
      const rows = [];
      for (let round = 1; round <= opts.rounds; round++) {
        const run = await measureRun(browser, site, mode);
        const still = await measureStatic(browser, site, mode, run.wallSeconds);
        rows.push({ run, still });
        console.log(`${mode} round ${round}: run ${run.wallSeconds.toFixed(1)} s, main thread ${pct(run.mainThreadPercent)}, `
          + `browser ${pct(run.browserPercent)}; static page: main thread ${pct(still.mainThreadPercent)}, `
          + `browser ${pct(still.browserPercent)}; browser run ÷ static ${(run.browserPercent / still.browserPercent).toFixed(2)}`);
      }
      const m = (f) => median(rows.map(f));
      console.log(`${mode} median of ${rows.length}: main thread ${pct(m((r) => r.run.mainThreadPercent))} `
        + `(static ${pct(m((r) => r.still.mainThreadPercent))}), browser ${pct(m((r) => r.run.browserPercent))} `
        + `(static ${pct(m((r) => r.still.browserPercent))}), browser run ÷ static `
        + `${m((r) => r.run.browserPercent / r.still.browserPercent).toFixed(2)}`);
    }
    console.log(`load average after: ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
  } finally {
    await browser.close();
    await site.stop();
  }
}

main().catch((e) => { console.error(e && e.stack || e); process.exit(1); });
