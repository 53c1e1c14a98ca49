'use strict';
// Crafted agent states for page tests: the stage lists of both modes and builders for
// idle, running and finished snapshots with plausible metrics, log rows and samples.

const SCAN_STAGES = [
  ['inventory', 'System inventory', 'CPU, motherboard, BIOS, RAM modules, GPUs, disks, monitors, adapters, battery', '\u25A4', 5],
  ['windows', 'Windows health', 'Services, startup entries, driver errors, installed software and update state', '\u25A9', 8],
  ['cpu', 'Processor', 'Single-core and all-core throughput, then a sustained load to expose throttling', '\u25A6', 18],
  ['memory', 'Memory', 'Allocate, write, read and verify a large buffer; measure bandwidth and random latency', '\u25A5', 14],
  ['storage', 'Storage', 'Sequential and random read/write on a temporary file; SMART/reliability counters', '\u25A3', 20],
  ['gpu', 'Graphics', 'Native Direct3D 11 adapter, driver and VRAM; 1024\u00D71024 raster workload plus compute workload with GPU completion timing', '\u25C8', 12],
  ['network', 'Network', 'Adapter link, gateway latency, DNS and real download/upload throughput', '\u21C5', 10],
  ['display', 'Display', 'Resolution, refresh and colour depth; full-screen patterns with measured frame pacing', '\u25AD', 5],
  ['audio', 'Audio', 'Output devices; left/right channel tone check', '\u266A', 3],
  ['power', 'Power & thermal', 'Battery design/full charge, AC state, temperatures and stress retention', '\u26A1', 5],
  ['security', 'Security & OS', 'Secure Boot, TPM, Defender, firewall, encryption, pending reboot and updates', '\u26E8', 4],
  ['stability', 'Stability', 'WHEA, disk, bugcheck and critical system events from the last seven days', '\u271A', 4],
];

const BENCH_STAGES = [
  ['inventory', 'Hardware inventory', 'Processor, motherboard, BIOS, memory modules, GPUs, disks and monitors', '\u25A4', 5],
  ['cpu', 'Processor', 'Single-core, all-core and a sustained 10-second load to expose throttling', '\u25A6', 25],
  ['memory', 'Memory', 'Sequential bandwidth and random-access latency on a large buffer', '\u25A5', 15],
  ['storage', 'Storage', 'Sequential and random 4K read/write on a temporary file, plus SMART counters', '\u25A3', 20],
  ['gpu', 'Graphics', 'Native Direct3D 11 raster and compute workloads with GPU completion timing', '\u25C8', 20],
  ['network', 'Network', 'Download, upload and latency measured against benchmark.velto.example', '\u21C5', 5],
  ['display', 'Display', 'Resolution, refresh rate and colour depth, with browser frame pacing', '\u25AD', 5],
  ['power', 'Thermals & power', 'Battery/AC state, temperatures and CPU stress retention', '\u26A1', 5],
];

function stagesOf(mode) {
  return (mode === 'benchmark' ? BENCH_STAGES : SCAN_STAGES).map(([key, label, description, icon, weight]) => ({
    key, label, description, icon, weight,
    status: 'pending', progress: 0, score: 0, summary: '', metrics: null, findings: null,
  }));
}

// Finished results per stage key: [status, score, summary, metrics, findings].
const RESULTS = {
  inventory: ['done', 100, 'AMD Ryzen 7 7840HS · 32 GB · 2 disks', [
    ['Processor', 'AMD Ryzen 7 7840HS w/ Radeon 780M Graphics'], ['Cores', '8 / 16'], ['Memory', '32', 'GB'],
    ['Board', 'LENOVO LNVNB161216'], ['BIOS', 'N3CN31WW'], ['Disks', '2'],
  ]],
  windows: ['warn', 72, '2 stopped automatic services · 1 driver error', [
    ['Services stopped', '2'], ['Driver errors', '1'], ['Startup entries', '14'], ['Last update', '12', 'days'],
  ], [['warn', 'Automatic services are stopped', 'Windows Update Medic and Print Spooler are set to start automatically but are not running.', 'Start the services or set them to manual.']]],
  cpu: ['done', 91, '8 cores · 4.87 GHz boost · 98% retention', [
    ['Single-core', '2412', 'pts'], ['All-core', '18904', 'pts'], ['Retention', '98', '%'], ['Max temp', '84°C'],
    ['Clock', '4.87', 'GHz'], ['Threads', '16'], ['Throttled', 'No'],
  ]],
  memory: ['done', 88, '31.2 GB/s · 84 ns latency', [
    ['Sequential bandwidth', '31.2', 'GB/s'], ['Random latency', '84', 'ns'], ['Verified', '256', 'MB'], ['Errors', '0'],
  ]],
  storage: ['done', 94, 'NVMe · 3,410 MB/s read · healthy', [
    ['Sequential read', '3410', 'MB/s'], ['Sequential write', '2870', 'MB/s'], ['Random 4K read', '61200', 'IOPS'],
    ['Random 4K write', '48800', 'IOPS'], ['SMART', 'Healthy'], ['Wear', '3', '%'], ['Temperature', '41°C'],
  ]],
  gpu: ['done', 83, 'Radeon 780M · 1024×1024 raster 412 fps', [
    ['Adapter', 'AMD Radeon 780M Graphics'], ['Raster', '412', 'fps'], ['Compute', '1.84', 'TFLOPS'], ['VRAM', '512', 'MB'],
  ]],
  network: ['done', 79, 'Wi-Fi 6 · 412 Mbps down · 18 ms', [
    ['Download', '412', 'Mbps'], ['Upload', '96', 'Mbps'], ['Latency', '18', 'ms'], ['Link', '1201', 'Mbps'], ['DNS', '12', 'ms'],
  ]],
  display: ['done', 80, '2560x1600 · 60 Hz measured · 60.0 fps', [
    ['Mode', '2560x1600'], ['Refresh', '60 Hz'], ['Colour depth', '32-bit'], ['Monitor', 'Built-in display'],
    ['Frame rate', '60.0', 'fps'], ['Jitter', '0.42', 'ms'],
  ]],
  audio: ['done', 100, 'Audio: both', [['Result', 'both'], ['Devices', '2'], ['Output', 'Speakers (Realtek(R) Audio)']]],
  power: ['done', 86, 'AC power · battery 91% of design', [
    ['Power', 'AC'], ['Battery health', '91', '%'], ['Max CPU temp', '84°C'], ['Retention', '98', '%'],
  ]],
  security: ['warn', 70, 'Secure Boot on · TPM 2.0 · BitLocker off', [
    ['Secure Boot', 'On'], ['TPM', '2.0'], ['Defender', 'On'], ['Firewall', 'On'], ['BitLocker', 'Off'],
  ], [['info', 'Drive encryption is off', 'BitLocker is not enabled on the system drive.', 'Turn on device encryption in Settings.']]],
  stability: ['done', 95, 'No critical events in seven days', [['WHEA', '0'], ['Bugchecks', '0'], ['Disk errors', '0']]],
};

// The figure ids the agent gives its headline figures (agent/core/records.h), by
// stage key and metric label, as the before-and-after panel finds them.
const FIGURE_IDS = {
  'cpu:Single-core': 'cpu.singleCore', 'cpu:All-core': 'cpu.allCore',
  'memory:Sequential bandwidth': 'memory.bandwidth', 'memory:Random latency': 'memory.latency',
  'storage:Sequential read': 'storage.sequentialRead', 'storage:Sequential write': 'storage.sequentialWrite',
  'storage:Random 4K read': 'storage.random4kRead', 'storage:Random 4K write': 'storage.random4kWrite',
  'network:Download': 'network.download', 'network:Upload': 'network.upload', 'network:Latency': 'network.latency',
};

function finishStage(st, startedAt) {
  const r = RESULTS[st.key];
  const [status, score, summary, metrics, findings] = r;
  return {
    ...st, status, score, summary, progress: 100,
    metrics: metrics.map(([label, value, unit]) => {
      const m = unit ? { label, value, unit } : { label, value };
      const figure = FIGURE_IDS[`${st.key}:${label}`];
      return figure ? { ...m, figure } : m;
    }),
    findings: (findings || []).map(([severity, title, detail, fix]) => ({ severity, title, detail, fix })),
    startedAt, finishedAt: startedAt, durationMs: 4210,
  };
}

// Samples as the stages record them: each stage fills what it measures and leaves
// the rest without a value (null), which the chart draws as a gap.
function samples(n) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const t = i * 1.5;
    const phase = i < n * 0.45 ? 'cpu' : i < n * 0.75 ? 'storage' : 'network';
    out.push({
      t,
      cpu: phase === 'cpu' ? 70 + 28 * Math.abs(Math.sin(i / 3)) : null,
      temp: phase === 'cpu' ? 52 + Math.min(32, i * 0.9) : null,
      disk: phase === 'storage' ? 1800 + 1500 * Math.abs(Math.sin(i / 2)) : null,
      net: phase === 'network' ? 250 + 160 * Math.abs(Math.cos(i / 2)) : null,
      gpu: 0,
      label: phase,
    });
  }
  return out;
}

function logRows(n, mode) {
  const msgs = mode === 'benchmark'
    ? ['Benchmark started', 'Reading hardware inventory', 'Single-core throughput', 'All-core throughput', 'Sustained load: 10 s', 'Memory bandwidth', 'Sequential read', 'Random 4K write']
    : ['Windows test started', 'Reading system inventory', 'Checking services and drivers', 'Single-core throughput', 'Sustained load to expose throttling', 'Verifying memory buffer', 'SMART and reliability counters', 'Random read/write'];
  const rows = [];
  for (let i = 0; i < n; i++) {
    const s = 15 + i * 3;
    const at = `09:${String(14 + Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
    rows.push({ at, level: i === 0 ? 'run' : i % 7 === 6 ? 'ok' : 'run', message: msgs[i % msgs.length] });
  }
  return rows;
}

// The site a default build talks to in each mode (its -site and -benchmark-site).
const SITES = { scan: 'https://repair.velto.example', benchmark: 'https://benchmark.velto.example' };

function base(mode) {
  return {
    status: 'idle', stage: '', current: '', percent: 0, elapsedMs: 0,
    stages: stagesOf(mode), log: null, samples: null, platform: 'Windows amd64', admin: true,
    site: SITES[mode === 'benchmark' ? 'benchmark' : 'scan'],
  };
}

/** The state of an agent that has not run yet. */
function idle(mode) { return base(mode); }

/**
 * A run part-way through: stages before `atKey` finished, `atKey` running.
 * In scan mode the run order differs from the card order; this keeps card order.
 */
function running(mode, atKey, progress = 46) {
  const s = base(mode);
  const order = s.stages.map((x) => x.key);
  const at = order.indexOf(atKey);
  s.status = 'running';
  s.stage = atKey;
  s.startedAt = '2026-03-01T10:14:15+01:00';
  s.elapsedMs = 83400;
  s.stages = s.stages.map((st, i) => {
    if (i < at) return finishStage(st, '2026-03-01T09:14:20Z');
    if (i === at) return { ...st, status: 'running', progress, startedAt: '2026-03-01T09:15:31Z' };
    return st;
  });
  const cur = s.stages[at];
  s.current = mode === 'benchmark' ? `${cur.label}: measuring` : `${cur.label}: checking`;
  const w = s.stages.reduce((a, x) => a + x.weight, 0);
  const p = s.stages.reduce((a, x) => a + x.weight * x.progress / 100, 0);
  s.percent = Math.trunc(p / w * 100);
  s.log = logRows(24, mode);
  s.samples = samples(60);
  return s;
}

/** A finished run with its report; `extra` overrides state fields. */
function done(mode, extra = {}) {
  const s = base(mode);
  s.status = 'done';
  s.stage = mode === 'benchmark' ? 'power' : 'audio';
  s.current = '';
  s.percent = 100;
  s.startedAt = '2026-03-01T10:14:15+01:00';
  s.finishedAt = '2026-03-01T09:16:52Z';
  s.elapsedMs = 157000;
  s.stages = s.stages.map((st) => finishStage(st, '2026-03-01T09:14:20Z'));
  s.log = logRows(40, mode);
  s.log.push({ at: '09:16:52', level: 'ok', message: mode === 'benchmark' ? 'Benchmark complete' : 'Windows test complete' });
  s.samples = samples(90);
  const findings = s.stages.flatMap((st) => st.findings);
  s.report = {
    version: 1, kind: mode, id: 'r-7f3a9c', createdAt: '2026-03-01T09:14:15Z', durationMs: 157000,
    platform: 'Windows amd64', hostname: 'DESKTOP-7Q2K9LM', os: 'Microsoft Windows 11 Pro', admin: true,
    overall: { percent: 87, grade: 'A', verdict: mode === 'benchmark' ? 'Fast, balanced machine with healthy thermals.' : 'Healthy PC with a few things to tidy up.', pass: true },
    stages: s.stages, system: {}, findings: mode === 'benchmark' ? [] : findings, samples: s.samples, environment: {}, evidence: {},
  };
  s.reportPath = 'C:\\Users\\Ana\\AppData\\Roaming\\VeltoPC\\pc-repair-r-7f3a9c.json';
  return Object.assign(s, extra);
}

module.exports = { stagesOf, idle, running, done, samples, logRows, SITES, FIGURE_IDS };
