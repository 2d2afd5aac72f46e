// End to end: from inside the real app's page (origin app://localhost), start
// the agent's browser with browser_launch, then drive it with the page's own
// DevTools client: list tabs over HTTP (the web view's CORS allow-list), open a
// tab with PUT, and navigate over the WebSocket (the browser's allowed origin);
// closing the app ends that browser.
// The browser is Debian's Chromium, headless in CI through the switches
// scripts/test.sh puts in the environment.
import { readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:http';
import path from 'node:path';
import assert from 'node:assert/strict';
import { createRun, freePort, waitFor } from './harness.mjs';

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');
assert.ok(process.env.DISPLAY, 'an X display is required (scripts/test.sh starts Xvfb)');

const webDir = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../web');
const run = createRun('orvane-browser-e2e-');
const { start, check } = run;
let browserPid = 0;

// The page's DevTools client, bundled as it is into one script the test injects.
async function clientBundle() {
  const esbuild = createRequire(path.join(webDir, 'package.json'))('esbuild');
  const built = await esbuild.build({
    entryPoints: [path.join(webDir, 'browser', 'cdpClient.ts')],
    bundle: true,
    write: false,
    format: 'iife',
    globalName: 'OrvaneCdp',
    target: 'es2020',
  });
  return built.outputFiles[0].text;
}

// Runs `body` (the text of an async function of `OrvaneCdp`) in the page and returns what it returns.
async function inPage(driver, body, args = []) {
  const reply = await driver.execAsync(
    `const done = arguments[arguments.length - 1];
     (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1))
       .then((v) => done({ v }), (e) => done({ e: String(e && e.message ? e.name + ': ' + e.message : e) }));`,
    args,
  );
  if (reply.e) throw new Error(reply.e);
  return reply.v;
}

async function main() {
  const visits = [];
  const site = createServer((req, res) => {
    visits.push(req.url);
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<!doctype html><title>Page ${req.url}</title><p>${req.url}</p>`);
  });
  await new Promise((r) => site.listen(0, '127.0.0.1', r));
  const siteOrigin = `http://127.0.0.1:${site.address().port}`;

  const { driver } = await run.openDriver(app);
  await waitFor(() => driver.exec('return !!window.__ORVANE__'), 'the host bridge');

  await check('the page starts the agent browser through the host', async () => {
    const launched = await inPage(driver, `return window.__ORVANE__.invoke('browser_launch', { url: args[0] });`, [
      `${siteOrigin}/start`,
    ]);
    assert.equal(launched.port, 9222);
    assert.ok(launched.pid > 0, JSON.stringify(launched));
    browserPid = launched.pid;
    await waitFor(() => visits.includes('/start'), 'the start page to be fetched');
  });

  await driver.exec(`${await clientBundle()}; window.OrvaneCdp = OrvaneCdp; return true;`);

  await check('the page lists tabs and opens one over the DevTools HTTP endpoints', async () => {
    const seen = await inPage(
      driver,
      `const client = new window.OrvaneCdp.CdpClient();
       const before = await client.tabs();
       const opened = await client.newTab(args[0]);
       const after = await client.tabs();
       await client.closeTab(opened.id);
       return { origin: location.origin, before: before.map((t) => t.url), opened: opened.url, after: after.map((t) => t.id).includes(opened.id) };`,
      [`${siteOrigin}/second`],
    );
    assert.equal(seen.origin, 'app://localhost');
    assert.ok(seen.before.includes(`${siteOrigin}/start`), JSON.stringify(seen));
    assert.equal(seen.after, true);
  });

  await check('the page navigates a tab over the DevTools socket', async () => {
    const seen = await inPage(
      driver,
      `const client = new window.OrvaneCdp.CdpClient({ timeoutMs: 10000 });
       try {
         const tab = (await client.tabs()).find((t) => t.type === 'page' && t.url === args[0] + '/start');
         await client.navigate(tab, args[0] + '/next');
         for (let i = 0; i < 100; i++) {
           const where = await client.evaluate(tab, 'document.readyState + " " + document.title');
           if (where === 'complete Page /next') return where;
           await new Promise((r) => setTimeout(r, 100));
         }
         return 'never arrived';
       } finally {
         client.close();
       }`,
      [siteOrigin],
    );
    assert.equal(seen, 'complete Page /next');
    assert.ok(visits.includes('/next'));
  });

  await check('the DevTools client names an unreachable browser port in a sentence', async () => {
    const text = await inPage(
      driver,
      `try { await new window.OrvaneCdp.CdpClient({ baseUrl: 'http://127.0.0.1:' + args[0] }).tabs(); return 'listed'; }
       catch (e) { return e.name + ': ' + e.message; }`,
      [await freePort()],
    );
    assert.equal(text, 'CdpError: Chrome is not responding on the debugging port. Launch it first (browser_launch).');
  });

  await check('closing the app ends the agent browser it started, its crash handlers included', async () => {
    assert.ok(browserPid > 0);
    assert.ok(programsNaming(run.home).length > 0, 'the browser runs with its profile under the run\'s home');
    // Ended as a log-out ends it: ending the driver's session would kill the app
    // outright (WebKitWebDriver force-exits its browser), which is no close.
    const [appPid] = run.appProcesses();
    process.kill(appPid, 'SIGTERM');
    await waitFor(() => run.appProcesses().length === 0, 'the app to exit', 15000);
    // Every program of that browser names the run's home: its profile, its crash reports' folder.
    await waitFor(() => programsNaming(run.home).length === 0, 'the browser and its helpers to end', 10000).catch(() => {
      throw new Error(`still running: ${programsNaming(run.home).join(' | ')}`);
    });
    browserPid = 0;
  });

  await driver.endSession().catch(() => {});
  if (browserPid > 0) process.kill(-browserPid, 'SIGKILL');
  browserPid = 0;
  await new Promise((r) => site.close(r));
}

/** Command lines of the running programs that mention `text`, this test's own excluded. */
function programsNaming(text) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p) && Number(p) !== process.pid)) {
    try {
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ');
      if (cmdline.includes(text)) found.push(`${pid} ${cmdline.slice(0, 120)}`);
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

process.on('exit', () => {
  if (browserPid > 0) {
    try {
      process.kill(-browserPid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
});

await run.execute(main);
