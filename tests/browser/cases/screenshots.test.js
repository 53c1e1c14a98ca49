'use strict';
// Full-page screenshots of both pages, idle, running and done, at a desktop and a
// phone viewport, saved under build/browser-screenshots/ for people to look at.
// Each shot also checks that nothing spills out sideways at that width.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchBrowser, waitForText, screenshotDir } = require('../lib/browser');
const { startPage, sleep } = require('../lib/harness');
const S = require('../lib/states');
const { checkAccessibility } = require('../lib/axe');

const VIEWPORTS = [
  { width: 1440, height: 900, deviceScaleFactor: 1 },
  { width: 390, height: 844, deviceScaleFactor: 2 },
];

const SCENES = {
  scan: {
    idle: () => S.idle('scan'),
    running: () => S.running('scan', 'audio', 20),
    done: () => S.done('scan', { uploadUrl: 'https://repair.velto.example/r/r-7f3a9c', repairStatus: 'waiting' }),
  },
  benchmark: {
    idle: () => S.idle('benchmark'),
    running: () => S.running('benchmark', 'storage', 46),
    done: () => S.done('benchmark', { uploadUrl: 'https://benchmark.velto.example/r/r-7f3a9c' }),
  },
};

const STATUS_TEXT = { idle: 'Ready', running: { scan: 'Testing', benchmark: 'Benchmarking' }, done: 'Complete' };

let browser;
const dir = screenshotDir();
before(async () => {
  fs.mkdirSync(dir, { recursive: true });
  browser = await launchBrowser();
});
after(async () => { await browser.close(); });

for (const mode of Object.keys(SCENES)) {
  describe(`${mode} page screenshots`, () => {
    for (const [scene, make] of Object.entries(SCENES[mode])) {
      for (const vp of VIEWPORTS) {
        it(`${scene} at ${vp.width}×${vp.height}`, async () => {
          const t = await startPage(browser, {
            mode, state: make(), viewport: { width: vp.width, height: vp.height },
            deviceScaleFactor: vp.deviceScaleFactor, reducedMotion: 'reduce',
          });
          try {
            if (mode === 'scan' && scene === 'idle') {
              // The scan page starts a run on its own; show it idle again afterwards.
              await t.agent.waitForPosts('/api/start', 1, 5000);
              t.agent.push(make());
              await waitForText(t.page, 'actionNote', 'Takes about 2–3 minutes. Keep this window open.');
            }
            const want = STATUS_TEXT[scene];
            await waitForText(t.page, 'statusText', typeof want === 'string' ? want : want[mode]);
            await sleep(150);
            const overflow = await t.page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
            assert.ok(overflow <= 0, `content ${overflow}px wider than the ${vp.width}px viewport`);
            await checkAccessibility(t.page, `${mode} ${scene} at ${vp.width}×${vp.height}`);
            const file = path.join(dir, `${mode}-${scene}-${vp.width}x${vp.height}.png`);
            await t.page.screenshot({ path: file, fullPage: true });
            assert.ok(fs.statSync(file).size > 10000, 'screenshot written');
          } finally { await t.close(); }
        });
      }
    }
  });
}
