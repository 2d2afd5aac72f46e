// End to end: the user's MCP servers in the real app. The reference
// "everything" server from npm runs on 127.0.0.1 over Streamable HTTP; the
// Settings block adds it, and its Test button lists its tools from inside the
// web view, so the cross-origin POST, the event-stream answer and the session
// header all go through WebKit as they do for a user. A second server that is
// not running shows its failure sentence, and the list survives a reload.
import { spawn } from 'node:child_process';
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
  } finally {
    await driver.endSession().catch(() => {});
    everything.child.kill('SIGTERM');
  }

  await check('no bearer reached the app log', async () => {
    driverProcess.kill('SIGTERM');
    await driverProcess.exited;
    assert.ok(!driverProcess.output.includes(BEARER));
  });
}

await run.execute(main);
