'use strict';
// A stand-in for the agent's local web service, for page tests that need crafted
// states rather than real measurements. It serves one page file at "/", pushes the
// states a test hands it over the event stream, answers the page's posts with
// canned replies and records every request. It listens on 127.0.0.1 only, on a port
// the system picks.

const fs = require('node:fs');
const http = require('node:http');

const MAX_BODY = 1 << 20;

/** The state of an agent that has not run yet, in the shape the pages receive. */
function idleState(stages) {
  return {
    status: 'idle',
    stage: '',
    current: '',
    percent: 0,
    elapsedMs: 0,
    stages: stages || [],
    log: null,
    samples: null,
    platform: 'Windows amd64',
    admin: true,
  };
}

class FakeAgent {
  /**
   * @param {object} opts
   * @param {string} opts.pagePath file served byte for byte at "/"
   * @param {object} [opts.state] first state (an idle state without stages when absent)
   * @param {object} [opts.report] body of "/api/report" (404 "no report yet" when absent)
   * @param {string} [opts.mode] "scan" (default) or "benchmark", which has no "/api/audio"
   * @param {object[]} [opts.history] saved reports served by "/api/history" (newest first)
   *   and, each by its id, by "/api/history/<id>"; none when absent
   */
  constructor({ pagePath, state, report, mode = 'scan', history = [] }) {
    this.pagePath = pagePath;
    this.state = state || idleState();
    this.report = report || null;
    this.history = history;
    this.requests = [];
    this.streams = new Set();
    this.streamCount = 0;
    this.replies = new Map([
      ['/api/start', { status: 200, type: 'application/json', body: '{"started":true}' }],
      ['/api/cancel', { status: 200, type: 'application/json', body: '{"cancelled":true}' }],
      ['/api/display', { status: 200, type: 'application/json', body: '{"ok":true}' }],
      ['/api/audio', { status: 200, type: 'application/json', body: '{"ok":true}' }],
      ['/api/upload', { status: 400, type: 'text/plain; charset=utf-8', body: 'run a scan first\n' }],
      ['/api/repairs/consent', { status: 200, type: 'application/json', body: '{"ok":true}' }],
    ]);
    if (mode === 'benchmark') this.replies.delete('/api/audio');
    this.server = http.createServer((req, res) => this.handle(req, res));
    this.server.keepAliveTimeout = 1000;
  }

  /** Starts listening on 127.0.0.1 and an ephemeral port; resolves to the base URL. */
  start() {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(0, '127.0.0.1', () => {
        this.port = this.server.address().port;
        this.url = `http://127.0.0.1:${this.port}`;
        resolve(this.url);
      });
    });
  }

  /** Ends every open stream and stops listening. */
  close() {
    this.dropStreams();
    if (this.server.closeAllConnections) this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  /** Makes `state` the current state and sends it to every open event stream. */
  push(state) {
    this.state = state;
    const frame = `data: ${JSON.stringify(state)}\n\n`;
    for (const res of this.streams) res.write(frame);
  }

  /** Sends a raw event-stream frame (for malformed-message tests). */
  pushRaw(frame) {
    for (const res of this.streams) res.write(frame);
  }

  /** Cuts every open event stream, as a crashed or restarted agent would. */
  dropStreams() {
    for (const res of this.streams) res.socket && res.socket.destroy();
    this.streams.clear();
  }

  /**
   * Sets the reply of a path until changed: { status, body, type, delayMs }.
   * A body that is not a string is sent as JSON.
   */
  reply(path, { status = 200, body = '', type, delayMs = 0 }) {
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    const ctype = type || (typeof body === 'string' ? 'text/plain; charset=utf-8' : 'application/json');
    this.replies.set(path, { status, body: text, type: ctype, delayMs });
  }

  /** Recorded requests to `path` (all methods), oldest first. */
  requestsTo(path) {
    return this.requests.filter((r) => r.path === path);
  }

  /** Recorded POSTs to `path`, oldest first, each with `json` when its body parsed. */
  postsTo(path) {
    return this.requestsTo(path).filter((r) => r.method === 'POST');
  }

  /** Resolves once `count` POSTs reached `path`; rejects after `timeoutMs`. */
  waitForPosts(path, count = 1, timeoutMs = 10000) {
    return this.waitUntil(() => this.postsTo(path).length >= count, timeoutMs,
      `${count} POST(s) to ${path}`).then(() => this.postsTo(path));
  }

  /** Resolves once `predicate()` is true; rejects with `what` after `timeoutMs`. */
  waitUntil(predicate, timeoutMs, what) {
    const deadline = Date.now() + timeoutMs;
    return new Promise((resolve, reject) => {
      const poll = () => {
        if (predicate()) return resolve();
        if (Date.now() > deadline) return reject(new Error(`timed out waiting for ${what || 'condition'}`));
        setTimeout(poll, 25);
      };
      poll();
    });
  }

  handle(req, res) {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size <= MAX_BODY) chunks.push(c);
    });
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      let json;
      try { json = body ? JSON.parse(body) : undefined; } catch { json = undefined; }
      this.requests.push({ method: req.method, path, headers: req.headers, body, json, at: Date.now() });
      this.route(req, res, path);
    });
  }

  route(req, res, path) {
    const text = (status, msg) => {
      res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', 'X-Content-Type-Options': 'nosniff' });
      res.end(`${msg}\n`);
    };
    switch (path) {
      case '/':
        fs.readFile(this.pagePath, (err, data) => {
          if (err) return text(500, String(err.message));
          res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
          res.end(data);
        });
        return;
      case '/api/state':
        res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
        res.end(JSON.stringify(this.state));
        return;
      case '/api/events':
        res.writeHead(200, {
          'Content-Type': 'text/event-stream',
          'Cache-Control': 'no-store',
          Connection: 'keep-alive',
          'X-Accel-Buffering': 'no',
        });
        res.write(`data: ${JSON.stringify(this.state)}\n\n`);
        this.streams.add(res);
        this.streamCount++;
        res.on('close', () => this.streams.delete(res));
        return;
      case '/api/report':
        if (!this.report) return text(404, 'no report yet');
        res.writeHead(200, {
          'Content-Type': 'application/json',
          'Content-Disposition': `attachment; filename="velto-report-${this.report.id || 'x'}.json"`,
        });
        res.end(`${JSON.stringify(this.report)}\n`);
        return;
      case '/api/history':
        res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
        res.end(`${JSON.stringify(this.history.map((r) => ({
          id: r.id, kind: r.kind, createdAt: r.createdAt, percent: r.overall.percent, grade: r.overall.grade,
        })))}\n`);
        return;
      case '/api/repairs':
        // The repair journal's newest entries; none unless a test sets them.
        res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
        res.end(`${JSON.stringify(this.repairs || [])}\n`);
        return;
      case '/healthz':
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end('{"ok":true}');
        return;
      default:
        if (path.startsWith('/api/history/')) {
          const saved = this.history.find((r) => `/api/history/${r.id}` === path);
          if (!saved) return text(404, 'no such report');
          res.writeHead(200, { 'Content-Type': 'application/json' });
          res.end(`${JSON.stringify(saved)}\n`);
          return;
        }
        break;
    }
    const canned = this.replies.get(path);
    if (!canned) return text(404, '404 page not found');
    if (req.method !== 'POST') return text(405, 'POST required');
    const send = () => {
      res.writeHead(canned.status, { 'Content-Type': canned.type, 'X-Content-Type-Options': 'nosniff' });
      res.end(canned.body);
    };
    if (canned.delayMs) setTimeout(send, canned.delayMs); else send();
  }
}

module.exports = { FakeAgent, idleState };
