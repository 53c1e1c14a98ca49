'use strict';
// What the page costs the processor while the agent measures: Debian's headless
// Chromium shows the page of each mode through a whole run of the real agent (the
// linux build, the fake powershell.exe, devsite as both sites, every address on
// loopback), and then the same page with no agent behind it (its event stream never
// delivers, so it shows its first state and nothing changes) for a window of the same
// length, in the same browser, as the reference.
//
// Chromium is started here directly and spoken to over its DevTools pipe with the
// Target, Runtime and Performance domains only. A browser driven through
// playwright-core has its Network domain on, and then serialises every event-stream
// message (tens of kilobytes each) to the driver: that costs more than the page and
// is no part of what a person's browser does.
//
// Two figures per window, each as a percentage of one core over the window's wall
// time:
//   - main thread: Chromium's own count of time spent in tasks on the page's main
//     thread (Performance.getMetrics, TaskDuration);
//   - browser: the processor time (user + system, from /proc/<pid>/stat) of every
//     Chromium process (browser, renderer, GPU, utility), so compositing, raster and
//     the network service count too.
// Printed per round, with the number of states the page received and the ratio to
// the reference, then the medians. VELTO_PAGE_CPU_DETAIL=1 adds the share of each kind
// of process.
//
// Usage (from the repository root, after building the linux preset):
//   bench/page_cpu.sh [--rounds N] [--only scan|benchmark]
// Environment: VELTO_BUILD_DIR (default build/linux), VELTO_CHROMIUM.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const browserLib = path.resolve(__dirname, '..', 'tests', 'browser', 'lib');
const { CHROMIUM_ARGS } = require(path.join(browserLib, 'browser.js'));
const { LiveSite, LiveAgent } = require(path.join(browserLib, 'live_agent.js'));

const CHROMIUM = process.env.VELTO_CHROMIUM || '/usr/bin/chromium';
const TICKS = 100;  // USER_HZ: /proc reports processor times in 1/100 s on Linux
const RUN_TIMEOUT_MS = 240000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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

// ---- Chromium over its DevTools pipe (fd 3 in, fd 4 out, messages ended by NUL) ----
class Chromium {
  static start() {
    const c = new Chromium();
    c.profile = fs.mkdtempSync(path.join(os.tmpdir(), 'velto-page-cpu-profile-'));
    c.child = spawn(CHROMIUM, [...CHROMIUM_ARGS, '--remote-debugging-pipe', `--user-data-dir=${c.profile}`,
      '--window-size=1440,900', 'about:blank'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
    c.next = 1;
    c.waiting = new Map();
    let buffer = '';
    c.child.stdio[4].on('data', (chunk) => {
      buffer += chunk.toString('utf8');
      let end;
      while ((end = buffer.indexOf('\0')) >= 0) {
        const msg = JSON.parse(buffer.slice(0, end));
        buffer = buffer.slice(end + 1);
        const w = msg.id && c.waiting.get(msg.id);
        if (!w) continue;
        c.waiting.delete(msg.id);
        if (msg.error) w.reject(new Error(`${w.method}: ${msg.error.message}`)); else w.resolve(msg.result);
      }
    });
    return c;
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject, method });
      this.child.stdio[3].write(`${JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) })}\0`);
    });
  }

  /** A new tab, attached: { targetId, sessionId }. */
  async newTab() {
    const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
    return { targetId, sessionId };
  }

  async evaluate(tab, expression) {
    const r = await this.send('Runtime.evaluate', { expression, returnByValue: true }, tab.sessionId);
    return r.result.value;
  }

  async waitFor(tab, expression, timeoutMs, what) {
    const deadline = Date.now() + timeoutMs;
    while (!(await this.evaluate(tab, expression).catch(() => false))) {
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await sleep(250);
    }
  }

  async stop() {
    if (this.child.exitCode === null) {
      await this.send('Browser.close').catch(() => {});
      await new Promise((r) => { this.child.once('exit', r); setTimeout(() => { this.child.kill('SIGKILL'); r(); }, 5000); });
    }
    fs.rmSync(this.profile, { recursive: true, force: true });
  }
}

// ---- Processor time of the Chromium processes ----
/** The kind of a Chromium process, from its --type= switch ("browser" without one). */
function processKind(pid) {
  try {
    const args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
    const type = args.find((a) => a.startsWith('--type='));
    if (!type) return 'browser';
    const sub = args.find((a) => a.startsWith('--utility-sub-type='));
    return type.slice(7) + (sub ? `:${sub.slice(20).split('.').pop()}` : '');
  } catch { return 'gone'; }
}

/** Processor ticks (user + system) of `root` and every process below it, by pid. */
function ticksBelow(root) {
  const table = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try { stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8'); } catch { continue; }
    // The command sits in parentheses and may itself hold blanks or parentheses.
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    // After the command: state(0) ppid(1) ... utime(11) stime(12)
    table.set(Number(name), [Number(f[1]), Number(f[11]) + Number(f[12])]);
  }
  const out = new Map();
  for (const [pid, [, ticks]] of table) {
    for (let p = pid, hops = 0; p > 1 && hops < 64; hops++) {
      if (p === root) { out.set(pid, ticks); break; }
      const row = table.get(p);
      if (!row) break;
      p = row[0];
    }
  }
  return out;
}

/** Starts a measuring window on `tab`; stop() gives the two figures in % of a core. */
async function startWindow(browser, tab) {
  await browser.send('Performance.enable', { timeDomain: 'threadTicks' }, tab.sessionId);
  const task = async () => (await browser.send('Performance.getMetrics', {}, tab.sessionId)).metrics
    .find((m) => m.name === 'TaskDuration').value;
  const t0 = Date.now();
  const task0 = await task();
  const proc0 = ticksBelow(browser.child.pid);
  return {
    async stop() {
      const task1 = await task();
      const proc1 = ticksBelow(browser.child.pid);
      const wall = (Date.now() - t0) / 1000;
      const byKind = {};
      let all = 0;
      for (const [pid, t] of proc1) {
        // A process that started in the window counts whole.
        const used = t - (proc0.get(pid) || 0);
        all += used;
        const kind = processKind(pid);
        byKind[kind] = (byKind[kind] || 0) + used / TICKS / wall * 100;
      }
      return {
        wallSeconds: wall,
        mainThreadPercent: (task1 - task0) / wall * 100,
        browserPercent: all / TICKS / wall * 100,
        byKind,
      };
    },
  };
}

// Counts the states the page receives, for the figures printed.
const COUNT_STATES = `(() => {
  const Original = window.EventSource;
  window.__veltoStates = 0;
  window.EventSource = function EventSource(url) {
    const source = new Original(url);
    source.addEventListener('message', () => { window.__veltoStates++; });
    return source;
  };
})();`;
// No state ever arrives: the page shows its first look and nothing changes.
const SILENT = 'window.EventSource = function EventSource() { return { close() {} }; };';

async function openPage(browser, url, script) {
  const tab = await browser.newTab();
  await browser.send('Page.enable', {}, tab.sessionId);
  await browser.send('Page.addScriptToEvaluateOnNewDocument', { source: script }, tab.sessionId);
  await browser.send('Page.navigate', { url }, tab.sessionId);
  await browser.waitFor(tab, "document.readyState === 'complete' && !!document.getElementById('cards')", 15000, 'the page');
  return tab;
}

/** One whole run of `mode` watched by the page; resolves to its window. */
async function measureRun(browser, site, mode) {
  // The agent "opens" its page through the fake opener; the page opened here takes
  // part in the display stage (its frame timing) as a person's page does. The
  // answers a person gives by a click (start, the audio check) are posted from here.
  const agent = await LiveAgent.start({ mode, site });
  let tab;
  try {
    tab = await openPage(browser, `${agent.url}/`, COUNT_STATES);
    await browser.waitFor(tab, "document.querySelectorAll('#cards .card').length > 0", 15000, 'the first state');
    const window = await startWindow(browser, tab);
    if (mode === 'benchmark') {
      const res = await fetch(`${agent.url}/api/start`, { method: 'POST' });
      if (!res.ok) throw new Error(`start: ${res.status}`);
    }
    await agent.waitForState((s) => s.status === 'running', 15000, 'the run');
    let answered = false;
    await agent.waitForState((s) => {
      if (mode === 'scan' && !answered && s.stage === 'audio') {
        answered = true;
        fetch(`${agent.url}/api/audio`, { method: 'POST', headers: { 'Content-Type': 'application/json' },
          body: '{"heard":"both","device":"","comment":""}' }).catch(() => {});
      }
      return s.status !== 'running';
    }, RUN_TIMEOUT_MS, 'the end of the run');
    const figures = await window.stop();
    figures.states = await browser.evaluate(tab, 'window.__veltoStates');
    const state = await agent.state();
    if (state.status !== 'done') throw new Error(`the ${mode} run ended ${state.status}: ${state.error}`);
    return figures;
  } finally {
    if (tab) await browser.send('Target.closeTarget', { targetId: tab.targetId }).catch(() => {});
    await agent.stop();
  }
}

/** The same page with no state ever arriving, for `seconds`. */
async function measureStatic(browser, site, mode, seconds) {
  const agent = await LiveAgent.start({ mode, site, extra: ['-no-open'] });
  let tab;
  try {
    tab = await openPage(browser, `${agent.url}/`, SILENT);
    await sleep(500);
    const window = await startWindow(browser, tab);
    await sleep(seconds * 1000);
    return await window.stop();
  } finally {
    if (tab) await browser.send('Target.closeTarget', { targetId: tab.targetId }).catch(() => {});
    await agent.stop();
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const pct = (x) => `${x.toFixed(2)} %`;
const loadAverage = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const modes = opts.only ? [opts.only] : ['benchmark', 'scan'];
  const site = await LiveSite.start();
  const browser = Chromium.start();
  try {
    await browser.send('Target.setDiscoverTargets', { discover: false });
    console.log(`load average before: ${loadAverage()}`);
    for (const mode of modes) {
      const rows = [];
      for (let round = 1; round <= opts.rounds; round++) {
        const run = await measureRun(browser, site, mode);
        const still = await measureStatic(browser, site, mode, run.wallSeconds);
        rows.push({ run, still });
        if (process.env.VELTO_PAGE_CPU_DETAIL) {
          console.log(`  by process: ${Object.entries(run.byKind).map(([k, v]) => `${k} ${pct(v)}`).join(', ')}`);
        }
        console.log(`${mode} round ${round}: run ${run.wallSeconds.toFixed(1)} s (${run.states} states), `
          + `main thread ${pct(run.mainThreadPercent)}, browser ${pct(run.browserPercent)}; static page: main thread `
          + `${pct(still.mainThreadPercent)}, browser ${pct(still.browserPercent)}; browser run ÷ static `
          + `${(run.browserPercent / still.browserPercent).toFixed(2)}`);
      }
      const m = (f) => median(rows.map(f));
      console.log(`${mode} median of ${rows.length}: main thread ${pct(m((r) => r.run.mainThreadPercent))} `
        + `(static ${pct(m((r) => r.still.mainThreadPercent))}), browser ${pct(m((r) => r.run.browserPercent))} `
        + `(static ${pct(m((r) => r.still.browserPercent))}), browser run ÷ static `
        + `${m((r) => r.run.browserPercent / r.still.browserPercent).toFixed(2)}`);
    }
    console.log(`load average after: ${loadAverage()}`);
  } finally {
    await browser.stop();
    await site.stop();
  }
}

main().catch((e) => { console.error(e && e.stack || e); process.exit(1); });
