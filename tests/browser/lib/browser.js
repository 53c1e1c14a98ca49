'use strict';
// Starts Debian's Chromium through playwright-core (which never downloads a browser
// of its own) and opens pages with a guard that refuses and records any request
// leaving the page's own loopback origin.

const path = require('node:path');
const { chromium } = require('playwright-core');

const CHROMIUM = process.env.VELTO_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * Launches headless Chromium. Playwright gives every launch a fresh profile
 * (--user-data-dir) under the temporary folder and removes it on close.
 */
function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

/**
 * Opens `url` in a new context.
 * @param {import('playwright-core').Browser} browser
 * @param {string} url page address on a loopback origin
 * @param {object} [opts]
 * @param {{width:number,height:number}} [opts.viewport] default 1440×900
 * @param {number} [opts.deviceScaleFactor] default 1
 * @param {string|Function} [opts.initScript] runs before the page's own script
 * @param {'reduce'|'no-preference'} [opts.reducedMotion]
 * @param {boolean} [opts.waitForFirstState] wait until the page rendered a snapshot (default true)
 * @param {string} [opts.locale] the browser's language, e.g. 'de-DE' (default: Chromium's own)
 * @param {string} [opts.timezoneId] the browser's time zone, e.g. 'Europe/Berlin' (default: the system's)
 * @returns {Promise<{context, page, errors: string[], foreign: string[]}>}
 *   errors: uncaught page errors and console errors; foreign: refused outside requests
 */
async function openPage(browser, url, opts = {}) {
  const context = await browser.newContext({
    viewport: opts.viewport || { width: 1440, height: 900 },
    deviceScaleFactor: opts.deviceScaleFactor || 1,
    reducedMotion: opts.reducedMotion || 'no-preference',
    serviceWorkers: 'block',
    ...(opts.locale ? { locale: opts.locale } : {}),
    ...(opts.timezoneId ? { timezoneId: opts.timezoneId } : {}),
  });
  const origin = new URL(url).origin;
  const foreign = [];
  await context.route('**/*', (route) => {
    const target = route.request().url();
    if (target.startsWith(`${origin}/`) || target.startsWith('data:')) return route.continue();
    foreign.push(target);
    return route.abort('blockedbyclient');
  });
  if (opts.initScript) await context.addInitScript(opts.initScript);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(`pageerror: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(`console: ${m.text()}`); });
  await page.goto(url);
  if (opts.waitForFirstState !== false) await waitForRendered(page);
  return { context, page, errors, foreign };
}

/** Waits until the page has drawn at least one stage card, i.e. rendered a snapshot. */
function waitForRendered(page, timeoutMs = 10000) {
  return page.waitForFunction(() => document.querySelectorAll('#cards .card').length > 0, null, { timeout: timeoutMs });
}

/** Text content of the element with this id, with runs of white space folded. */
async function textOf(page, id) {
  return page.evaluate((i) => {
    const n = document.getElementById(i);
    return n ? n.textContent.replace(/\s+/g, ' ').trim() : null;
  }, id);
}

/** Waits until the element with this id has exactly `expected` as its folded text. */
async function waitForText(page, id, expected, timeoutMs = 10000) {
  try {
    await page.waitForFunction(([i, want]) => {
      const n = document.getElementById(i);
      return !!n && n.textContent.replace(/\s+/g, ' ').trim() === want;
    }, [id, expected], { timeout: timeoutMs });
  } catch (e) {
    throw new Error(`#${id} never read ${JSON.stringify(expected)}; it reads ${JSON.stringify(await textOf(page, id))}`);
  }
}

/** Whether the element with this id is hidden by its own hidden attribute or an ancestor's. */
function isHidden(page, id) {
  return page.evaluate((i) => {
    const n = document.getElementById(i);
    return !n || !!n.closest('[hidden]') || n.getClientRects().length === 0;
  }, id);
}

/** The folder beside the repository root where screenshots go. */
function screenshotDir() {
  return path.resolve(__dirname, '..', '..', '..', 'build', 'browser-screenshots');
}

module.exports = { launchBrowser, openPage, waitForRendered, textOf, waitForText, isHidden, screenshotDir, CHROMIUM_ARGS };
