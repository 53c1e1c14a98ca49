const { launchBrowser } = require('./lib/browser');
const { LiveSite, LiveAgent } = require('./lib/live_agent');
(async () => {
  const site = await LiveSite.start();
  const browser = await launchBrowser();
  const agent = await LiveAgent.start({ mode: process.argv[2] || 'benchmark', site });
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  await page.goto(`${agent.url}/`);
  await page.waitForFunction(() => document.querySelectorAll('#cards .card').length > 0);
  await browser.startTracing(page, { path: '/tmp/h26/trace2.json', categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.invalidationTracking'] });
  if ((process.argv[2] || 'benchmark') === 'benchmark') await page.click('#startBtn');
  else page.waitForFunction(() => !document.getElementById('audioPanel').hidden, null, { timeout: 200000 }).then(() => page.click('#audioPanel [data-heard="both"]')).catch(() => {});
  await agent.waitForState((s) => s.status === 'running', 15000, 'run');
  await agent.waitForState((s) => s.status !== 'running', 200000, 'end');
  await browser.stopTracing();
  await context.close(); await agent.stop(); await browser.close(); await site.stop();
})().catch((e) => { console.error(e); process.exit(1); });
