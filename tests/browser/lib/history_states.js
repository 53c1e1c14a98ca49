'use strict';
// Saved reports for the before-and-after panel: the report of a finished state (the
// "after") and earlier reports of the same kind made from it with other figures, as
// "/api/history" and "/api/history/<id>" serve them.

const S = require('./states');

/** A deep copy of `report` as an earlier run: new id and time, scores and figures set by `changes`. */
function earlierReport(report, { id, createdAt, percent, grade, scores = {}, figures = {}, spread = {} }) {
  const r = JSON.parse(JSON.stringify(report));
  Object.assign(r, { id, createdAt });
  Object.assign(r.overall, { percent, grade });
  for (const st of r.stages) {
    if (st.key in scores) st.score = scores[st.key];
    for (const m of st.metrics || []) {
      const v = figures[`${st.key}:${m.label}`];
      if (v !== undefined) m.value = v;
    }
    if (spread[st.key]) st.spread = spread[st.key];
    else delete st.spread;
  }
  return r;
}

/** A spread entry as the stages write it, with its figure's id when `key` names one (stage:label). */
function spreadOf(label, unit, rsdPercent, key) {
  const sp = { label, unit, rsdPercent, min: 0, max: 0, count: 10, unsteady: rsdPercent > 10 };
  const figure = S.FIGURE_IDS[key];
  return figure ? { ...sp, figure } : sp;
}

/**
 * A finished state of `mode` whose report carries spread on its CPU, memory and
 * network figures, was measured on the agent's full 256 MB buffer and test file,
 * and the history of this PC: that report, one run before it and one a day before
 * that.
 */
function compared(mode, extra = {}) {
  const state = S.done(mode, extra);
  const after = state.report;
  after.environment = { memoryMb: 256, diskMb: 256 };
  for (const st of after.stages) {
    if (st.key === 'cpu') st.spread = [spreadOf('All-core', 'pts', 4.2, 'cpu:All-core'), spreadOf('Single-core', 'pts', 1.1, 'cpu:Single-core')];
    if (st.key === 'memory') st.spread = [spreadOf('Sequential bandwidth', 'GB/s', 3.1, 'memory:Sequential bandwidth')];
    if (st.key === 'network') st.spread = [spreadOf('Latency', 'ms', 12.5, 'network:Latency')];
  }
  const previous = earlierReport(after, {
    id: 'r-5b21e0', createdAt: '2026-02-28T18:02:41Z', percent: 79, grade: 'B',
    scores: { cpu: 84, memory: 88, storage: 97, network: 70 },
    figures: {
      'cpu:Single-core': '2290', 'cpu:All-core': '18400', 'memory:Sequential bandwidth': '20.0',
      'memory:Random latency': '96', 'storage:Sequential read': '3410', 'storage:Random 4K read': '64000',
      'network:Download': '206', 'network:Latency': '20',
    },
    spread: {
      cpu: [spreadOf('All-core', 'pts', 2.0, 'cpu:All-core'), spreadOf('Single-core', 'pts', 0.8, 'cpu:Single-core')],
      memory: [spreadOf('Sequential bandwidth', 'GB/s', 2.0, 'memory:Sequential bandwidth')],
    },
  });
  const older = earlierReport(after, {
    id: 'r-1c9d44', createdAt: '2026-02-27T08:40:00Z', percent: 62, grade: 'C',
    scores: { cpu: 60 }, figures: { 'cpu:All-core': '9452' },
  });
  return { state, history: [after, previous, older] };
}

module.exports = { compared, earlierReport, spreadOf };
