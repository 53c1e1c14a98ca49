'use strict';
// The real programs for page tests that run whole measurements: the built agent
// (linux preset) and the local site stand-in (devsite) as both of its sites. Every
// address is on loopback. The agent finds the fake powershell.exe and a fake desktop
// URL opener first on its PATH; the opener records each address it is asked to open
// and opens nothing. Each program gets a work folder of its own under TMPDIR for its
// reports, its temporary test files and its configuration folder.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { PassThrough } = require('node:stream');
const { before, after } = require('node:test');
const { launchBrowser, screenshotDir } = require('./browser');

const BUILD_DIR = process.env.VELTO_BUILD_DIR || path.resolve(__dirname, '..', '..', '..', 'build', 'linux');
const AGENT = path.join(BUILD_DIR, 'bin', 'VeltoPcRepair');
const DEVSITE = path.join(BUILD_DIR, 'bin', 'devsite');
const FAKE_POWERSHELL = path.join(BUILD_DIR, 'fakes', 'powershell.exe');
const FIXTURES = path.resolve(__dirname, '..', '..', 'fixtures', 'powershell');

/** Throws a clear error when a program of the linux build is missing. */
function requireBuilt() {
  for (const p of [AGENT, DEVSITE, FAKE_POWERSHELL]) {
    if (!fs.existsSync(p)) throw new Error(`${p} is missing: build the linux preset first (VeltoPcRepair devsite fake_powershell)`);
  }
}

/** A port on 127.0.0.1 that was free a moment ago. */
function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

/** Resolves with the first match of `pattern` in what `stream` prints; rejects on timeout or exit. */
function waitForLine(child, stream, pattern, timeoutMs, what) {
  return new Promise((resolve, reject) => {
    let seen = '';
    const done = (fn, v) => {
      clearTimeout(timer);
      stream.off('data', onData);
      child.off('exit', onExit);
      fn(v);
    };
    const onData = (chunk) => {
      seen += chunk.toString('utf8');
      const m = seen.match(pattern);
      if (m) done(resolve, m);
    };
    const onExit = (code) => done(reject, new Error(`${what} ended (status ${code}) before it was ready; it printed: ${seen}`));
    const timer = setTimeout(() => done(reject, new Error(`${what} was not ready within ${timeoutMs} ms; it printed: ${seen}`)), timeoutMs);
    stream.on('data', onData);
    child.on('exit', onExit);
  });
}

/** Sends `signal` and waits for the exit; kills it when it outlives `graceMs`. */
function stopChild(child, signal = 'SIGTERM', graceMs = 10000) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
    child.once('exit', () => { clearTimeout(timer); resolve(); });
    child.kill(signal);
  });
}

/** The local site stand-in, listening on a loopback port of its own choice. */
class LiveSite {
  static async start() {
    requireBuilt();
    const site = new LiveSite();
    site.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velto-site-'));
    site.child = spawn(DEVSITE, ['-addr', '127.0.0.1:0', '-data', path.join(site.dir, 'reports')],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    site.output = '';
    for (const s of [site.child.stdout, site.child.stderr]) s.on('data', (c) => { site.output += c.toString('utf8'); });
    const both = new PassThrough();
    site.child.stdout.on('data', (c) => both.write(c));
    site.child.stderr.on('data', (c) => both.write(c));
    const m = await waitForLine(site.child, both, /devsite listening on (http:\/\/127\.0\.0\.1:(\d+))/, 10000, 'devsite');
    site.url = m[1];
    site.hostPort = `127.0.0.1:${m[2]}`;
    return site;
  }

  stop() { return stopChild(this.child); }
}

/** A running copy of the built agent. */
class LiveAgent {
  /**
   * Starts the agent and waits for its banner.
   * @param {object} opts
   * @param {'scan'|'benchmark'} opts.mode
   * @param {LiveSite} opts.site both sites and the latency target
   * @param {number} [opts.port] page port (a free one when absent)
   * @param {string} [opts.dir] work folder to reuse (a restarted agent keeps its opener log)
   * @param {string[]} [opts.extra] more flags, e.g. ['-no-open']
   * @param {object} [opts.answers] fixture swaps for the fake powershell.exe's table,
   *   usual file name → variant, e.g. { 'power_desktop.json': 'power_laptop_battery.json' }
   */
  static async start({ mode, site, port, dir, extra = [], answers = null }) {
    requireBuilt();
    const a = new LiveAgent();
    a.mode = mode;
    a.port = port || await freePort();
    a.url = `http://127.0.0.1:${a.port}`;
    a.dir = dir || fs.mkdtempSync(path.join(os.tmpdir(), 'velto-agent-'));
    const bin = path.join(a.dir, 'bin');
    const tmp = path.join(a.dir, 'tmp');
    const config = path.join(a.dir, 'config');
    for (const d of [bin, tmp, config]) fs.mkdirSync(d, { recursive: true });
    a.openedLog = path.join(a.dir, 'opened.txt');
    const opener = path.join(bin, 'xdg-open');
    if (!fs.existsSync(opener)) {
      // Records the address and opens nothing.
      fs.writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${a.openedLog}'\n`, { mode: 0o755 });
      fs.symlinkSync(FAKE_POWERSHELL, path.join(bin, 'powershell.exe'));
    }
    const args = ['-mode', mode, '-addr', `127.0.0.1:${a.port}`, '-site', site.url, '-benchmark-site', site.url,
      '-latency-target', site.hostPort, '-memory-mb', '32', '-disk-mb', '32', ...extra];
    const env = { ...process.env, PATH: `${bin}:${process.env.PATH}`, TMPDIR: tmp, XDG_CONFIG_HOME: config, HOME: a.dir };
    delete env.VELTO_FAKE_PS;
    delete env.VELTO_FAKE_PS_TABLE;
    if (answers) {
      // The fake's own table with some answers swapped, as another machine would give them.
      let rows = fs.readFileSync(path.join(FIXTURES, 'table.tsv'), 'utf8');
      for (const [usual, variant] of Object.entries(answers)) {
        if (!rows.includes(`\t${usual}\t`)) throw new Error(`table.tsv has no answer ${usual}`);
        rows = rows.split(`\t${usual}\t`).join(`\t${variant}\t`);
      }
      env.VELTO_FAKE_PS_TABLE = path.join(a.dir, 'table.tsv');
      env.VELTO_FAKE_PS_FIXTURES = FIXTURES;
      fs.writeFileSync(env.VELTO_FAKE_PS_TABLE, rows);
    }
    a.child = spawn(AGENT, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    a.stderr = '';
    a.child.stderr.on('data', (c) => { a.stderr += c.toString('utf8'); });
    await waitForLine(a.child, a.child.stdout, /Close this window or press Ctrl\+C to stop\./, 30000, 'the agent');
    a.child.stdout.resume();
    return a;
  }

  /**
   * The addresses the agent asked the desktop to open, in order, once there are at
   * least `count` (the opener runs detached, so it may lag the banner a little).
   */
  async openedAddresses(count = 1, timeoutMs = 5000) {
    const deadline = Date.now() + timeoutMs;
    while (this.opened().length < count && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    return this.opened();
  }

  /** The addresses recorded so far. */
  opened() {
    try {
      return fs.readFileSync(this.openedLog, 'utf8').split('\n').filter(Boolean);
    } catch { return []; }
  }

  /** The agent's current State from "/api/state". */
  async state() {
    const res = await fetch(`${this.url}/api/state`);
    if (!res.ok) throw new Error(`/api/state answered ${res.status}`);
    return res.json();
  }

  /** Polls the State until `predicate(state)` holds; resolves to that State. */
  async waitForState(predicate, timeoutMs, what) {
    const deadline = Date.now() + timeoutMs;
    let last;
    for (;;) {
      last = await this.state();
      if (predicate(last)) return last;
      if (Date.now() > deadline) {
        throw new Error(`timed out waiting for ${what}; last state: status ${last.status}, stage ${last.stage}, error ${last.error}`);
      }
      await new Promise((r) => setTimeout(r, 200));
    }
  }

  /** Asks the agent to shut down (as Ctrl+C would) and waits for it. */
  stop() { return stopChild(this.child); }
}

/**
 * The hooks of a file of live page tests: before its first test the screenshot
 * folder, the site stand-in and one headless browser; after its last test the browser
 * closes and the site stops. Call it once at the top of the file.
 * @returns {{site: LiveSite, browser: import('playwright-core').Browser}} filled in
 *   when the first test runs
 */
function useLiveSetup() {
  const live = { site: null, browser: null };
  before(async () => {
    fs.mkdirSync(screenshotDir(), { recursive: true });
    live.site = await LiveSite.start();
    live.browser = await launchBrowser();
  });
  after(async () => {
    if (live.browser) await live.browser.close();
    if (live.site) await live.site.stop();
  });
  return live;
}

/** The stage record of `key` in a State. */
function stageOf(state, key) {
  return (state.stages || []).find((s) => s.key === key);
}

/** A stage's metric values by label. */
function metricsOf(stage) {
  return Object.fromEntries((stage.metrics || []).map((m) => [m.label, m]));
}

module.exports = { LiveSite, LiveAgent, useLiveSetup, stageOf, metricsOf, BUILD_DIR };
