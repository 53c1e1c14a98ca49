// Before and after: when a run has finished, its report is compared with an earlier
// saved report of the same kind from "/api/history" (the previous one unless the user
// picks another). Overall and stage scores show their difference in points; the
// headline figures their change in percent, an arrow, and "within noise" when the
// change is smaller than the larger spread either report measured for that figure.
// On the scan page, once repair actions have run on a report, "Test again to compare"
// starts a new run and compares it with that report. Every value is inserted as text.
(function () {
  "use strict";

  // The figures compared, by stage key and the metric label on that stage's card.
  var FIGURES = [
    { stage: "cpu", label: "Single-core", name: "CPU single-core" },
    { stage: "cpu", label: "All-core", name: "CPU all-core" },
    { stage: "memory", label: "Sequential bandwidth", name: "Memory bandwidth" },
    { stage: "memory", label: "Random latency", name: "Memory latency", lowerIsBetter: true },
    { stage: "storage", label: "Sequential read", name: "Storage sequential read" },
    { stage: "storage", label: "Sequential write", name: "Storage sequential write" },
    { stage: "storage", label: "Random 4K read", name: "Storage random 4K read" },
    { stage: "storage", label: "Random 4K write", name: "Storage random 4K write" },
    { stage: "network", label: "Download", name: "Network download" },
    { stage: "network", label: "Upload", name: "Network upload" },
    { stage: "network", label: "Latency", name: "Network latency", lowerIsBetter: true },
    { stage: "gpu", label: "Native GPU score", name: "GPU score" }
  ];
  var RUN_END = /^(Test|Benchmark) complete: /;
  var REPAIR_DONE = "Action finished: ";

  var $ = function (id) { return document.getElementById(id); };
  var ui = {
    panel: $("comparePanel"), title: $("compareTitle"), pick: $("compareWith"), note: $("compareNote"),
    body: $("compareBody"), again: $("testAgainBtn"), start: $("startBtn")
  };
  if (!ui.panel) return;

  var str = velto.str, list = velto.list, obj = velto.obj, setText = velto.setText, el = velto.el;
  var when = velto.localDateTime;
  function int(v) { return typeof v === "number" && isFinite(v) ? Math.round(v) : null; }
  function figure(text) {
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
  var history = [];        // earlier reports of the same kind, newest first
  var chosenId = "";       // the report compared with
  var againFrom = "";      // set by "Test again to compare": the report the repairs were made from
  var base = "";           // that report, for the report on screen that the new run made
  var loading = 0;         // counts requests, so an answer that arrives late is dropped

  function stageOf(report, key) {
    return list(obj(report).stages).map(obj).filter(function (s) { return str(s.key) === key; })[0] || null;
  }
  function metricOf(stage, label) {
    return list(obj(stage).metrics).map(obj).filter(function (m) { return str(m.label) === label; })[0] || null;
  }
  function spreadOf(stage, label) {
    var s = list(obj(stage).spread).map(obj).filter(function (x) { return str(x.label) === label; })[0];
    return s && typeof s.rsdPercent === "number" && isFinite(s.rsdPercent) ? s.rsdPercent : null;
  }
  function scored(stage) {
    var st = str(obj(stage).status);
    return stage && st !== "skipped" && st !== "pending" && st !== "running" ? int(stage.score) : null;
  }

  function row(key, label, vals, delta, cls, small) {
    var li = el("li");
    li.setAttribute("data-key", key);
    li.appendChild(el("span", "cmp-label", label));
    li.appendChild(el("span", "cmp-vals", vals));
    var d = el("span", "cmp-delta " + cls, delta);
    if (small) d.appendChild(el("small", null, small));
    li.appendChild(d);
    return li;
  }
  function pointsRow(key, label, before, after, outOf) {
    var vals = (before == null ? "—" : String(before)) + " → " + (after == null ? "—" : String(after)) + outOf;
    if (before == null || after == null) return row(key, label, vals, "—", "same");
    var diff = after - before;
    return row(key, label, vals, signed(diff, 0), diff > 0 ? "better" : diff < 0 ? "worse" : "same");
  }
  function figureRow(f, before, after) {
    var mb = metricOf(stageOf(before, f.stage), f.label), ma = metricOf(stageOf(after, f.stage), f.label);
    if (!mb || !ma) return null;
    var vb = figure(mb.value), va = figure(ma.value);
    if (vb == null || va == null) return null;
    var unit = str(ma.unit);
    var vals = str(mb.value).trim() + " → " + str(ma.value).trim() + (unit ? " " + unit : "");
    var key = "figure:" + f.stage + ":" + f.label;
    if (vb === 0) return row(key, f.name, vals, "—", "same");
    var change = (va - vb) / Math.abs(vb) * 100;
    var arrow = va > vb ? "▲ " : va < vb ? "▼ " : "";
    var noises = [spreadOf(stageOf(before, f.stage), f.label), spreadOf(stageOf(after, f.stage), f.label)]
      .filter(function (x) { return x != null; });
    var noise = noises.length ? Math.max.apply(null, noises) : null;
    var within = noise != null && Math.abs(change) < noise;
    var good = f.lowerIsBetter ? va < vb : va > vb;
    var cls = within ? "noise" : va === vb ? "same" : good ? "better" : "worse";
    return row(key, f.name, vals, arrow + signed(change, 1) + " %", cls, within ? "within noise" : null);
  }

  function renderComparison(before) {
    var after = current;
    ui.body.textContent = "";
    var scores = el("ul", "cmp-list");
    scores.appendChild(pointsRow("overall", "Overall", int(obj(before.overall).percent), int(obj(after.overall).percent), " / 100"));
    list(after.stages).map(obj).forEach(function (st) {
      var prev = stageOf(before, str(st.key));
      if (!prev) return;
      scores.appendChild(pointsRow("stage:" + str(st.key), str(st.label), scored(prev), scored(st), ""));
    });
    var figures = el("ul", "cmp-list");
    FIGURES.forEach(function (f) {
      var r = figureRow(f, before, after);
      if (r) figures.appendChild(r);
    });
    ui.body.appendChild(el("p", "cmp-group", "OVERALL AND STAGES"));
    ui.body.appendChild(scores);
    if (figures.childNodes.length) {
      ui.body.appendChild(el("p", "cmp-group", "HEADLINE FIGURES"));
      ui.body.appendChild(figures);
    }
  }

  function earlier(entries) {
    // Reports begun before this one; this one itself and any newer are left out.
    var at = str(current.createdAt), id = str(current.id);
    return list(entries).map(obj).filter(function (e) {
      return str(e.id) && str(e.id) !== id && str(e.createdAt) <= at;
    });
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
    fetch("/api/history/" + encodeURIComponent(id)).then(function (r) {
      if (!r.ok) return velto.responseError(r).then(function (e) { throw e; });
      return r.json();
    }).then(function (before) {
      if (ticket !== loading) return;
      before = obj(before);
      setText(ui.note, (repaired ? "Before the repairs: the report of " : "Against the report of ") + when(before.createdAt) + ".");
      renderComparison(before);
    }).catch(function (e) {
      if (ticket !== loading) return;
      ui.body.textContent = "";
      setText(ui.note, "The earlier report could not be read: " + str(e && e.message));
    });
  }

  function loadHistory() {
    var ticket = ++loading;
    setText(ui.title, "Compared with an earlier run");
    setText(ui.note, "Looking for earlier reports on this PC…");
    ui.body.textContent = "";
    fetch("/api/history").then(function (r) {
      if (!r.ok) throw new Error("HTTP " + r.status);
      return r.json();
    }).then(function (entries) {
      if (ticket !== loading) return;
      history = earlier(entries);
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

  /** Whether a repair action finished after the run of the report on screen. */
  function repairsRan(log) {
    var end = -1;
    log.forEach(function (e, i) {
      e = obj(e);
      if (str(e.level) === "ok" && RUN_END.test(str(e.message))) end = i;
    });
    if (end < 0) return false;
    return log.slice(end + 1).some(function (e) {
      e = obj(e);
      return str(e.level) === "repair" && str(e.message).indexOf(REPAIR_DONE) === 0;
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
    if (ui.again) ui.again.hidden = !repairsRan(list(s.log));
  }

  ui.pick.addEventListener("change", function () { compareWith(ui.pick.value); });
  if (ui.again) {
    ui.again.addEventListener("click", function () {
      if (!current) return;
      againFrom = str(current.id);
      ui.again.hidden = true;
      // The page's own start: the same request, note and frame-timing reset.
      if (ui.start) ui.start.click();
    });
  }
  document.addEventListener("velto:state", function (ev) { onState(ev.detail); });
})();
