'use strict';
// How far the agent's figures and scores move between runs when nothing changed in
// between: the real agent (linux build, the fake powershell.exe, devsite as both
// sites, every address on loopback) runs N times in a row in each mode with no page
// open, and every pair of its saved reports is compared the way the before-and-after
// panel compares two reports. Only pairs the panel would call like for like count
// (the same power source and plan, background load within 10 points, no run-condition
// warning in either run): the panel colours nothing for the others anyway. Printed
// per kind of figure (the panel's noise classes) and per stage: the largest change
// between any two runs, the median change, and the threshold that change gives (the
// largest, rounded up to the next whole 5 % for a figure and the next whole point for
// a score). The pages' thresholds come from this.
//
// Usage (from the repository root, after building the linux preset):
//   bench/run_noise.sh [--runs N] [--only scan|benchmark] [--size MB]
// --size sets -memory-mb and -disk-mb (default 32, as the page tests run; the
// agent's own default is 256).

const fs = require('node:fs');
const path = require('node:path');

const browserLib = path.resolve(__dirname, '..', 'tests', 'browser', 'lib');
const { LiveSite, LiveAgent } = require(path.join(browserLib, 'live_agent.js'));

// The kinds of figure the pages tell noise for, by figure id (agent/core/records.h).
const KINDS = {
  'cpu.singleCore': 'cpu', 'cpu.allCore': 'cpu',
  'memory.bandwidth': 'memoryBandwidth', 'memory.latency': 'memoryLatency',
  'storage.sequentialRead': 'storageSequential', 'storage.sequentialWrite': 'storageSequential',
  'storage.random4kRead': 'storageRandom', 'storage.random4kWrite': 'storageRandom',
  'network.download': 'networkThroughput', 'network.upload': 'networkThroughput',
  'network.latency': 'networkLatency',
  'gpu.score': 'gpu',
};
const RUN_TIMEOUT_MS = 300000;

function parseArgs(argv) {
  const out = { runs: 6, only: null, size: 32 };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--runs') out.runs = Number(argv[++i]);
    else if (argv[i] === '--only') out.only = argv[++i];
    else if (argv[i] === '--size') out.size = Number(argv[++i]);
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!(out.runs >= 2)) throw new Error('--runs needs at least 2');
  if (!(out.size >= 32)) throw new Error('--size needs at least 32 (MB)');
  return out;
}

async function getJson(url) {
  const res = await fetch(url);
  if (!res.ok) throw new Error(`${url}: ${res.status}`);
  return res.json();
}

/** Starts a run, waiting out the upload of the one before (the agent refuses until it ends). */
async function startRun(agent) {
  const deadline = Date.now() + 60000;
  for (;;) {
    const res = await fetch(`${agent.url}/api/start`, { method: 'POST' });
    if (res.ok) return;
    const why = await res.text();
    if (res.status !== 409 || Date.now() > deadline) throw new Error(`start: ${res.status} ${why}`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

/** N finished reports of `mode`, oldest first, each with the load average it started at. */
async function runMany(site, mode, runs, size) {
  const agent = await LiveAgent.start({
    mode, site, extra: ['-no-open', '-memory-mb', String(size), '-disk-mb', String(size)],
  });
  const reports = [];
  try {
    for (let i = 0; i < runs; i++) {
      const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
      // A scan starts its first run at launch; every other run is asked for.
      if (!(mode === 'scan' && i === 0)) await startRun(agent);
      await agent.waitForState((s) => s.status === 'running', 15000, 'the run');
      const done = await agent.waitForState((s) => s.status !== 'running', RUN_TIMEOUT_MS, 'the end of the run');
      if (done.status !== 'done') throw new Error(`run ${i + 1} ended ${done.status}: ${done.error}`);
      reports.push({ report: await getJson(`${agent.url}/api/history/${done.report.id}`), load });
      process.stderr.write(`${mode} run ${i + 1}/${runs} done (load ${load})\n`);
    }
  } finally {
    await agent.stop();
  }
  return reports;
}

const figureOf = (report, id) => {
  for (const st of report.stages || []) {
    for (const m of st.metrics || []) if (m.figure === id && /^-?\d+(\.\d+)?$/.test(String(m.value).trim())) return Number(m.value);
  }
  return null;
};
const measured = (st) => st && !['skipped', 'pending', 'running'].includes(st.status);

// Whether the panel (agent/ui/compare.js) would compare the two runs as like for like.
function likeForLike(a, b) {
  const sa = (a.conditions || {}).start || {}, sb = (b.conditions || {}).start || {};
  const power = (x) => (x === 'mains' || x === 'battery' ? x : '');
  if (power(sa.powerSource) && power(sb.powerSource) && sa.powerSource !== sb.powerSource) return false;
  if (sa.powerPlan && sb.powerPlan && sa.powerPlan !== sb.powerPlan) return false;
  if (typeof sa.backgroundLoadPercent === 'number' && typeof sb.backgroundLoadPercent === 'number'
      && Math.abs(sa.backgroundLoadPercent - sb.backgroundLoadPercent) >= 10) return false;
  return !((a.conditions || {}).flags || []).length && !((b.conditions || {}).flags || []).length;
}

/** Every like pair's change: per figure kind in %, per stage in points, overall in points. */
function changes(reports) {
  const kinds = {}, stages = {}, overall = [];
  let unlike = 0;
  const add = (table, key, v) => { (table[key] = table[key] || []).push(v); };
  for (let i = 0; i < reports.length; i++) {
    for (let j = i + 1; j < reports.length; j++) {
      const a = reports[i].report, b = reports[j].report;
      if (!likeForLike(a, b)) { unlike++; continue; }
      for (const [id, kind] of Object.entries(KINDS)) {
        const va = figureOf(a, id), vb = figureOf(b, id);
        if (va === null || vb === null || va === 0) continue;
        add(kinds, kind, Math.abs(vb - va) / Math.abs(va) * 100);
      }
      for (const st of a.stages) {
        const other = b.stages.find((s) => s.key === st.key);
        if (measured(st) && measured(other)) add(stages, st.key, Math.abs(other.score - st.score));
      }
      overall.push(Math.abs(b.overall.percent - a.overall.percent));
    }
  }
  return { kinds, stages, overall, unlike };
}

const median = (xs) => {
  const s = [...xs].sort((x, y) => x - y);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const upTo = (x, step) => Math.ceil(x / step - 1e-9) * step;

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const modes = opts.only ? [opts.only] : ['benchmark', 'scan'];
  const site = await LiveSite.start();
  const all = [];
  try {
    for (const mode of modes) all.push(...await runMany(site, mode, opts.runs, opts.size));
  } finally {
    await site.stop();
  }
  // Both modes' reports measure the same figures; each mode's pairs are its own.
  const byMode = {};
  for (const r of all) (byMode[r.report.kind] = byMode[r.report.kind] || []).push(r);
  const merged = { kinds: {}, stages: {}, overall: [], unlike: 0 };
  for (const reports of Object.values(byMode)) {
    const c = changes(reports);
    for (const [k, v] of Object.entries(c.kinds)) merged.kinds[k] = (merged.kinds[k] || []).concat(v);
    for (const [k, v] of Object.entries(c.stages)) merged.stages[k] = (merged.stages[k] || []).concat(v);
    merged.overall.push(...c.overall);
    merged.unlike += c.unlike;
  }
  console.log(`runs: ${Object.entries(byMode).map(([m, r]) => `${r.length} ${m}`).join(', ')}; `
    + `-memory-mb/-disk-mb ${opts.size}; load average at each start: ${all.map((r) => r.load).join(' ')}`);
  const flagged = all.filter((r) => ((r.report.conditions || {}).flags || []).length).length;
  console.log(`runs with a run-condition warning: ${flagged}; pairs left out as not like for like: ${merged.unlike}, `
    + `pairs compared: ${merged.overall.length}`);
  if (!merged.overall.length) throw new Error('no two runs were like for like: run again on a quieter machine');
  console.log('figure kind          pairs  median %  largest %  threshold %');
  const thresholds = { kinds: {}, stages: {} };
  for (const [kind, v] of Object.entries(merged.kinds).sort()) {
    thresholds.kinds[kind] = upTo(Math.max(...v), 5);
    console.log(`${kind.padEnd(20)} ${String(v.length).padStart(5)}  ${median(v).toFixed(1).padStart(8)}  `
      + `${Math.max(...v).toFixed(1).padStart(9)}  ${String(thresholds.kinds[kind]).padStart(11)}`);
  }
  console.log('stage score          pairs  median pt  largest pt  threshold pt');
  for (const [key, v] of Object.entries(merged.stages).sort()) {
    thresholds.stages[key] = upTo(Math.max(...v), 1);
    console.log(`${key.padEnd(20)} ${String(v.length).padStart(5)}  ${median(v).toFixed(1).padStart(9)}  `
      + `${String(Math.max(...v)).padStart(10)}  ${String(thresholds.stages[key]).padStart(12)}`);
  }
  thresholds.overall = upTo(Math.max(...merged.overall), 1);
  console.log(`overall              ${String(merged.overall.length).padStart(5)}  ${median(merged.overall).toFixed(1).padStart(9)}  `
    + `${String(Math.max(...merged.overall)).padStart(10)}  ${String(thresholds.overall).padStart(12)}`);
  console.log(JSON.stringify(thresholds));
}

main().catch((e) => { console.error(e && e.stack || e); process.exit(1); });
