'use strict';
// Glue for page tests: one fake agent serving one of the two pages, one browser
// context looking at it, and the checks every test ends with (no uncaught page
// error, no request outside the page's own origin).

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { FakeAgent } = require('../fake_agent');
const { before, after } = require('node:test');
const { openPage, launchBrowser, screenshotDir } = require('./browser');
const { BUILD_DIR } = require('./live_agent');
const { checkAccessibility } = require('./axe');

// The pages as the build assembles them from agent/ui and embeds them in the agent
// (cmake/AssemblePage.cmake), taken from the same build as the live tests' programs.
const UI_DIR = path.join(BUILD_DIR, 'agent', 'ui');
const PAGES = { scan: path.join(UI_DIR, 'scan.html'), benchmark: path.join(UI_DIR, 'benchmark.html') };
for (const file of Object.values(PAGES)) {
  if (!fs.existsSync(file)) throw new Error(`${file} is missing: build the linux preset first (it assembles the pages)`);
}

// Console noise that is expected: refused posts (409, 502) and cut event streams.
const EXPECTED_CONSOLE = /Failed to load resource|net::ERR_|EventSource/;

/**
 * Serves the page of `mode` from a fake agent holding `state` and opens it.
 * @returns {Promise<{agent, page, context, errors, foreign, close: Function}>}
 *   close() ends both and asserts that the page raised no error and asked for
 *   nothing outside its origin.
 */
async function startPage(browser, { mode, state, report, history, viewport, deviceScaleFactor, initScript, reducedMotion, waitForFirstState, locale, timezoneId }) {
  const agent = new FakeAgent({ pagePath: PAGES[mode], state, report, mode, history });
  await agent.start();
  let opened;
  try {
    opened = await openPage(browser, `${agent.url}/`, { viewport, deviceScaleFactor, initScript, reducedMotion, waitForFirstState, locale, timezoneId });
  } catch (e) {
    await agent.close();
    throw e;
  }
  const { page, context, errors, foreign } = opened;
  return {
    agent, page, context, errors, foreign,
    async close() {
      await context.close();
      await agent.close();
      assert.deepEqual(errors.filter((e) => !EXPECTED_CONSOLE.test(e)), [], 'page errors');
      assert.deepEqual(foreign, [], 'requests outside the page origin');
    },
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The desktop and phone sizes every page screenshot is taken at.
const SCREENSHOT_SIZES = [{ width: 1440, height: 900 }, { width: 390, height: 844 }];

/**
 * Resizes the open `page` to each screenshot size, checks that nothing is wider than
 * the viewport there and that axe-core finds no serious or critical accessibility
 * violation, then calls `shoot(size)`; ends back at the desktop size.
 */
async function atScreenshotSizes(page, name, shoot) {
  for (const vp of SCREENSHOT_SIZES) {
    await page.setViewportSize(vp);
    await sleep(150);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `${name}: content ${overflow}px wider than the ${vp.width}px viewport`);
    await checkAccessibility(page, `${name} at ${vp.width}×${vp.height}`);
    await shoot(vp);
  }
  await page.setViewportSize(SCREENSHOT_SIZES[0]);
}

/** The stage cards as the page shows them, in order. */
function readCards(page) {
  return page.$$eval('#cards .card', (cards) => cards.map((c) => ({
    status: c.getAttribute('data-status'),
    icon: c.querySelector('.icon').textContent,
    label: c.querySelector('.ctitle b').textContent,
    description: c.querySelector('.ctitle small').textContent,
    score: c.querySelector('.score').textContent,
    bar: c.querySelector('.bar5 i').style.width,
    summary: c.querySelector('.summary').textContent,
    chips: Array.from(c.querySelectorAll('.chip'), (x) => x.textContent),
    opacity: getComputedStyle(c).opacity,
  })));
}

/** The log rows as shown: time, message, message colour. */
function readLog(page) {
  return page.$$eval('#log li', (rows) => rows.map((r) => ({
    at: r.querySelector('time').textContent,
    message: r.querySelector('span').textContent,
    color: getComputedStyle(r.querySelector('span')).color,
  })));
}

/** A computed style property of the first element matching `selector`. */
function styleOf(page, selector, prop) {
  return page.$eval(selector, (n, p) => getComputedStyle(n).getPropertyValue(p), prop);
}

/**
 * The hooks of a file of page tests on the stand-in agent: one headless browser for
 * the file and the screenshot folder. Call once at the top of the file.
 * @returns {{browser: import('playwright-core').Browser}} filled in when the first test runs
 */
function useBrowser() {
  const shared = { browser: null };
  before(async () => {
    fs.mkdirSync(screenshotDir(), { recursive: true });
    shared.browser = await launchBrowser();
  });
  after(async () => { if (shared.browser) await shared.browser.close(); });
  return shared;
}

module.exports = { startPage, PAGES, sleep, SCREENSHOT_SIZES, atScreenshotSizes, readCards, readLog, styleOf, useBrowser };
