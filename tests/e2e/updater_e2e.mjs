// End to end: the real app's start-up update check finds a newer release on a
// fake release server and the page shows the update card; a listing that
// answers a web page is told in plain words. The app is the one
// the build made, with its real release listing address: the test runs in a
// network namespace of its own (so nothing leaves the machine and port 443 is
// free), where /etc/hosts names the listing's host as 127.0.0.1 and the
// system's certificate bundle is a test certificate made for this run.
import { readFileSync } from 'node:fs';
import { createServer as createHttpsServer } from 'node:https';
import { createServer as createHttpServer } from 'node:http';
import path from 'node:path';
import assert from 'node:assert/strict';
import { rerunInTestNamespace, testNamespaceDir } from './namespace.mjs';
import { createRun, Driver, freePort, waitFor } from './harness.mjs';

const app = process.env.ORVANE_BOT;
const listing = new URL(process.env.ORVANE_RELEASE_LISTING_URL ?? '');
const downloadOrigin = process.env.ORVANE_RELEASE_DOWNLOAD_ORIGIN;
assert.ok(app, 'ORVANE_BOT must name the app binary');
assert.ok(downloadOrigin, 'ORVANE_RELEASE_DOWNLOAD_ORIGIN must be given');
assert.ok(process.env.DISPLAY, 'an X display is required (scripts/test.sh starts Xvfb)');

const namespaceDir = testNamespaceDir();
if (!namespaceDir) {
  process.exitCode = rerunInTestNamespace(import.meta.url, { hostnames: [listing.hostname], prefix: 'orvane-updater-e2e-' });
} else {
  await insideTheNamespace(namespaceDir);
}

async function insideTheNamespace(dir) {
  const run = createRun('orvane-updater-e2e-');
  const { env, start, check } = run;
  const installer = `${downloadOrigin}/orvanebot/orvane-bot/releases/download/v0.2.0/orvane-bot_0.2.0_amd64.deb`;
  const record = {
    tag_name: 'v0.2.0',
    name: 'Orvane Bot 0.2.0',
    body: 'Faster planning.\n- The tray check now answers on the page.',
    published_at: '2026-12-01T10:00:00Z',
    assets: [
      { name: 'orvane-bot_0.2.0_x64.msi', browser_download_url: `${downloadOrigin}/x.msi` },
      { name: 'orvane-bot_0.2.0_amd64.deb', browser_download_url: installer },
    ],
  };
  const requests = [];
  const handler = (req, res) => {
    requests.push({ method: req.method, url: req.url, agent: req.headers['user-agent'] });
    if (req.url !== listing.pathname) {
      res.writeHead(404, { 'Content-Type': 'application/json' });
      res.end('{"message":"Not Found"}');
      return;
    }
    if (answerWithPage) {
      // A sign-in page of a network in the way answers instead of the service.
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><html><body>Sign in to the network</body></html>');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
    res.end(JSON.stringify(record));
  };
  let answerWithPage = false;
  const server = listing.protocol === 'https:'
    ? createHttpsServer({ key: readFileSync(path.join(dir, 'key.pem')), cert: readFileSync(path.join(dir, 'cert.pem')) }, handler)
    : createHttpServer(handler);
  const port = Number(listing.port || (listing.protocol === 'https:' ? 443 : 80));

  await run.execute(async () => {
    await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, '127.0.0.1', resolve);
    });
    const driverPort = await freePort();
    const driverProcess = start('WebKitWebDriver', [`--port=${driverPort}`], { ...env, ORVANE_LOG: 'orvane_desktop=info' });
    const driver = new Driver(driverPort, app);
    await waitFor(() => fetch(`${driver.base}/status`).then((r) => r.ok, () => false), 'the WebDriver service');
    await driver.newSession();

    await check('the start-up check finds the newer release and the update card appears', async () => {
      const card = await waitFor(
        () => driver.exec(
          "const c = document.querySelector('section[aria-label=\"Update Available\"]'); return c && c.innerText;",
        ),
        'the update card',
        60000,
      );
      assert.match(card, /Update Available/);
      assert.match(card, /Version 0\.2\.0/);
      assert.match(card, /What's New/);
      assert.match(card, /The tray check now answers on the page\./);
      assert.match(card, /Current: v0\.1\.19/);
      assert.match(card, /Latest: v0\.2\.0/);
    });

    await check('the listing was asked once, with the updater user agent', async () => {
      assert.deepEqual(requests, [{ method: 'GET', url: listing.pathname, agent: 'Orvane-Bot-Updater' }]);
    });

    await check('the app logged the check and the find', async () => {
      const lines = driverProcess.output
        .split('\n')
        .filter((l) => /^\[\S+ [A-Z]+ orvane_desktop::updater\] |\] Update available!$/.test(l))
        .map((l) => l.replace(/^\[\S+ /, '['));
      assert.deepEqual(lines, [
        '[INFO orvane_desktop::updater] Checking for updates...',
        '[INFO orvane_desktop::updater] Current version: 0.1.19',
        '[INFO orvane_desktop] Update available!',
      ]);
    });

    await check('a listing that answers a web page is told in plain words', async () => {
      answerWithPage = true;
      await driver.exec("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Later').click();");
      await waitFor(
        () => driver.exec("const b = document.querySelector('button[aria-label=\"Check for updates\"]'); if (b) b.click(); return !!b;"),
        'the check button',
      );
      const notice = await waitFor(
        () => driver.exec("const t = document.body.innerText; return t.includes('Failed to check for updates') ? t : null;"),
        'the failure notice',
        30000,
      );
      assert.match(
        notice,
        /Failed to check for updates \(Failed to parse response: the update server answered with a web page instead of release details/,
      );
      assert.doesNotMatch(notice, /json\.exception|parse error at line/);
    });

    await driver.endSession();
    driverProcess.kill('SIGTERM');
    await driverProcess.exited;
    server.close();
  });
}
