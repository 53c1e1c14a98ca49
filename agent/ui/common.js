// What the scan page and the benchmark page share: the value helpers, the local API
// calls both make, and the parts both draw the same way (the site link, the progress
// ring, the stage cards with the spread of repeated figures, the log, the telemetry
// chart, the frame timing for the display stage and the event stream that brings
// the agent's state). What a page draws its own way (labels, colours, sizes) it
// passes in. Values only ever reach the document as text nodes or as checked
// attribute values, never as markup, so no text from the agent can add elements or
// run script.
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
  function setDot(dot, cls) { dot.className = "dot" + (cls ? " " + cls : ""); }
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
  // The spread entry of a stage's metric, by its label, or null.
  function spreadOf(stage, label) {
    var found = null;
    list(obj(stage).spread).forEach(function (sp) {
      sp = obj(sp);
      if (found === null && str(sp.label) === label && isNum(sp.rsdPercent)) found = sp;
    });
    return found;
  }
  // Appends " ± x %" to a metric's chip; returns the note for an unsteady figure, or null.
  function decorateChip(chip, stage, label) {
    var sp = spreadOf(stage, label);
    if (!sp) return null;
    var mark = el("span", "spread" + (sp.unsteady === true ? " unsteady" : ""), " ± " + Number(sp.rsdPercent).toFixed(1) + " %");
    var range = isNum(sp.min) && isNum(sp.max) ? "from " + sp.min + " to " + sp.max + " " + str(sp.unit) : "";
    mark.title = "Spread over " + str(sp.count) + " repeats" + (range ? ", " + range.trim() : "");
    chip.appendChild(mark);
    return sp.unsteady === true ? el("span", "chip-note", label + " unsteady — close other programs and run again") : null;
  }

  // ---- Stage cards ----
  // Returns render(stages) for the cards in `container`. opts.labels: the text of each
  // known status (a status not in it keeps the neutral look and reads as "pending");
  // opts.chips: how many metrics a card shows; opts.noScore: the statuses whose score
  // reads "—".
  function stageCards(container, opts) {
    var nodes = [];
    function makeCard() {
      var c = { root: el("article", "card") };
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
    return function render(stages) {
      if (nodes.length !== stages.length) {
        container.textContent = "";
        nodes = stages.map(function () { var c = makeCard(); container.appendChild(c.root); return c; });
      }
      stages.forEach(function (st, i) {
        var c = nodes[i];
        var status = str(st.status);
        var progress = num(st.progress);
        // Only known statuses select a style; anything else keeps the neutral look.
        c.root.setAttribute("data-status", lookup(opts.labels, status, null) ? status : "other");
        setText(c.icon, str(st.icon) || "•");
        setText(c.label, str(st.label));
        setText(c.desc, str(st.description));
        setText(c.score, status === "running" ? progress + "%" : opts.noScore.indexOf(status) >= 0 ? "—" : String(num(st.score)));
        c.fill.style.width = clamp(progress, 0, 100) + "%";
        setText(c.summary, str(st.summary) || lookup(opts.labels, status, opts.labels.pending));
        c.chips.textContent = "";
        var notes = [];
        list(st.metrics).slice(0, opts.chips).forEach(function (m) {
          m = obj(m);
          var chip = el("span", "chip");
          chip.appendChild(el("b", null, str(m.label)));
          var unit = str(m.unit);
          chip.appendChild(document.createTextNode(" " + shownValue(m.value) + (unit ? " " + unit : "")));
          c.chips.appendChild(chip);
          var note = decorateChip(chip, st, str(m.label));
          if (note) notes.push(note);
        });
        notes.forEach(function (n) { c.chips.appendChild(n); });
      });
    };
  }

  // ---- Log ----
  // Returns render(entries) for the log list `node`: the newest opts.keep rows, the
  // levels in opts.levels marked for colour. The log follows its newest row. A resize
  // rewraps the rows and changes the height below a fixed scroll position, so it is
  // pinned to the end again, unless the reader had scrolled up.
  function logView(node, opts) {
    var atEnd = true;
    node.addEventListener("scroll", function () {
      atEnd = node.scrollTop + node.clientHeight >= node.scrollHeight - 4;
    });
    window.addEventListener("resize", function () { if (atEnd) node.scrollTop = node.scrollHeight; });
    return function render(entries) {
      var frag = document.createDocumentFragment();
      entries.slice(-opts.keep).forEach(function (e) {
        e = obj(e);
        var level = str(e.level);
        var row = el("li", opts.levels.indexOf(level) >= 0 ? "lv-" + level : null);
        row.appendChild(el("time", null, str(e.at)));
        row.appendChild(el("span", null, str(e.message)));
        frag.appendChild(row);
      });
      node.textContent = "";
      node.appendChild(frag);
      node.scrollTop = node.scrollHeight;
    };
  }

  // ---- Telemetry chart ----
  var SERIES = [
    { key: "cpu", color: "#45e0ff", right: false },
    { key: "temp", color: "#ffbd59", right: false },
    { key: "disk", color: "#b6ff5c", right: true },
    { key: "net", color: "#a78bfa", right: true }
  ];
  // Returns draw(samples) for the chart canvas, drawn opts.height CSS pixels high with
  // the page's grid and text colours (opts.grid, opts.text). It is drawn empty at once
  // and drawn again with the last samples when the canvas or the window changes size.
  function telemetryChart(canvas, opts) {
    var last = null;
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
      if (!n) {
        g.fillStyle = opts.text;
        g.font = "12px " + getComputedStyle(document.body).fontFamily;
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
      g.lineWidth = 2;
      g.lineJoin = "round";
      g.lineCap = "round";
      SERIES.forEach(function (series) {
        var scale = series.right ? right : left;
        var pts = samples.map(function (p, idx) {
          var x = n === 1 ? 10 : 10 + (w - 20) * idx / (n - 1);
          var v = num(p[series.key]);
          return [x, plotTop + plotH * (1 - clamp(v / scale, 0, 1))];
        });
        g.strokeStyle = series.color;
        g.beginPath();
        pts.forEach(function (pt, idx) { if (idx === 0) g.moveTo(pt[0], pt[1]); else g.lineTo(pt[0], pt[1]); });
        g.stroke();
        if (n === 1) {
          // A lone sample is a polyline of one point: show it as a dot.
          g.fillStyle = series.color;
          g.beginPath();
          g.arc(pts[0][0], pts[0][1], 2.5, 0, 2 * Math.PI);
          g.fill();
        }
      });
      g.fillStyle = opts.text;
      g.font = "10px " + getComputedStyle(document.body).fontFamily;
      g.textBaseline = "alphabetic";
      g.fillText("left: load % / ACPI zone °C · right: MB/s / Mbps", 10, 10);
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
    return draw;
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
  // connection, so the page is whole again after each reconnect.
  function followState(render) {
    var source = null, retryTimer = 0;
    function connect() {
      retryTimer = 0;
      source = new EventSource("/api/events");
      source.onmessage = function (ev) {
        try { render(JSON.parse(ev.data)); } catch (e) { /* a broken snapshot is skipped; the next one is whole */ }
      };
      source.onerror = function () {
        if (source) source.close();
        source = null;
        if (!retryTimer) retryTimer = setTimeout(connect, 3000);
      };
    }
    connect();
  }

  return {
    str: str, num: num, isNum: isNum, list: list, obj: obj, lookup: lookup, clamp: clamp, setText: setText, el: el,
    safeUrl: safeUrl, link: link, fillLine: fillLine, fmtDuration: fmtDuration, setDot: setDot,
    localDateTime: localDateTime, shownValue: shownValue,
    postJSON: postJSON, responseError: responseError, cancelRun: cancelRun,
    siteView: siteView, setRing: setRing, stageCards: stageCards, logView: logView,
    telemetryChart: telemetryChart, measureFrameTiming: measureFrameTiming, followState: followState
  };
})();
