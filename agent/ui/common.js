// What the scan page and the benchmark page share: the value helpers, the local API
// calls both make, and the parts both draw the same way (the site link, the progress
// ring, the stage cards with the spread of repeated figures, the log, the telemetry
// chart, the verdict beside the ring, the frame timing for the display stage and the
// event stream that brings the agent's state, with the notice when the agent has
// gone). What a page draws its own way (labels, colours, sizes) it passes in. Values
// only ever reach the document as text nodes or as checked attribute values, never
// as markup, so no text from the agent can add elements or run script.
//
// The page shares the processor with the benchmark it shows, so every part redraws
// only what a new state changed: a card whose stage is as it was is left alone, the
// log appends its new rows, the chart is drawn when the samples change. While a run
// measures, the page sets the class "measuring" on the body, which turns transitions
// and animations off.
var velto = (function () {
  "use strict";

  // ---- Value helpers: everything the agent sends is treated as untrusted data. ----
  function str(v) { return v == null ? "" : String(v); }
  function num(v) { var n = typeof v === "number" ? v : Number(v); return isFinite(n) ? n : 0; }
  function isNum(v) { return typeof v === "number" && isFinite(v); }
  function list(v) { return Array.isArray(v) ? v : []; }
  function obj(v) { return v && typeof v === "object" && !Array.isArray(v) ? v : {}; }
  function lookup(table, key, fallback) { return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : fallback; }
  function clamp(v, lo, hi) { return Math.min(hi, Math.max(lo, v)); }
  function setText(node, text) { if (node.textContent !== text) node.textContent = text; }
  function el(tag, cls, text) {
    var n = document.createElement(tag);
    if (cls) n.className = cls;
    if (text != null) n.textContent = text;
    return n;
  }
  // Only web addresses become links; anything else (javascript:, data: ...) stays plain text.
  function safeUrl(u) {
    try {
      var p = new URL(str(u), location.href);
      return p.protocol === "https:" || p.protocol === "http:" ? p.href : "";
    } catch (e) { return ""; }
  }
  function link(url, text) {
    var safe = safeUrl(url);
    if (!safe) return document.createTextNode(text);
    var a = el("a", null, text);
    a.href = safe;
    a.target = "_blank";
    a.rel = "noopener noreferrer";
    return a;
  }
  function fillLine(node, parts) {
    node.textContent = "";
    parts.forEach(function (p) { node.appendChild(typeof p === "string" ? document.createTextNode(p) : p); });
  }
  function fmtDuration(ms) {
    var n = num(ms);
    if (n <= 0) return "0:00";
    var s = Math.floor(n / 1000);
    var sec = s % 60;
    return Math.floor(s / 60) + ":" + (sec < 10 ? "0" : "") + sec;
  }
  function setDot(dot, cls) {
    var name = "dot" + (cls ? " " + cls : "");
    if (dot.className !== name) dot.className = name;
  }
  function setHidden(node, hidden) { if (node.hidden !== hidden) node.hidden = hidden; }
  // A cheap identity of a value the page last drew from, to skip drawing it again.
  function keyOf(v) { try { return JSON.stringify(v); } catch (e) { return String(Math.random()); } }
  var DATE_AND_TIME = { dateStyle: "medium", timeStyle: "short" };
  // A date text from the agent (RFC 3339) as a local date and time; the text itself
  // when it is no date.
  function localDateTime(text) {
    var d = new Date(str(text));
    return isNaN(d.getTime()) ? str(text) : d.toLocaleString(undefined, DATE_AND_TIME);
  }
  // ConvertTo-Json writes a DateTime as "\/Date(<milliseconds since 1970 UTC>)\/",
  // which arrives here as "/Date(1733987602500)/": shown as a local date and time.
  var PS_DATE = /^\/Date\((-?\d{1,15})(?:[+-]\d{4})?\)\/$/;
  function shownValue(v) {
    var text = str(v);
    var m = PS_DATE.exec(text);
    if (!m) return text;
    var d = new Date(Number(m[1]));
    return isNaN(d.getTime()) ? text : d.toLocaleString(undefined, DATE_AND_TIME);
  }

  // ---- Local API ----
  function postJSON(path, body) {
    return fetch(path, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) })
      .catch(function () { /* the waiting stage runs into its own time limit */ });
  }
  // The agent's refusal text of a failed request as an Error.
  function responseError(r) {
    return r.text().then(function (t) { return new Error(t.trim() || "HTTP " + r.status); });
  }
  function cancelRun() { fetch("/api/cancel", { method: "POST" }).catch(function () {}); }
  function getJSON(path) {
    return fetch(path, { cache: "no-store" }).then(function (r) {
      if (!r.ok) return responseError(r).then(function (e) { throw e; });
      return r.json();
    });
  }
  // This PC's saved reports of the agent's mode, newest first ([] when none or unreadable).
  function savedReports() {
    return getJSON("/api/history").then(function (v) { return list(v).map(obj); }, function () { return []; });
  }

  // ---- The site ----
  // Every state names the site the agent uploads to (-site or -benchmark-site). Before
  // the first state, or when a state names none, the page names no host: the link
  // stays hidden and the texts say `neutral`. Only an absolute http(s) address
  // becomes a link; anything else is shown as text. Returns show(site), which
  // answers the host text now shown.
  function siteView(linkNode, neutral) {
    var shown = null, host = neutral;
    function address(v) {
      try {
        var p = new URL(v);
        return p.protocol === "https:" || p.protocol === "http:" ? p : null;
      } catch (e) { return null; }
    }
    return function show(v) {
      var site = str(v);
      if (site === shown) return host;
      shown = site;
      var p = address(site);
      host = (p ? p.host : site) || neutral;
      if (p) linkNode.setAttribute("href", p.href); else linkNode.removeAttribute("href");
      setText(linkNode, p ? p.host + " ↗" : site);
      linkNode.hidden = !site;
      Array.prototype.forEach.call(document.querySelectorAll(".site-host"), function (n) { setText(n, host); });
      return host;
    };
  }

  // ---- Progress ring (#ring, #ringBar, #ringNum; the circle's radius is 62) ----
  var RING_LENGTH = 2 * Math.PI * 62;
  function setRing(pct) {
    var shown = clamp(pct, 0, 100);
    var bar = document.getElementById("ringBar");
    bar.setAttribute("stroke-dashoffset", (RING_LENGTH * (1 - shown / 100)).toFixed(2));
    bar.setAttribute("stroke-opacity", shown > 0 ? "1" : "0");
    setText(document.getElementById("ringNum"), String(pct));
    document.getElementById("ring").setAttribute("aria-valuenow", String(shown));
  }

  // ---- Spread: " ± x %" beside a figure measured more than once ----
  // The spread entry of a stage's metric, by the figure id both carry (by the label
  // on the same card where one of them has no id), or null.
  function spreadOf(stage, metric) {
    var figure = str(metric.figure), label = str(metric.label), found = null;
    list(obj(stage).spread).forEach(function (sp) {
      sp = obj(sp);
      var same = figure && str(sp.figure) ? str(sp.figure) === figure : str(sp.label) === label;
      if (found === null && same && isNum(sp.rsdPercent)) found = sp;
    });
    return found;
  }
  // Below this many milliseconds a relative spread says more about the clock's
  // resolution than about the figure (0, 0, 0, 0 and 1 ms is "± 223.6 %"): the
  // spread is given in milliseconds instead.
  var NEAR_ZERO_MS = 5;
  // Appends the spread to a metric's chip; returns the note for an unsteady figure, or null.
  function decorateChip(chip, stage, metric) {
    var sp = spreadOf(stage, metric);
    if (!sp) return null;
    var unit = str(sp.unit);
    var nearZero = unit === "ms" && isNum(sp.min) && isNum(sp.max) && Math.abs(sp.max) < NEAR_ZERO_MS;
    var unsteady = sp.unsteady === true && !nearZero;
    var text = nearZero ? " ± " + ((sp.max - sp.min) / 2).toFixed(1) + " ms" : " ± " + Number(sp.rsdPercent).toFixed(1) + " %";
    var mark = el("span", "spread" + (unsteady ? " unsteady" : ""), text);
    var range = isNum(sp.min) && isNum(sp.max) ? "from " + sp.min + " to " + sp.max + " " + unit : "";
    mark.title = "Spread over " + str(sp.count) + " repeats" + (range ? ", " + range.trim() : "");
    chip.appendChild(mark);
    return unsteady ? el("span", "chip-note", str(metric.label) + " unsteady — close other programs and run again") : null;
  }

  // ---- Stage symbols ----
  // The catalogue's symbols are characters; one of them (U+26E8, the security shield)
  // is in none of the fonts a Debian Chromium has, so it is drawn instead.
  var SVG_NS = "http://www.w3.org/2000/svg";
  var DRAWN = {
    "\u26E8": ["M12 2.5 4.5 5.5v5.7c0 4.6 3.1 8.6 7.5 10.3 4.4-1.7 7.5-5.7 7.5-10.3V5.5z", "M12 7.5v9M8.5 11.5h7"]
  };
  function setIcon(node, icon) {
    var text = icon || "•";
    if (node.getAttribute("data-icon") === text) return;
    node.setAttribute("data-icon", text);
    node.textContent = "";
    var paths = lookup(DRAWN, text, null);
    if (!paths) { node.textContent = text; return; }
    var svg = document.createElementNS(SVG_NS, "svg");
    svg.setAttribute("viewBox", "0 0 24 24");
    svg.setAttribute("width", "20");
    svg.setAttribute("height", "20");
    svg.setAttribute("focusable", "false");
    paths.forEach(function (d) {
      var p = document.createElementNS(SVG_NS, "path");
      p.setAttribute("d", d);
      p.setAttribute("fill", "none");
      p.setAttribute("stroke", "currentColor");
      p.setAttribute("stroke-width", "1.8");
      p.setAttribute("stroke-linejoin", "round");
      p.setAttribute("stroke-linecap", "round");
      svg.appendChild(p);
    });
    node.appendChild(svg);
  }

  // ---- Stage cards ----
  // Returns render(stages) for the cards in `container`. opts.labels: the text of each
  // known status (a status not in it keeps the neutral look and reads as "pending");
  // opts.chips: how many metrics a card shows; opts.noScore: the statuses whose score
  // reads "—". A card is drawn again only when its stage changed.
  function stageCards(container, opts) {
    var nodes = [];
    function makeCard() {
      var c = { root: el("article", "card"), drawn: null };
      var head = el("div", "chead");
      c.icon = el("div", "icon");
      c.icon.setAttribute("aria-hidden", "true");
      var title = el("div", "ctitle");
      c.label = el("b");
      c.desc = el("small");
      title.appendChild(c.label);
      title.appendChild(c.desc);
      c.score = el("div", "score");
      head.appendChild(c.icon);
      head.appendChild(title);
      head.appendChild(c.score);
      var bar = el("div", "bar5");
      c.fill = el("i");
      bar.appendChild(c.fill);
      c.summary = el("p", "summary");
      c.chips = el("div", "chips");
      c.root.appendChild(head);
      c.root.appendChild(bar);
      c.root.appendChild(c.summary);
      c.root.appendChild(c.chips);
      return c;
    }
    function drawChips(c, st) {
      c.chips.textContent = "";
      var notes = [];
      list(st.metrics).slice(0, opts.chips).forEach(function (m) {
        m = obj(m);
        var chip = el("span", "chip");
        chip.appendChild(el("b", null, str(m.label)));
        var unit = str(m.unit);
        chip.appendChild(document.createTextNode(" " + shownValue(m.value) + (unit ? " " + unit : "")));
        c.chips.appendChild(chip);
        var note = decorateChip(chip, st, m);
        if (note) notes.push(note);
      });
      notes.forEach(function (n) { c.chips.appendChild(n); });
    }
    return function render(stages) {
      if (nodes.length !== stages.length) {
        container.textContent = "";
        nodes = stages.map(function () { var c = makeCard(); container.appendChild(c.root); return c; });
      }
      stages.forEach(function (st, i) {
        var c = nodes[i];
        var key = keyOf(st);
        if (c.drawn === key) return;
        var chipsKey = keyOf([list(st.metrics).slice(0, opts.chips), st.spread]);
        c.drawn = key;
        var status = str(st.status);
        var progress = num(st.progress);
        // Only known statuses select a style; anything else keeps the neutral look.
        var look = lookup(opts.labels, status, null) ? status : "other";
        if (c.root.getAttribute("data-status") !== look) c.root.setAttribute("data-status", look);
        setIcon(c.icon, str(st.icon));
        setText(c.label, str(st.label));
        setText(c.desc, str(st.description));
        setText(c.score, status === "running" ? progress + "%" : opts.noScore.indexOf(status) >= 0 ? "—" : String(num(st.score)));
        var width = clamp(progress, 0, 100) + "%";
        if (c.fill.style.width !== width) c.fill.style.width = width;
        setText(c.summary, str(st.summary) || lookup(opts.labels, status, opts.labels.pending));
        if (c.chipsKey !== chipsKey) {
          c.chipsKey = chipsKey;
          drawChips(c, st);
        }
      });
    };
  }

  // ---- Log ----
  // Returns render(entries) for the log list `node`: the newest opts.keep rows, the
  // levels in opts.levels marked for colour. Rows already shown stay: the rows that
  // scrolled out of the kept window are removed, a row the agent counted again (its
  // text now ends in "(×2)") is rewritten, and new rows are appended. The log follows
  // its newest row unless the reader scrolled up; a resize rewraps the rows and
  // changes the height below a fixed scroll position, so it is pinned to the end
  // again then too.
  function logView(node, opts) {
    var atEnd = true;
    var shown = [];  // the keys of the rows in the list, in order
    node.addEventListener("scroll", function () {
      atEnd = node.scrollTop + node.clientHeight >= node.scrollHeight - 4;
    });
    window.addEventListener("resize", function () { if (atEnd) node.scrollTop = node.scrollHeight; });
    function rowKey(e) { return str(e.at) + "\n" + str(e.level) + "\n" + str(e.message); }
    function makeRow(e) {
      var level = str(e.level);
      var row = el("li", opts.levels.indexOf(level) >= 0 ? "lv-" + level : null);
      row.appendChild(el("time", null, str(e.at)));
      row.appendChild(el("span", null, str(e.message)));
      return row;
    }
    // How many of the shown rows scrolled out before `keys` continues them, with the
    // last shown row allowed to have changed; -1 when `keys` does not continue them.
    function overlap(keys) {
      for (var d = 0; d <= shown.length; d++) {
        var n = shown.length - d;
        if (n > keys.length) continue;
        var ok = true;
        for (var i = 0; i < n - 1 && ok; i++) ok = shown[d + i] === keys[i];
        if (ok) return d;
      }
      return -1;
    }
    return function render(entries) {
      var kept = entries.slice(-opts.keep).map(obj);
      var keys = kept.map(rowKey);
      var d = overlap(keys);
      if (d < 0 || d === shown.length) {
        // Nothing in common (a new run, or more new rows than the list keeps): drawn whole.
        if (d < 0 || shown.length) node.textContent = "";
        shown = [];
        d = 0;
      }
      for (var i = 0; i < d; i++) node.removeChild(node.firstChild);
      shown = shown.slice(d);
      var frag = document.createDocumentFragment();
      kept.forEach(function (e, k) {
        if (k < shown.length - 1) return;
        if (k === shown.length - 1) {
          if (shown[k] !== keys[k]) node.replaceChild(makeRow(e), node.lastChild);
          return;
        }
        frag.appendChild(makeRow(e));
      });
      var added = frag.childNodes.length > 0 || shown.join("\u0000") !== keys.join("\u0000");
      node.appendChild(frag);
      shown = keys;
      if (added && atEnd) node.scrollTop = node.scrollHeight;
    };
  }

  // ---- Telemetry chart ----
  var SERIES = [
    { key: "cpu", color: "#45e0ff", right: false },
    { key: "temp", color: "#ffbd59", right: false },
    { key: "disk", color: "#b6ff5c", right: true },
    { key: "net", color: "#a78bfa", right: true }
  ];
  // A sample's value of a series, or null where the stage did not measure it (the
  // agent writes null there): the line has a gap, it does not fall to 0.
  function valueOf(p, key) { return isNum(p[key]) ? p[key] : null; }
  // Returns draw(samples) for the chart canvas, drawn opts.height CSS pixels high with
  // the page's grid and text colours (opts.grid, opts.text). Samples sit on a time
  // axis (their `t`, seconds since the run started), labelled at both ends. It is
  // drawn empty at once, drawn again when the samples change, and when the canvas or
  // the window changes size.
  function telemetryChart(canvas, opts) {
    var last = null, drawnKey = null;
    function draw(rawSamples) {
      last = rawSamples;
      var g = canvas.getContext && canvas.getContext("2d");
      if (!g) return;
      var dpr = window.devicePixelRatio || 1;
      var w = Math.max(280, canvas.clientWidth || 600);
      var h = opts.height;
      var bw = Math.round(w * dpr), bh = Math.round(h * dpr);
      if (canvas.width !== bw) canvas.width = bw;
      if (canvas.height !== bh) canvas.height = bh;
      g.setTransform(dpr, 0, 0, dpr, 0, 0);
      g.clearRect(0, 0, w, h);

      var plotTop = 12, plotH = h - 30;
      g.strokeStyle = opts.grid;
      g.lineWidth = 1;
      for (var i = 0; i <= 4; i++) {
        // Snap each grid line to the device pixel grid so it stays a crisp hairline.
        var y = plotTop + plotH * i / 4;
        var yd = (Math.round(y * dpr - dpr / 2) + dpr / 2) / dpr;
        g.beginPath();
        g.moveTo(10, yd);
        g.lineTo(w - 10, yd);
        g.stroke();
      }

      var samples = list(rawSamples).map(obj);
      var n = samples.length;
      var font = getComputedStyle(document.body).fontFamily;
      if (!n) {
        g.fillStyle = opts.text;
        g.font = "12px " + font;
        g.textBaseline = "middle";
        var hint = "Telemetry appears when the CPU, disk and network tests run.";
        // Clear the grid behind the hint so the line through the middle does not cross it.
        g.clearRect(8, h / 2 - 10, g.measureText(hint).width + 12, 20);
        g.fillText(hint, 14, h / 2);
        return;
      }
      var left = 100, right = 10;
      samples.forEach(function (p) {
        left = Math.max(left, num(p.cpu), num(p.temp));
        right = Math.max(right, num(p.disk), num(p.net));
      });
      var t0 = num(samples[0].t), t1 = num(samples[n - 1].t);
      var span = t1 - t0;
      function xOf(p, idx) {
        if (n === 1) return 10;
        // Samples are in time order; without a usable time they are spread evenly.
        return span > 0 ? 10 + (w - 20) * clamp((num(p.t) - t0) / span, 0, 1) : 10 + (w - 20) * idx / (n - 1);
      }
      g.lineWidth = 2;
      g.lineJoin = "round";
      g.lineCap = "round";
      SERIES.forEach(function (series) {
        var scale = series.right ? right : left;
        g.strokeStyle = series.color;
        g.fillStyle = series.color;
        var run = [];
        function flush() {
          if (run.length === 1) {
            // A point between gaps (or a lone sample) is a polyline of one point: a dot.
            g.beginPath();
            g.moveTo(run[0][0], run[0][1]);
            g.stroke();
            g.beginPath();
            g.arc(run[0][0], run[0][1], 2.5, 0, 2 * Math.PI);
            g.fill();
          } else if (run.length > 1) {
            g.beginPath();
            run.forEach(function (pt, k) { if (k === 0) g.moveTo(pt[0], pt[1]); else g.lineTo(pt[0], pt[1]); });
            g.stroke();
          }
          run = [];
        }
        samples.forEach(function (p, idx) {
          var v = valueOf(p, series.key);
          if (v === null) { flush(); return; }
          run.push([xOf(p, idx), plotTop + plotH * (1 - clamp(v / scale, 0, 1))]);
        });
        flush();
      });
      g.fillStyle = opts.text;
      g.font = "10px " + font;
      g.textBaseline = "alphabetic";
      g.fillText("left: load % / ACPI zone °C · right: MB/s / Mbps", 10, 10);
      // The time axis: the run's clock at the first and the last sample.
      g.fillText(fmtDuration(t0 * 1000), 10, h - 4);
      if (n > 1) {
        var end = fmtDuration(t1 * 1000);
        g.fillText(end, w - 10 - g.measureText(end).width, h - 4);
      }
    }
    function drawIfChanged(rawSamples) {
      var samples = list(rawSamples);
      var key = samples.length ? keyOf([samples.length, samples[0], samples[samples.length - 1]]) : String(rawSamples);
      if (key === drawnKey) { last = rawSamples; return; }
      drawnKey = key;
      draw(rawSamples);
    }
    var queued = false;
    function redraw() {
      if (queued) return;
      queued = true;
      requestAnimationFrame(function () { queued = false; draw(last); });
    }
    window.addEventListener("resize", function () { draw(last); });
    if (window.ResizeObserver) new ResizeObserver(redraw).observe(canvas);
    draw(null);
    return drawIfChanged;
  }

  // ---- The verdict beside the ring ----
  // Shows the report's grade, its verdict and whether it passes in the hero (#heroVerdict,
  // #heroGrade, #heroPass, #heroVerdictText), so the result is in view when the run
  // ends; `prefix` names where it comes from ("Last saved result · ") or is empty.
  // Hidden without a report.
  function showVerdict(report, prefix) {
    var box = document.getElementById("heroVerdict");
    if (!box) return;
    setHidden(box, !report);
    if (!report) return;
    var overall = obj(report.overall);
    setText(document.getElementById("heroGrade"), str(overall.grade) || "—");
    passMark(document.getElementById("heroPass"), overall);
    setText(document.getElementById("heroVerdictText"), (prefix || "") + str(overall.verdict));
  }
  // The report's computed pass or fail, beside its grade.
  function passMark(node, overall) {
    if (!node) return;
    var known = typeof overall.pass === "boolean";
    setHidden(node, !known);
    if (!known) return;
    var cls = "pass-mark " + (overall.pass ? "pass" : "fail");
    if (node.className !== cls) node.className = cls;
    setText(node, overall.pass ? "Pass" : "Below the pass mark");
  }

  // ---- Browser frame timing for the display stage ----
  function measureFrameTiming() {
    var visibility = typeof document.visibilityState === "string" ? document.visibilityState : "unknown";
    var frames = 0, intervals = [];
    var start = performance.now(), last = start, finished = false;
    function finish(now) {
      if (finished) return;
      finished = true;
      var seconds = (now - start) / 1000;
      var count = intervals.length, sum = 0, sq = 0;
      intervals.forEach(function (d) { sum += d; });
      var mean = sum / Math.max(1, count);
      intervals.forEach(function (d) { sq += (d - mean) * (d - mean); });
      var jitter = Math.sqrt(sq / Math.max(1, count));
      var measured = visibility === "visible" && frames > 5;
      var rate = measured && seconds > 0 ? frames / seconds : 0;
      postJSON("/api/display", {
        width: Math.round(num(screen.width)),
        height: Math.round(num(screen.height)),
        pixelRatio: num(window.devicePixelRatio) || 1,
        refreshHz: rate,
        fps: rate,
        jitterMs: isFinite(jitter) ? jitter : 0,
        colorDepth: Math.round(num(screen.colorDepth)) || 24,
        measured: measured,
        visibility: visibility
      });
    }
    function frame(now) {
      if (finished) return;
      if (frames > 0) intervals.push(now - last);
      last = now;
      frames++;
      if (now - start < 1200) requestAnimationFrame(frame); else finish(now);
    }
    requestAnimationFrame(frame);
    // A minimised window or background tab may deliver no frames at all; answer
    // anyway so the display stage records "not measured" instead of waiting out.
    setTimeout(function () { finish(performance.now()); }, 2500);
  }

  // ---- Live state ----
  // Opens "/api/events" and hands each State to render. On an error the stream is
  // closed and opened again 3 s later; the agent sends a whole snapshot on every
  // connection, so the page is whole again after each reconnect. From the error until
  // the next snapshot the page says that the agent has gone (agentGone).
  //
  // Every snapshot is the whole state, so one that is followed by another before it
  // was drawn need not be drawn (nor even parsed): the page draws at most one state
  // every DRAW_EVERY_MS, the newest, and the first one of a quiet spell at once.
  var DRAW_EVERY_MS = 400;
  function followState(render) {
    var source = null, retryTimer = 0;
    var pending = null, drawTimer = 0, lastDraw = -Infinity;
    function draw() {
      drawTimer = 0;
      var data = pending;
      pending = null;
      lastDraw = performance.now();
      var state;
      try { state = JSON.parse(data); } catch (e) { return; /* a broken snapshot is skipped; the next one is whole */ }
      try { render(state); } catch (e) { /* a state that cannot be drawn is skipped too */ }
    }
    function connect() {
      retryTimer = 0;
      source = new EventSource("/api/events");
      source.onmessage = function (ev) {
        agentGone(false);
        pending = ev.data;
        if (drawTimer) return;
        var wait = lastDraw + DRAW_EVERY_MS - performance.now();
        if (wait <= 0) draw(); else drawTimer = setTimeout(draw, wait);
      };
      source.onerror = function () {
        if (source) source.close();
        source = null;
        // A stopping agent's last snapshot says how its run ended: drawn before the
        // page says the agent has gone, not dropped with the stream.
        if (drawTimer) { clearTimeout(drawTimer); draw(); }
        agentGone(true);
        if (!retryTimer) retryTimer = setTimeout(connect, 3000);
      };
    }
    connect();
  }

  // ---- The agent gone ----
  // While the event stream is down the page keeps the last state it had, says so
  // (#offlineNote), marks the log as not live (#logLive) and offers no start or stop,
  // which could not reach the agent. The status pill is the page's own to mark.
  var gone = false, goneHandlers = [];
  var OFFLINE_TEXT = "Agent stopped — this page shows the last known state";
  function agentGone(isGone) {
    if (gone === isGone) return;
    gone = isGone;
    var note = document.getElementById("offlineNote");
    if (note) { setText(note, OFFLINE_TEXT); setHidden(note, !gone); }
    var live = document.getElementById("logLive");
    if (live) {
      setText(live, gone ? "Offline" : "Live");
      live.className = gone ? "live off" : "live";
    }
    document.body.classList.toggle("offline", gone);
    goneHandlers.forEach(function (f) { f(gone); });
  }
  function onAgentGone(f) { goneHandlers.push(f); }
  function isAgentGone() { return gone; }

  // Transitions and animations repaint the page many times a second; while stages
  // measure they are off, so the page leaves the processor to them.
  function setMeasuring(on) { document.body.classList.toggle("measuring", !!on); }

  return {
    str: str, num: num, isNum: isNum, list: list, obj: obj, lookup: lookup, clamp: clamp, setText: setText, el: el,
    safeUrl: safeUrl, link: link, fillLine: fillLine, fmtDuration: fmtDuration, setDot: setDot, setHidden: setHidden,
    keyOf: keyOf, localDateTime: localDateTime, shownValue: shownValue,
    postJSON: postJSON, responseError: responseError, cancelRun: cancelRun, getJSON: getJSON, savedReports: savedReports,
    siteView: siteView, setRing: setRing, stageCards: stageCards, logView: logView,
    telemetryChart: telemetryChart, showVerdict: showVerdict, passMark: passMark,
    measureFrameTiming: measureFrameTiming, followState: followState, onAgentGone: onAgentGone,
    isAgentGone: isAgentGone, setMeasuring: setMeasuring, SVG_NS: SVG_NS
  };
})();
