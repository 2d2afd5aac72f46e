// End to end: the agent's own flow starts a site's development server on the
// real machine and reads the site in its browser. A local fake
// Ollama-compatible model plans "start the dev server (desktop_run
// setsid -f node server.js in ~/Documents/site), open it in the agent's
// browser, read the page"; the user approves. The server logs a line every
// 100 ms and one per request, so it would die at its first line if the run's
// output pipe closed under it: it answers the browser, and still answers
// seconds after the run ended and after the app quit. The agent's Chromium is
// headless in CI through the switches scripts/test.sh puts in the environment.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { plansByTask, startPlanningOllama, useOllama } from './fake_models.mjs';
import { approveEveryStep, ask, createRun, freePort, panelIdle, processIds, stepsShown, waitFor as waitForWithin, waitForShell } from './harness.mjs';

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');
assert.ok(process.env.DISPLAY, 'an X display is required (scripts/test.sh starts Xvfb)');

const run = createRun('orvane-devserver-e2e-');
const { check, home } = run;
const waitFor = (predicate, what, ms = 30000) => waitForWithin(predicate, what, ms);

const MARKER = 'TIDE-PAGE-7c2e';
const START = 'setsid -f node server.js';

// The site: every path answers a page naming it; "/seen" tells the paths served so far and how many
// lines the server has logged.
const serverSource = (port) => `const http = require('http');
const seen = [];
let logged = 0;
setInterval(() => console.log('still serving', seen.length, ++logged), 100);
http.createServer((req, res) => {
  console.log('GET', req.url);
  console.error('served', req.url);
  if (req.url === '/seen') return res.end(JSON.stringify({ paths: seen, logged }));
  seen.push(req.url);
  res.writeHead(200, { 'Content-Type': 'text/html' });
  res.end('<!doctype html><title>Tide site</title><h1>Tides for today ${MARKER}</h1><p>' + req.url + '</p>');
}).listen(${port}, '127.0.0.1', () => console.log('listening on ${port}'));
`;

/** The first plan runs the site; any later plan only finishes. */
const startModel = (siteUrl) => startPlanningOllama(plansByTask([['dev server', {
  summary: 'Start the dev server and read the site.',
  steps: [
    { description: 'Start the dev server', tool: 'desktop_run', args: { command: START, cwd: '~/Documents/site' } },
    { description: 'Open the site', tool: 'browser_open', args: { url: `${siteUrl}/` } },
    { description: 'Go to the second page', tool: 'browser_navigate', args: { url: `${siteUrl}/second` } },
    { description: 'Read the page', tool: 'browser_snapshot', args: {} },
    { description: 'Done', tool: 'finish', args: { summary: 'The site runs.' } },
  ],
}]]));

/** What the site served and logged ({ paths, logged }), or null while it does not answer. */
async function served(siteUrl) {
  try {
    const reply = await fetch(`${siteUrl}/seen`, { signal: AbortSignal.timeout(3000) });
    return reply.ok ? JSON.parse(await reply.text()) : null;
  } catch {
    return null;
  }
}

/** Process ids of the site's server (node running server.js with this run's HOME). */
const servers = () => processIds(['node', 'server.js'], home);

async function main() {
  const port = await freePort();
  const siteUrl = `http://127.0.0.1:${port}`;
  const site = path.join(home, 'Documents', 'site');
  mkdirSync(site, { recursive: true });
  writeFileSync(path.join(site, 'server.js'), serverSource(port));
  const fake = await startModel(siteUrl);
  const { driver } = await run.openDriver(app);
  await waitForShell(driver, 'the page');
  try {
    await check('a local model is active', async () => {
      await useOllama(driver, fake.baseUrl);
    });

    await check('the agent starts the dev server, opens it in its browser and reads the page', async () => {
      await ask(driver, 'Start the dev server of my site in ~/Documents/site and show me the page');
      const asked = await approveEveryStep(driver, 180000);
      const dialog = asked.find((text) => text.includes(START));
      assert.ok(dialog, `the server step was never shown for approval: ${asked}`);
      assert.ok(dialog.includes('runs on your real machine as you, in ~/Documents/site'), dialog);
      await panelIdle(driver, 60000);
      const steps = await stepsShown(driver);
      assert.deepEqual(steps.map(([status]) => status), ['done', 'done', 'done', 'done', 'done'], JSON.stringify(steps));
      const seen = await served(siteUrl);
      assert.ok(seen && seen.paths.includes('/') && seen.paths.includes('/second'), `the browser never read the site: ${JSON.stringify(seen)}`);
      // The step that read the page got the second page's own text from the server.
      assert.ok(steps[3][1].includes(MARKER) && steps[3][1].includes(`${siteUrl}/second`), `the page was not read: ${steps[3][1]}`);
    });

    await check('the server still answers after the run, having logged all along', async () => {
      // Twenty more lines after the run ended: a server writing into a pipe nobody reads any more would be dead.
      const after = await served(siteUrl);
      assert.ok(after, 'the server died after the run');
      await waitFor(async () => ((await served(siteUrl))?.logged ?? -Infinity) >= after.logged + 20, 'the server to log twenty more lines');
      assert.equal(servers().length, 1, 'the server is not running once');
    });

    await check('it also outlives the app', async () => {
      await driver.endSession().catch(() => {});
      await waitFor(() => run.appProcesses().length === 0, 'the app to quit', 30000);
      const after = await served(siteUrl);
      assert.ok(after, 'the server died with the app');
      await waitFor(async () => ((await served(siteUrl))?.logged ?? -Infinity) >= after.logged + 10, 'the server to log on without the app');
    });
  } finally {
    await driver.endSession().catch(() => {});
    fake.server.close();
    for (const pid of servers()) process.kill(pid, 'SIGKILL');
  }
}

await run.execute(main, 280000);
