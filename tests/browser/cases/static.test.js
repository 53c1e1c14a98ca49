'use strict';
// Checks on the two page files themselves, as the build assembles them from agent/ui,
// without a browser: each is one self-contained UTF-8 document, whole (every shared
// part in it, no include marker left), that loads nothing from elsewhere and whose
// script never turns text into markup.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { PAGES } = require('../lib/harness');

// The parts both pages are assembled from (cmake/AssemblePage.cmake).
const UI_SOURCES = path.resolve(__dirname, '..', '..', '..', 'agent', 'ui');
const SHARED_PARTS = [
  'common.css', 'common.js', 'conditions.js', 'compare.js',
  'page-meta.html', 'progress-ring-svg.html', 'conditions-panel.html', 'telemetry-panel-head.html',
  'log-panel.html', 'compare-panel-content.html', 'offline-note.html', 'hero-verdict.html',
];

// Before the agent's first state names its site, a page names none.
const NEUTRAL = { scan: 'the repair website', benchmark: 'the benchmark website' };

for (const [mode, file] of Object.entries(PAGES)) {
  describe(`${mode} page file`, () => {
    const bytes = fs.readFileSync(file);
    const text = bytes.toString('utf8');

    it('is valid UTF-8 with the charset declared first', () => {
      assert.ok(Buffer.from(text, 'utf8').equals(bytes), 'round-trips as UTF-8');
      assert.ok(!text.startsWith('\uFEFF'), 'no byte order mark');
      assert.match(text, /^<!doctype html>\n<html lang="en">\n<head>\n<meta charset="utf-8">/);
    });

    it('is assembled whole: no include marker left, one style sheet and one script, every shared part inside', () => {
      assert.equal((text.match(/@include\b.*/) || [null])[0], null, 'an include marker left in the page');
      const count = (re) => (text.match(re) || []).length;
      assert.deepEqual([count(/<style\b/g), count(/<\/style>/g)], [1, 1], 'one <style> element');
      assert.deepEqual([count(/<script\b/g), count(/<\/script>/g)], [1, 1], 'one <script> element');
      const style = text.slice(text.indexOf('<style>'), text.indexOf('</style>'));
      const script = text.slice(text.indexOf('<script>'), text.indexOf('</script>'));
      const body = text.replace(style, '').replace(script, '');
      const where = { css: ['style sheet', style], js: ['script', script], html: ['markup', body] };
      for (const part of SHARED_PARTS) {
        const bytes = fs.readFileSync(path.join(UI_SOURCES, part), 'utf8');
        const [name, within] = where[path.extname(part).slice(1)];
        assert.ok(within.includes(bytes), `${part} is in the page's ${name}`);
      }
    });

    it('loads nothing from anywhere: no external scripts, styles, fonts, images or frames', () => {
      const none = (re, what) => assert.equal((text.match(re) || [null])[0], null, what);
      // Its icon is inside it too, as a data: address (one, in the head).
      const icons = text.match(/<link rel="icon" type="image\/svg\+xml" href="data:image\/svg\+xml;base64,[A-Za-z0-9+/=]+">/g) || [];
      assert.equal(icons.length, 1, 'one inline icon');
      const rest = text.replace(icons[0], '');
      assert.equal((rest.match(/<(script|img|iframe|link|object|embed|source|video|audio)\b[^>]*\s(src|href|data)=/i) || [null])[0], null,
        'an element loading a resource');
      none(/@import|@font-face/i, 'a style sheet or font import');
      none(/url\(\s*['"]?(?!#)/, 'a CSS url() other than a fragment');
      assert.equal((text.match(/<script\b/g) || []).length, 1, 'one inline script');
      assert.equal((text.match(/<style\b/g) || []).length, 1, 'one inline style sheet');
      // The SVG namespace names a vocabulary, it is not fetched.
      assert.equal((text.replace(/"http:\/\/www\.w3\.org\/2000\/svg"/g, '""').match(/http:\/\/\S*/) || [null])[0], null,
        'a plain http address');
      const absolute = text.match(/https:\/\/[^\s"'<)]+/g) || [];
      assert.deepEqual([...new Set(absolute)], [], 'no outside address: the site comes from the agent');
    });

    it('names no fixed site: the link waits hidden and the texts are neutral until a state names one', () => {
      assert.equal((text.match(/velto\.example/g) || [null])[0], null, 'a fixed site host');
      const link = text.match(/<a\b[^>]*\bid="siteLink"[^>]*>/);
      assert.ok(link, 'a site link');
      assert.match(link[0], /\shidden>$/);
      assert.doesNotMatch(link[0], /\shref=/);
      const hosts = [...text.matchAll(/<(b|span) class="site-host">([^<]*)<\/\1>/g)].map((x) => x[2]);
      assert.deepEqual(hosts, [NEUTRAL[mode], NEUTRAL[mode]], 'the lede and the privacy note');
    });

    it('builds the document from text only, never from markup strings or code strings', () => {
      const script = text.slice(text.indexOf('<script>'), text.indexOf('</script>'));
      for (const sink of ['innerHTML', 'outerHTML', 'insertAdjacentHTML', 'document.write', 'eval(', 'new Function', 'setTimeout("', "setTimeout('"]) {
        assert.ok(!script.includes(sink), `script uses ${sink}`);
      }
    });
  });
}
