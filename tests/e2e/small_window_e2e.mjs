// End to end: the app in a 900×600 window, on a desktop of its own, in local
// mode with a local Ollama-format model that lists no embedding model but
// answers embeddings all the same. The remote browser pane keeps its controls
// inside the window with the address readable; an address typed with a port
// on this machine and no scheme opens over http. Settings says what applies
// to this computer (the accessibility tree and text recognition, the
// embeddings the chat turns use) and nothing of the hosted backend's, and
// "Export Diagnostics" says where the file went.
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { startFakeOllama, useOllama } from './fake_models.mjs';
import { ELEMENT, clickHeader, createRun, pageText, privateDesktop, resizeApp, stopAgentBrowser, waitFor as waitForWithin, waitForShell } from './harness.mjs';

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');

const run = createRun('orvane-small-window-e2e-');
const { home, env, check } = run;
const waitFor = (predicate, what, ms = 30000) => waitForWithin(predicate, what, ms);
const MODEL = 'qwen2.5:7b';
const PAGE_TITLE = 'Plain http page';

/** A page served over plain http on 127.0.0.1, counting the requests it gets. */
async function startPlainPage() {
  const seen = [];
  const server = createServer((req, res) => {
    seen.push(req.url);
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><title>${PAGE_TITLE}</title><h1>Served over http</h1>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, seen, port: server.address().port };
}

/** Resizes the app's window and waits for the page to follow and its layout to settle. */
const resize = (driver, width, height) => resizeApp(driver, env, width, height, 'return document.body.innerHTML.length;', 'the layout to settle');

// Where each named control of the pane lies, and whether it is wholly inside the window.
const PANE_BOXES = `
  const pane = document.querySelector('section[aria-label="Remote browser"]');
  if (!pane) return null;
  const box = (el) => { const r = el.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width,
      inside: r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight }; };
  const byLabel = (label) => pane.querySelector('[aria-label="' + label + '"]');
  const take = [...pane.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Take Control');
  const found = { 'Toggle Execution Timeline': byLabel('Toggle Execution Timeline'), 'Close Remote Browser': byLabel('Close Remote Browser'),
    'Pause Automation': byLabel('Pause Automation'), 'Take Control': take, Address: byLabel('Address'), 'Zoom in': byLabel('Zoom in') };
  const out = {};
  for (const [name, el] of Object.entries(found)) out[name] = el ? box(el) : null;
  return out;`;

async function paneChecks(driver, page) {
  await check('at 900×600 the browser pane keeps its controls inside the window, the address readable', async () => {
    await resize(driver, 900, 600);
    await clickHeader(driver, 'Show remote browser');
    const boxes = await waitFor(() => driver.exec(PANE_BOXES), 'the browser pane');
    for (const [name, box] of Object.entries(boxes)) {
      assert.ok(box && box.inside, `${name} lies outside the 900×600 window: ${JSON.stringify(box)}`);
    }
    assert.ok(boxes.Address.width >= 150, `the address field is ${boxes.Address.width}px wide`);
  });

  await check('an address typed with a port on this machine and no scheme opens over http', async () => {
    const typed = `127.0.0.1:${page.port}/`;
    const field = await driver.find('css selector', 'section[aria-label="Remote browser"] input[aria-label="Address"]');
    await driver.exec('arguments[0].focus(); arguments[0].select(); return null;', [{ [ELEMENT]: field }]);
    await driver.type(field, `${typed}\uE007`);
    await waitFor(() => page.seen.length > 0, 'the page server to be asked for the page', 60000);
    const shown = await waitFor(
      () => driver.exec("const f = document.querySelector('input[aria-label=\"Address\"]'); return f && f.value.startsWith('http') ? f.value : null;"),
      'the address bar to show the opened address',
    );
    assert.equal(shown, `http://${typed}`);
    // The whole address fits the field: nothing of it is scrolled out of view.
    const fits = await driver.exec("const f = document.querySelector('input[aria-label=\"Address\"]'); return f.scrollWidth <= f.clientWidth;");
    assert.ok(fits, 'the address is cut in its field');
    await waitFor(async () => (await pageText(driver)).includes(PAGE_TITLE), 'the page title in the pane');
    await clickHeader(driver, 'Hide remote browser');
    await stopAgentBrowser(home);
  });
}

async function settingsChecks(driver) {
  await check('Settings in local mode says what applies to this computer and nothing of the hosted backend', async () => {
    await clickHeader(driver, 'Open settings');
    const tiers = await waitFor(
      () =>
        driver.exec(`const machine = document.querySelector('[data-testid="vision-machine"]');
          const list = machine && machine.parentElement.querySelector('ul');
          return list ? [...list.querySelectorAll('li')].map((li) => li.innerText.replace(/\\s+/g, ' ').trim()) : null;`),
      'the vision status',
    );
    assert.equal(tiers[0], 'Accessibility tree ✓');
    assert.match(tiers[1], /^Text recognition/);
    assert.equal(tiers.length, 2, JSON.stringify(tiers));
    const line = await waitFor(
      () =>
        driver.exec(
          "const t = [...document.querySelectorAll('p')].map((p) => p.textContent).find((x) => x.startsWith('Chat memory:')); return t && !t.includes('unavailable') && t.includes('Ollama local') ? t : null;",
        ),
      'the chat-memory line naming the embeddings in use',
    );
    assert.match(line, /Embeddings: Ollama local \(nomic-embed-text\)\.$/);
    const nav = await driver.exec(
      "return [...document.querySelectorAll('nav[aria-label=\"Settings sections\"] button')].map((b) => b.textContent);",
    );
    assert.ok(!nav.includes('Memory'), JSON.stringify(nav));
    const text = await pageText(driver);
    for (const gone of ['UIA', 'VLM', 'GPU enumeration', 'daily usage quota', 'Sandbox quota', 'Backend provider keys', 'encrypted vault on the server']) {
      assert.ok(!text.includes(gone), `Settings still says "${gone}"`);
    }
  });

  await check('"Export Diagnostics" says where the file was saved', async () => {
    const button = await waitFor(
      () =>
        driver.exec(
          "const b = [...document.querySelectorAll('[data-testid=\"health-panel\"] button')].find((x) => x.textContent === 'Export Diagnostics' && !x.disabled); return b ? true : null;",
        ),
      'the health checks to finish',
    );
    assert.ok(button);
    await driver.exec(
      "[...document.querySelectorAll('[data-testid=\"health-panel\"] button')].find((x) => x.textContent === 'Export Diagnostics').click(); return null;",
    );
    const saved = await waitFor(
      () =>
        driver.exec("const s = document.querySelector('[data-testid=\"diagnostics-saved\"]'); return s && s.textContent.startsWith('Saved to ') ? s.textContent : null;"),
      'the line naming the saved file',
    );
    const file = saved.slice('Saved to '.length);
    assert.equal(path.dirname(file), path.join(home, 'Downloads'));
    assert.match(path.basename(file), /^orvane-diagnostics-\d+\.json$/);
    await waitFor(() => {
      try {
        return JSON.parse(readFileSync(file, 'utf8')).checks.length > 0;
      } catch {
        return false;
      }
    }, 'the saved file to be whole');
  });
}

async function main() {
  const desktop = await privateDesktop(env, '1600x1000x24');
  // The model list has no embedding model; the server embeds anyway, as the one a user reported did.
  const model = await startFakeOllama({ models: [MODEL], answer: () => 'Noted.' });
  const page = await startPlainPage();
  try {
    const { driver } = await run.openDriver(app);
    try {
      await waitForShell(driver, 'the shell');
      await useOllama(driver, model.baseUrl, MODEL);
      await paneChecks(driver, page);
      await settingsChecks(driver);
    } finally {
      await driver.endSession().catch(() => {});
      await stopAgentBrowser(home);
    }
  } finally {
    page.server.close();
    model.server.close();
    desktop.stop();
  }
}

await run.execute(main, 240000);
