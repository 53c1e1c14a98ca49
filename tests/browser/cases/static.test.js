'use strict';
// Checks on the two page files themselves, without a browser: each is one
// self-contained UTF-8 document that loads nothing from elsewhere and whose script
// never turns text into markup.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { PAGES } = require('../lib/harness');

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

    it('loads nothing from anywhere: no external scripts, styles, fonts, images or frames', () => {
      const none = (re, what) => assert.equal((text.match(re) || [null])[0], null, what);
      none(/<(script|img|iframe|link|object|embed|source|video|audio)\b[^>]*\s(src|href|data)=/i, 'an element loading a resource');
      none(/@import|@font-face/i, 'a style sheet or font import');
      none(/url\(\s*['"]?(?!#)/, 'a CSS url() other than a fragment');
      assert.equal((text.match(/<script\b/g) || []).length, 1, 'one inline script');
      assert.equal((text.match(/<style\b/g) || []).length, 1, 'one inline style sheet');
      none(/http:\/\/\S*/, 'a plain http address');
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
