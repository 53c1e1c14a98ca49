// Before and after: when a run has finished, its report is compared with an earlier
// saved report of the same kind from "/api/history" (the previous one unless the user
// picks another), beside a small chart of the overall score over this PC's saved
// reports. Overall and stage scores show their difference in points, the headline
// figures (found by their figure id) their change in percent. A change is coloured
// only when it is beyond noise: beyond both what the figure's own repeats spread
// within either run and what that kind of figure moved between two runs with nothing
// changed in between (below). A figure measured once in each run has no spread to
// judge by and is shown plain. When the two runs ran under different conditions
// (power source, power plan, background load, or a warning in either) nothing is
// coloured and the panel says why the comparison is not like for like. On the scan
// page, once repair actions have run on a report, "Test again to compare" starts a
// new run and compares it with that report. Every value is inserted as text.
(function () {
  "use strict";
  // The figures compared: the figure id a stage gives the metric, its name here, and
  // its kind of noise.
  var FIGURES = [
    { id: "cpu.singleCore", name: "CPU single-core", kind: "cpu" },
    { id: "cpu.allCore", name: "CPU all-core", kind: "cpu" },
    { id: "memory.bandwidth", name: "Memory bandwidth", kind: "memoryBandwidth" },
    { id: "memory.latency", name: "Memory latency", kind: "memoryLatency", lowerIsBetter: true },
    { id: "storage.sequentialRead", name: "Storage sequential read", kind: "storageSequential" },
    { id: "storage.sequentialWrite", name: "Storage sequential write", kind: "storageSequential" },
    { id: "storage.random4kRead", name: "Storage random 4K read", kind: "storageRandom" },
    { id: "storage.random4kWrite", name: "Storage random 4K write", kind: "storageRandom" },
    { id: "network.download", name: "Network download", kind: "networkThroughput" },
    { id: "network.upload", name: "Network upload", kind: "networkThroughput" },
    { id: "network.latency", name: "Network latency", kind: "networkLatency", lowerIsBetter: true },
    { id: "gpu.score", name: "GPU score", kind: "gpu" }
  ];
  // How far each kind of figure moved, in percent, between two runs on one PC with
  // nothing changed in between: the largest change between any two of repeated runs
  // that were like for like (bench/run_noise.js; how, and on which machine, in the
  // README, "Pages"). Memory and storage figures move more on a small buffer or test
  // file, so theirs were learned at both sizes: "full" at the agent's own 256 MB,
  // "small" below it (or when a report does not say). The GPU figure and network
  // latency could not be measured there (no Direct3D; a loopback site answers in
  // under a millisecond): their thresholds are stated, not learned.
  var FIGURE_NOISE = {
    full: { cpu: 200, memoryBandwidth: 50, memoryLatency: 35, storageSequential: 540, storageRandom: 1035,
      networkThroughput: 180, networkLatency: 50, gpu: 10 },
    small: { cpu: 200, memoryBandwidth: 365, memoryLatency: 100, storageSequential: 590, storageRandom: 1035,
      networkThroughput: 180, networkLatency: 50, gpu: 10 }
  };
  // The same for stage scores, in points. The stages that judge facts rather than
  // measure (inventory, Windows health, security, stability, audio) move only when
  // the facts change: their threshold is 0. Where a measuring stage scored the same in
  // every run there only because it reached 100 every time (memory at 256 MB, network
  // against the loopback site), and for display and graphics, which could not be
  // measured there, the threshold is stated: 5 and 10 points.
  var SCORE_NOISE = {
    full: { inventory: 0, windows: 0, cpu: 24, memory: 5, storage: 20, gpu: 10, network: 5, display: 10, audio: 0,
      power: 17, security: 0, stability: 0 },
    small: { inventory: 0, windows: 0, cpu: 24, memory: 20, storage: 33, gpu: 10, network: 5, display: 10, audio: 0,
      power: 17, security: 0, stability: 0 }
  };
  var SCORE_NOISE_UNKNOWN = 10;  // a stage this page does not know
  // Which size a figure's or a stage's noise depends on: the memory buffer
  // (-memory-mb) or the storage test file (-disk-mb), as the report's environment
  // names them; the others depend on neither.
  var SIZE_OF = { memoryBandwidth: "memoryMb", memoryLatency: "memoryMb", memory: "memoryMb",
    storageSequential: "diskMb", storageRandom: "diskMb", storage: "diskMb" };
  var FULL_SIZE_MB = 256;
  // The threshold table for `what` (a kind of figure or a stage key) when comparing two reports.
  function sized(tables, what, before, after) {
    var key = SIZE_OF[what];
    if (!key) return tables.full;
    var full = [before, after].every(function (r) {
      var mb = obj(obj(r).environment)[key];
      return isNum(mb) && mb >= FULL_SIZE_MB;
    });
    return full ? tables.full : tables.small;
  }
  // Background load that differs by this many points makes two runs unlike.
  var LOAD_DIFFERS = 10;

  var $ = function (id) { return document.getElementById(id); };
  var ui = {
    panel: $("comparePanel"), title: $("compareTitle"), pick: $("compareWith"), note: $("compareNote"),
    summary: $("compareSummary"), body: $("compareBody"), again: $("testAgainBtn"), start: $("startBtn"),
    trend: $("trend"), trendChart: $("trendChart"), trendText: $("trendText")
  };
  if (!ui.panel) return;
  var str = velto.str, isNum = velto.isNum, list = velto.list, obj = velto.obj, setText = velto.setText, el = velto.el;
  var when = velto.localDateTime;
  function int(v) { return typeof v === "number" && isFinite(v) ? Math.round(v) : null; }
  function number(text) {
    var t = str(text).trim();
    if (!/^-?\d+(\.\d+)?$/.test(t)) return null;
    var n = Number(t);
    return isFinite(n) ? n : null;
  }
  function signed(n, digits) {
    var t = Math.abs(n).toFixed(digits);
    if (Number(t) === 0) return (0).toFixed(digits);
    return (n > 0 ? "+" : "-") + t;
  }
  var current = null;      // the finished report on screen
  var everyReport = [];    // this PC's saved reports up to the one on screen, newest first
  var history = [];        // the earlier ones of them
  var chosenId = "";       // the report compared with
  var againFrom = "";      // set by "Test again to compare": the report the repairs were made from
  var base = "";           // that report, for the report on screen that the new run made
  var loading = 0;         // counts requests, so an answer that arrives late is dropped

  function stageOf(report, key) {
    return list(obj(report).stages).map(obj).filter(function (s) { return str(s.key) === key; })[0] || null;
  }
  function figureIn(report, id) {
    var found = null;
    list(obj(report).stages).forEach(function (st) {
      list(obj(st).metrics).forEach(function (m) {
        m = obj(m);
        if (!found && str(m.figure) === id) found = { metric: m, stage: obj(st) };
      });
    });
    return found;
  }
  function spreadIn(stage, id) {
    var s = list(obj(stage).spread).map(obj).filter(function (x) { return str(x.figure) === id; })[0];
    return s && isNum(s.rsdPercent) ? s.rsdPercent : null;
  }
  // The largest spread, in percent, of the figures measured more than once in a stage.
  function stageSpread(stage) {
    var most = null;
    list(obj(stage).spread).forEach(function (x) {
      x = obj(x);
      if (isNum(x.rsdPercent)) most = most === null ? x.rsdPercent : Math.max(most, x.rsdPercent);
    });
    return most;
  }
  function scored(stage) {
    var st = str(obj(stage).status);
    return stage && st !== "skipped" && st !== "pending" && st !== "running" ? int(stage.score) : null;
  }

  // ---- Like for like ----
  function powerWord(source) { return source === "mains" ? "mains" : source === "battery" ? "battery" : ""; }
  // Why the two runs are not like for like, in words; none when they are.
  function unlike(before, after) {
    var reasons = [];
    var cb = obj(obj(before).conditions), ca = obj(obj(after).conditions);
    var sb = obj(cb.start), sa = obj(ca.start);
    var pb = powerWord(str(sb.powerSource)), pa = powerWord(str(sa.powerSource));
    if (pb && pa && pb !== pa) reasons.push("the power source differs (" + pb + ", then " + pa + ")");
    var planB = str(sb.powerPlan), planA = str(sa.powerPlan);
    if (planB && planA && planB !== planA) reasons.push("the power plan differs (" + planB + ", then " + planA + ")");
    if (isNum(sb.backgroundLoadPercent) && isNum(sa.backgroundLoadPercent) &&
        Math.abs(sa.backgroundLoadPercent - sb.backgroundLoadPercent) >= LOAD_DIFFERS) {
      reasons.push("the background load differs (" + sb.backgroundLoadPercent.toFixed(0) + "%, then " +
        sa.backgroundLoadPercent.toFixed(0) + "%)");
    }
    list(cb.flags).forEach(function (f) { reasons.push("a warning in the earlier run: " + str(obj(f).title)); });
    list(ca.flags).forEach(function (f) { reasons.push("a warning in this run: " + str(obj(f).title)); });
    return reasons;
  }

  // ---- Rows ----
  // A row: its key, name, the two values, the change and how it reads against noise.
  function row(r) {
    var li = el("li");
    li.setAttribute("data-key", r.key);
    li.appendChild(el("span", "cmp-label", r.name));
    li.appendChild(el("span", "cmp-vals", r.vals));
    var d = el("span", "cmp-delta " + r.cls, r.delta);
    if (r.small) d.appendChild(el("small", null, r.small));
    li.appendChild(d);
    return li;
  }
  // How a change of `size` reads against a noise threshold of `noise` (in `unit`).
  function judged(r, size, noise, good, unit, like) {
    if (!like) { r.cls = "plain"; r.small = "not like for like"; return r; }
    if (noise === null) { r.cls = "plain"; r.small = "no spread measured"; return r; }
    var band = " (± " + noise + unit + ")";
    if (size <= noise) { r.cls = "noise"; r.small = "within noise" + band; r.verdict = "within"; return r; }
    r.cls = good ? "better" : "worse";
    r.small = "beyond noise" + band;
    r.verdict = "beyond";
    return r;
  }
  function scoreRow(key, name, before, after, outOf, noise, like) {
    var r = { key: key, name: name, vals: (before == null ? "—" : String(before)) + " → " + (after == null ? "—" : String(after)) + outOf };
    if (before == null || after == null) { r.delta = "—"; r.cls = "same"; return r; }
    var diff = after - before;
    r.delta = signed(diff, 0);
    if (diff === 0) { r.cls = "same"; return r; }
    r.change = r.delta;
    return judged(r, Math.abs(diff), noise, diff > 0, "", like);
  }
  // A stage score's noise in points: the larger of the stated threshold and what the
  // spread of the stage's repeated figures would move its score by.
  function stageNoise(key, before, after, sb, sa, reports) {
    var table = sized(SCORE_NOISE, key, reports[0], reports[1]);
    var stated = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : SCORE_NOISE_UNKNOWN;
    var spreads = [stageSpread(before), stageSpread(after)].filter(function (x) { return x !== null; });
    if (!spreads.length) return stated;
    return Math.max(stated, Math.ceil(Math.max(sb, sa) * Math.max.apply(null, spreads) / 100));
  }
  function figureRow(f, before, after, like) {
    var fb = figureIn(before, f.id), fa = figureIn(after, f.id);
    if (!fb || !fa) return null;
    var vb = number(fb.metric.value), va = number(fa.metric.value);
    if (vb == null || va == null) return null;
    var unit = str(fa.metric.unit);
    var r = { key: "figure:" + f.id, name: f.name,
      vals: str(fb.metric.value).trim() + " → " + str(fa.metric.value).trim() + (unit ? " " + unit : "") };
    if (vb === 0) { r.delta = "—"; r.cls = "same"; return r; }
    var change = (va - vb) / Math.abs(vb) * 100;
    r.delta = (va > vb ? "▲ " : va < vb ? "▼ " : "") + signed(change, 1) + " %";
    if (va === vb) { r.cls = "same"; return r; }
    r.change = signed(change, 1) + " %";
    var spreads = [spreadIn(fb.stage, f.id), spreadIn(fa.stage, f.id)].filter(function (x) { return x !== null; });
    var noise = spreads.length ? Math.max(sized(FIGURE_NOISE, f.kind, before, after)[f.kind], Math.ceil(Math.max.apply(null, spreads))) : null;
    return judged(r, Math.abs(change), noise, f.lowerIsBetter ? va < vb : va > vb, " %", like);
  }

  function namesOf(rows, verdict) {
    return rows.filter(function (r) { return r.verdict === verdict; })
      .map(function (r) { return verdict === "beyond" ? r.name + " " + r.change : r.name; });
  }
  function sayWhatChanged(rows, reasons) {
    ui.summary.hidden = false;
    if (reasons.length) {
      ui.summary.className = "cmp-summary unlike";
      setText(ui.summary, "Not like for like: " + reasons.join("; ") +
        ". The changes are not coloured: run again under the same conditions to compare.");
      return;
    }
    ui.summary.className = "cmp-summary";
    var beyond = namesOf(rows, "beyond"), within = namesOf(rows, "within");
    var plain = rows.filter(function (r) { return r.small === "no spread measured"; }).map(function (r) { return r.name; });
    var parts = [beyond.length ? "Beyond noise: " + beyond.join(", ") + "." : "No change is beyond noise."];
    if (within.length) parts.push("Within noise: " + within.join(", ") + ".");
    if (plain.length) parts.push("Measured once per run, so not judged: " + plain.join(", ") + ".");
    setText(ui.summary, parts.join(" "));
  }

  function renderComparison(before) {
    var after = current;
    var reasons = unlike(before, after);
    var like = reasons.length === 0;
    ui.body.textContent = "";
    var rows = [];
    // Overall: the stages' noise weighted as the overall score weighs them, over the
    // stages scored in both runs; a stage scored in only one makes the two overall
    // scores unlike.
    var w = 0, wNoise = 0, sameStages = true;
    var stageRows = [];
    list(after.stages).map(obj).forEach(function (st) {
      var key = str(st.key), prev = stageOf(before, key);
      if (!prev) return;
      var sb = scored(prev), sa = scored(st);
      var weight = Math.max(0, Number(st.weight) || 0);
      var noise = sb != null && sa != null ? stageNoise(key, prev, st, sb, sa, [before, after]) : null;
      if (sb != null && sa != null) { w += weight; wNoise += weight * noise; } else if ((sb == null) !== (sa == null) && weight) sameStages = false;
      stageRows.push(scoreRow("stage:" + key, str(st.label), sb, sa, "", noise, like));
    });
    var overall = scoreRow("overall", "Overall", int(obj(before.overall).percent), int(obj(after.overall).percent), " / 100",
      w ? Math.ceil(wNoise / w) : SCORE_NOISE_UNKNOWN, like && sameStages);
    if (like && !sameStages && overall.small) overall.small = "other stages measured";
    rows.push(overall);
    rows = rows.concat(stageRows);
    var scores = el("ul", "cmp-list");
    rows.forEach(function (r) { scores.appendChild(row(r)); });
    var figures = el("ul", "cmp-list");
    FIGURES.forEach(function (f) {
      var r = figureRow(f, before, after, like);
      if (!r) return;
      rows.push(r);
      figures.appendChild(row(r));
    });
    sayWhatChanged(rows, reasons);
    ui.body.appendChild(el("p", "cmp-group", "OVERALL AND STAGES"));
    ui.body.appendChild(scores);
    if (figures.childNodes.length) {
      ui.body.appendChild(el("p", "cmp-group", "HEADLINE FIGURES"));
      ui.body.appendChild(figures);
    }
  }

  // ---- The trend of the overall score ----
  function svg(tag, attrs) {
    var n = document.createElementNS(velto.SVG_NS, tag);
    Object.keys(attrs).forEach(function (k) { n.setAttribute(k, String(attrs[k])); });
    return n;
  }
  function drawTrend(entries) {
    var points = entries.slice().reverse().filter(function (e) { return int(e.percent) !== null; });
    ui.trend.hidden = points.length < 2;
    ui.trendChart.textContent = "";
    if (points.length < 2) return;
    var W = 320, H = 96, left = 26, right = 8, top = 8, bottom = 10;
    var x = function (i) { return left + (W - left - right) * i / (points.length - 1); };
    var y = function (p) { return top + (H - top - bottom) * (1 - p / 100); };
    [0, 60, 100].forEach(function (p) {
      ui.trendChart.appendChild(svg("line", { x1: left, x2: W - right, y1: y(p), y2: y(p), class: p === 60 ? "pass-line" : "grid-line" }));
      var label = svg("text", { x: left - 6, y: y(p) + 3, "text-anchor": "end", class: "axis" });
      label.textContent = String(p);
      ui.trendChart.appendChild(label);
    });
    ui.trendChart.appendChild(svg("polyline", {
      points: points.map(function (e, i) { return x(i).toFixed(1) + "," + y(int(e.percent)).toFixed(1); }).join(" "),
      class: "trend-line"
    }));
    points.forEach(function (e, i) {
      ui.trendChart.appendChild(svg("circle", { cx: x(i).toFixed(1), cy: y(int(e.percent)).toFixed(1), r: i === points.length - 1 ? 4 : 2.5,
        class: i === points.length - 1 ? "trend-now" : "trend-dot" }));
    });
    var scores = points.map(function (e) { return int(e.percent); });
    setText(ui.trendText, points.length + " saved reports from " + when(points[0].createdAt) + " to " +
      when(points[points.length - 1].createdAt) + ": lowest " + Math.min.apply(null, scores) + ", highest " +
      Math.max.apply(null, scores) + ", this run " + scores[scores.length - 1] + ". The dashed line is the pass mark, 60.");
  }

  // ---- Which report to compare with ----
  function upToCurrent(entries) {
    // Reports begun up to this one; any newer are left out.
    var at = str(current.createdAt);
    return list(entries).map(obj).filter(function (e) { return str(e.id) && str(e.createdAt) <= at; });
  }
  function fillPick() {
    ui.pick.textContent = "";
    history.forEach(function (e) {
      var o = el("option", null, when(e.createdAt) + " · " + str(e.percent) + "/100 · " + str(e.grade));
      o.value = str(e.id);
      ui.pick.appendChild(o);
    });
    ui.pick.value = chosenId;
    ui.pick.disabled = history.length < 2;
  }
  function compareWith(id) {
    chosenId = id;
    var ticket = ++loading;
    var repaired = base && id === base;
    setText(ui.title, repaired ? "Before and after repairs" : "Compared with an earlier run");
    setText(ui.note, "Reading the saved report…");
    velto.getJSON("/api/history/" + encodeURIComponent(id)).then(function (before) {
      if (ticket !== loading) return;
      before = obj(before);
      setText(ui.note, (repaired ? "Before the repairs: the report of " : "Against the report of ") + when(before.createdAt) + ".");
      renderComparison(before);
    }).catch(function (e) {
      if (ticket !== loading) return;
      ui.body.textContent = "";
      ui.summary.hidden = true;
      setText(ui.note, "The earlier report could not be read: " + str(e && e.message));
    });
  }
  function loadHistory() {
    var ticket = ++loading;
    setText(ui.title, "Compared with an earlier run");
    setText(ui.note, "Looking for earlier reports on this PC…");
    ui.body.textContent = "";
    ui.summary.hidden = true;
    fetch("/api/history", { cache: "no-store" }).then(function (r) {
      if (!r.ok) throw new Error("HTTP " + r.status);
      return r.json();
    }).then(function (entries) {
      if (ticket !== loading) return;
      everyReport = upToCurrent(entries);
      history = everyReport.filter(function (e) { return str(e.id) !== str(current.id); });
      drawTrend(everyReport);
      var ids = history.map(function (e) { return str(e.id); });
      chosenId = base && ids.indexOf(base) >= 0 ? base : ids[0] || "";
      fillPick();
      ui.pick.parentNode.hidden = !history.length;
      if (!chosenId) {
        setText(ui.note, "No earlier report of this kind on this PC yet. The next run will be compared with this one.");
        return;
      }
      compareWith(chosenId);
    }).catch(function () {
      if (ticket !== loading) return;
      setText(ui.note, "The earlier reports on this PC could not be listed.");
    });
  }
  function onState(s) {
    s = obj(s);
    var report = str(s.status) === "done" && s.report && typeof s.report === "object" ? s.report : null;
    ui.panel.hidden = !report;
    if (!report) {
      current = null;
      if (ui.again) ui.again.hidden = true;
      return;
    }
    if (!current || str(current.id) !== str(report.id)) {
      current = report;
      base = str(report.id) !== againFrom ? againFrom : "";
      if (base) againFrom = "";
      loadHistory();
    }
    // Repairs that ran since this report was made: a new run shows what they changed.
    if (ui.again) ui.again.hidden = list(s.repairsSinceReport).length === 0;
  }
  ui.pick.addEventListener("change", function () { compareWith(ui.pick.value); });
  if (ui.again) {
    ui.again.addEventListener("click", function () {
      if (!current) return;
      againFrom = str(current.id);
      // The page's own start: the same request, note, focus and frame-timing reset.
      // The focus goes through the start button, which hands it to the run's progress.
      if (ui.start) ui.start.focus();
      ui.again.hidden = true;
      if (ui.start) ui.start.click();
    });
  }
  document.addEventListener("velto:state", function (ev) { onState(ev.detail); });
})();
