// End to end: the user's MCP servers in the real app. The reference
// "everything" server from npm runs on 127.0.0.1 over Streamable HTTP; the
// Settings block adds it, and its Test button lists its tools from inside the
// web view, so the cross-origin POST, the event-stream answer and the session
// header all go through WebKit as they do for a user. A second server that is
// not running shows its failure sentence, and the list survives a reload. A
// third server sits behind a proxy that demands a bearer token: added with
// one, or saved by an older version with the token in web storage, it keeps
// answering while the token lives in the key store, never in local storage.
import { spawn } from 'node:child_process';
import http from 'node:http';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { createRun, freePort, pageText, waitFor as waitForWithin, waitForShell } from './harness.mjs';

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');
assert.ok(process.env.DISPLAY, 'an X display is required (scripts/test.sh starts Xvfb)');

const here = path.dirname(fileURLToPath(import.meta.url));
const SERVER_BIN = path.resolve(here, '../../web/node_modules/.bin/mcp-server-everything');
const BEARER = 'e2e-bearer-0123456789';
const GUARD_BEARER = 'e2e-guard-bearer-5555501234';
const OLD_BEARER = 'e2e-older-bearer-9876543210';

const run = createRun('orvane-mcp-e2e-');
const { start, check } = run;
const waitFor = (predicate, what, ms = 30000) => waitForWithin(predicate, what, ms);

const rowText = (driver, name) =>
  driver.exec(`const row = document.querySelector('li[aria-label="${name}"]'); return row ? row.innerText : null;`);

async function button(driver, label) {
  return driver.find('xpath', `//button[normalize-space()="${label}" or @aria-label="${label}"]`);
}

async function startEverything() {
  const port = await freePort();
  const child = spawn(SERVER_BIN, ['streamableHttp'], {
    env: { ...process.env, PORT: String(port) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  await waitFor(() => output.includes(`listening on port ${port}`), 'the MCP server to listen', 60000);
  return { child, url: `http://127.0.0.1:${port}/mcp`, output: () => output };
}

// A proxy in front of the reference server that answers 401 without the
// bearer; preflights pass, as a browser sends them without credentials.
async function startBearerProxy(target, bearer) {
  const port = await freePort();
  const seen = [];
  const server = http.createServer((req, res) => {
    const auth = req.headers.authorization;
    if (req.method !== 'OPTIONS') seen.push(auth ?? '');
    if (req.method !== 'OPTIONS' && auth !== `Bearer ${bearer}`) {
      res.writeHead(401, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/json' });
      res.end('{"error":"invalid_token"}');
      return;
    }
    const upstream = http.request(target, { method: req.method, headers: { ...req.headers, host: new URL(target).host } }, (answer) => {
      res.writeHead(answer.statusCode ?? 502, answer.headers);
      answer.pipe(res);
    });
    upstream.on('error', () => res.destroy());
    req.pipe(upstream);
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${port}/mcp`, seen, close: () => server.close() };
}

// Files under the run's HOME that hold the text.
function filesHolding(dir, text) {
  const found = [];
  for (const name of readdirSync(dir)) {
    const file = path.join(dir, name);
    const info = statSync(file);
    if (info.isDirectory()) found.push(...filesHolding(file, text));
    else if (info.size < 4_000_000 && readFileSync(file).includes(text)) found.push(file);
  }
  return found;
}

async function testLine(driver, name) {
  await driver.click(await driver.find('xpath', `//li[@aria-label="${name}"]//button[normalize-space()="Test"]`));
  return waitFor(async () => {
    const text = await rowText(driver, name);
    return text && /\d+ tool\(s\): |Failed: /.test(text) ? text : null;
  }, `the test result of ${name}`);
}

const storedServers = (driver) => driver.exec("return localStorage.getItem('orvane_local_mcp_servers');");

async function addServer(driver, name, url, bearer) {
  const fields = { 'Server name': name, 'Server URL': url, 'Bearer token': bearer };
  for (const [label, text] of Object.entries(fields)) {
    if (!text) continue;
    const input = await driver.find('css selector', `input[aria-label="${label}"]`);
    await driver.click(input);
    await driver.type(input, text);
  }
  await driver.click(await button(driver, 'Add'));
  await waitFor(() => rowText(driver, name), `the row of ${name}`);
}

async function main() {
  const everything = await startEverything();
  const deadPort = await freePort();
  const deadUrl = `http://127.0.0.1:${deadPort}/mcp`;
  const guarded = await startBearerProxy(everything.url, GUARD_BEARER);
  const { driver, service: driverProcess } = await run.openDriver(app);

  try {
    await check('Settings offers the local MCP servers block', async () => {
      await waitForShell(driver, 'the page');
      await driver.click(await button(driver, 'Open settings'));
      await waitFor(async () => (await pageText(driver)).includes('Local MCP servers'), 'the MCP block');
      assert.match(await pageText(driver), /Connect any MCP-compatible server on your machine or network\./);
    });

    await check('a server added there lists its tools when tested', async () => {
      await addServer(driver, 'Everything', everything.url);
      assert.match(await pageText(driver), /Local MCP servers \(1 enabled\)/);
      await driver.click(
        await driver.find('xpath', '//li[@aria-label="Everything"]//button[normalize-space()="Test"]'),
      );
      const line = await waitFor(async () => {
        const text = await rowText(driver, 'Everything');
        return text && /\d+ tool\(s\): |Failed: /.test(text) ? text : null;
      }, 'the test result');
      assert.match(line, /\n(\d+) tool\(s\): [\w-]+(, [\w-]+){4}…/, line);
      assert.match(everything.output(), /Session initialized with ID/);
    });

    await check('a server that is not running shows why, and its bearer is never shown', async () => {
      await addServer(driver, 'Gone', deadUrl, BEARER);
      await driver.click(await driver.find('xpath', '//li[@aria-label="Gone"]//button[normalize-space()="Test"]'));
      const line = await waitFor(async () => {
        const text = await rowText(driver, 'Gone');
        return text && text.includes('Failed: ') ? text : null;
      }, 'the failure line');
      assert.ok(line.includes(`Failed: Cannot reach the MCP server at ${deadUrl}. Is it running?`), line);
      assert.ok(!(await pageText(driver)).includes(BEARER));
    });

    await check('the list is kept in web storage across a reload, and switching a server off counts', async () => {
      await driver.refresh();
      await waitForShell(driver, 'the page again');
      await driver.click(await button(driver, 'Open settings'));
      await waitFor(() => rowText(driver, 'Gone'), 'the saved rows');
      assert.match(await pageText(driver), /Local MCP servers \(2 enabled\)/);
      await driver.click(await driver.find('xpath', '//li[@aria-label="Gone"]//button[normalize-space()="On"]'));
      await waitFor(async () => /Local MCP servers \(1 enabled\)/.test(await pageText(driver)), 'one enabled server');
      const stored = JSON.parse(await driver.exec("return localStorage.getItem('orvane_local_mcp_servers');"));
      assert.deepEqual(
        stored.map((s) => [s.name, s.url, s.enabled]),
        [
          ['Everything', everything.url, true],
          ['Gone', deadUrl, false],
        ],
      );
    });
    await check('a server added with a bearer token is answered, and the token is in the key store only', async () => {
      await addServer(driver, 'Guarded', guarded.url, GUARD_BEARER);
      assert.match(await testLine(driver, 'Guarded'), /\n\d+ tool\(s\): /);
      assert.ok(guarded.seen.length > 0 && guarded.seen.every((auth) => auth === `Bearer ${GUARD_BEARER}`), guarded.seen.join());
      assert.ok(!(await storedServers(driver)).includes(GUARD_BEARER));
      const tokens = run.invoke('credentials_list', {}).filter((entry) => entry.provider === 'mcp-bearer');
      // Gone's and Guarded's.
      assert.equal(tokens.length, 2);
      assert.ok(!JSON.stringify(tokens).includes(GUARD_BEARER));
      // On disk only the key store holds it, readable by the user alone.
      const holders = filesHolding(run.home, GUARD_BEARER);
      assert.deepEqual(holders.map((file) => path.basename(file)), ['credentials.json'], holders.join());
      assert.equal(statSync(holders[0]).mode & 0o777, 0o600);
      // The key manager does not list it as a provider key.
      for (const token of tokens) assert.ok(!(await pageText(driver)).includes(token.label));
    });

    await check('a server saved with its token in web storage keeps working, and the token moves out', async () => {
      const legacyId = 'older-guarded';
      await driver.exec(
        `const list = JSON.parse(localStorage.getItem('orvane_local_mcp_servers'));
         list.push({ id: '${legacyId}', name: 'Older', url: '${guarded.url}', bearer: '${OLD_BEARER}', enabled: true });
         localStorage.setItem('orvane_local_mcp_servers', JSON.stringify(list));`,
      );
      await driver.refresh();
      await waitForShell(driver, 'the page after the older list');
      await driver.click(await button(driver, 'Open settings'));
      await waitFor(() => rowText(driver, 'Older'), 'the older row');
      await waitFor(async () => !(await storedServers(driver)).includes(OLD_BEARER), 'the token to leave local storage');
      const stored = JSON.parse(await storedServers(driver));
      assert.ok(stored.every((entry) => !('bearer' in entry)), JSON.stringify(stored));
      const tokens = run.invoke('credentials_list', {}).filter((entry) => entry.provider === 'mcp-bearer');
      assert.ok(tokens.some((t) => t.label === legacyId), JSON.stringify(tokens));
      // The proxy now demands the older token: only the key store can have supplied it.
      const older = await startBearerProxy(everything.url, OLD_BEARER);
      await driver.exec(
        `const list = JSON.parse(localStorage.getItem('orvane_local_mcp_servers'));
         for (const entry of list) if (entry.id === '${legacyId}') entry.url = '${older.url}';
         localStorage.setItem('orvane_local_mcp_servers', JSON.stringify(list));`,
      );
      await driver.refresh();
      await waitForShell(driver, 'the page with the moved token');
      await driver.click(await button(driver, 'Open settings'));
      await waitFor(() => rowText(driver, 'Older'), 'the older row again');
      assert.match(await testLine(driver, 'Older'), /\n\d+ tool\(s\): /);
      assert.ok(older.seen.length > 0 && older.seen.every((auth) => auth === `Bearer ${OLD_BEARER}`), older.seen.join());
      older.close();
    });
  } finally {
    await driver.endSession().catch(() => {});
    everything.child.kill('SIGTERM');
    guarded.close();
  }

  await check('no bearer reached the app log', async () => {
    driverProcess.kill('SIGTERM');
    await driverProcess.exited;
    assert.ok(!driverProcess.output.includes(BEARER));
    assert.ok(!driverProcess.output.includes(GUARD_BEARER));
    assert.ok(!driverProcess.output.includes(OLD_BEARER));
  });
}

await run.execute(main);
