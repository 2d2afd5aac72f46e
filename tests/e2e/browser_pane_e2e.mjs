// End to end: the remote browser pane in the real app. The user asks the agent
// to open a local page; a fake model on 127.0.0.1 plans one browser_open step,
// the user approves, the host starts the agent's Chromium (headless in CI
// through the switches scripts/test.sh puts in the environment), the page is
// fetched and its live pictures appear in the pane. The user then takes
// control and types into the page through the picture, clicks a link there (the
// address bar and the tab follow the page it leads to), gives control back,
// and "/browser" opens another page without the model. The page's text field
// is read over DevTools from here.
import { createRequire } from 'node:module';
import { createServer } from 'node:http';
import path from 'node:path';
import assert from 'node:assert/strict';
import { startFakeOpenAI, useModel } from './fake_models.mjs';
import { AGENT_INPUT, createRun, killAgentBrowser, pageText, sleep, stopAgentBrowser, waitFor as waitForWithin, waitForShell } from './harness.mjs';

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');
assert.ok(process.env.DISPLAY, 'an X display is required (scripts/test.sh starts Xvfb)');

const webDir = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../web');
const WebSocket = createRequire(path.join(webDir, 'package.json'))('ws');
const run = createRun('orvane-browser-pane-e2e-');
const { start, check, home } = run;
const waitFor = (predicate, what, ms = 30000) => waitForWithin(predicate, what, ms);

const API_KEY = 'sk-e2e-fake-0123456789abcdef';
const PAGE = `<!doctype html><title>Welcome page</title>
  <body style="margin:0;font:24px sans-serif">
  <h1 style="margin:16px">Orders for today</h1>
  <textarea id="note" style="position:fixed;left:25%;top:25%;width:50%;height:50%;font-size:48px"></textarea>
  </body>`;
const LINKED_TITLE = 'Linked page';
const LINKED_PAGE = `<!doctype html><title>${LINKED_TITLE}</title><body><h1>Reached by a click</h1></body>`;

/**
 * A fake chat-completions server that answers each agent call by its system
 * prompt: routing says task, clarification asks nothing, planning opens the
 * page, distillation keeps nothing.
 */
async function startFakeModel(pageUrl) {
  const replyFor = (system) => {
    if (system.includes('You classify a user message')) {
      return { intent: 'task', goal: `Open ${pageUrl} in the browser` };
    }
    if (system.includes('Produce an executable plan')) {
      return {
        summary: 'Open the page in the agent browser.',
        steps: [
          { description: 'Open the welcome page', tool: 'browser_open', args: { url: pageUrl } },
          { description: 'Report', tool: 'finish', args: { summary: 'The page is open.' } },
        ],
      };
    }
    if (system.includes('gather requirements')) return { questions: [] };
    return { facts: [] };
  };
  return startFakeOpenAI({
    answer: (json) => JSON.stringify(replyFor(String(json.messages.find((m) => m.role === 'system')?.content ?? ''))),
  });
}

/** Clicks the first button with this label when it is on screen; answers whether it was. */
const clickIfShown = (driver, label) =>
  driver.exec(
    `const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0] && !x.disabled);
     if (b) b.click(); return !!b;`,
    [label],
  );

/** Evaluates an expression in the agent browser's tab at `url`, over DevTools. */
async function inAgentTab(url, expression) {
  const tabs = await (await fetch('http://127.0.0.1:9222/json/list')).json();
  const tab = tabs.find((t) => t.type === 'page' && t.url === url);
  if (!tab) return undefined;
  const socket = new WebSocket(tab.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  try {
    socket.send(JSON.stringify({ id: 1, method: 'Runtime.evaluate', params: { expression, returnByValue: true } }));
    const answer = await new Promise((resolve) =>
      socket.on('message', (data) => {
        const message = JSON.parse(String(data));
        if (message.id === 1) resolve(message);
      }),
    );
    return answer.result?.result?.value;
  } finally {
    socket.close();
  }
}

const frameSource = (driver) =>
  driver.exec(`const img = document.querySelector('img[alt="Live browser rendering"]'); return img ? img.getAttribute('src') : null;`);
const badge = (driver) => driver.exec(`const b = document.querySelector('[data-testid="control-badge"]'); return b && b.textContent;`);

async function main() {
  const visits = [];
  const site = createServer((req, res) => {
    visits.push(req.url);
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(req.url === '/linked' ? LINKED_PAGE : PAGE);
  });
  await new Promise((r) => site.listen(0, '127.0.0.1', r));
  const address = `http://127.0.0.1:${site.address().port}/welcome`;
  const second = `http://127.0.0.1:${site.address().port}/second`;
  const model = await startFakeModel(address);

  const { driver } = await run.openDriver(app);
  await waitForShell(driver, 'the page');

  try {
    await check('the agent opens a local page in the pane and its live pictures appear', async () => {
      await useModel(driver, { provider: 'openai', label: 'Fake model', secret: API_KEY, preview: 'sk-e2e••••cdef', model: 'fake', base_url: model.baseUrl });

      const input = await driver.find('css selector', AGENT_INPUT);
      await driver.click(input);
      await driver.type(input, `Open ${address} in the browser`);
      await driver.click(await driver.find('xpath', '//button[normalize-space()="Send"]'));
      await waitFor(() => clickIfShown(driver, 'Approve & run'), 'the plan to approve');
      // The step touches the machine; depending on the approval level it asks once more.
      await waitFor(async () => {
        await clickIfShown(driver, 'Approve & continue');
        const text = await pageText(driver);
        return text.includes('Completed') && text.includes('2/2 steps');
      }, 'the task to finish', 90000).catch(async (error) => {
        throw new Error(`${error.message}; the page shows:\n${await pageText(driver)}`);
      });
      await waitFor(() => driver.exec(`return !!document.querySelector('section[aria-label="Remote browser"]');`), 'the pane');
      await waitFor(() => visits.includes('/welcome'), 'the agent browser to fetch the page');
      const first = await waitFor(async () => {
        const src = await frameSource(driver);
        return src && src.startsWith('data:image/png;base64,') ? src : null;
      }, 'a live picture');
      assert.ok(first.length > 1000, 'the picture is a real screenshot');
      assert.equal(await driver.exec(`return document.querySelector('input[aria-label="Address"]').value;`), address);
      const timeline = await driver.exec(`return document.querySelector('aside[aria-label="Execution Timeline"]').innerText;`);
      assert.match(timeline, /Launching Browser/);
      assert.match(timeline, new RegExp(`Browser ready at ${address.replace(/[.?]/g, '\\$&')}`));
      assert.equal(await badge(driver), 'AI CONTROL');
      assert.ok(
        await driver.exec(`return [...document.querySelectorAll('[role="tab"]')].some((t) => t.textContent === 'Welcome page');`),
        'the tab strip shows the page',
      );
      assert.ok(model.requests.some((r) => r.path === '/v1/chat/completions'), 'the model planned the task');
    });

    await check('while the agent drives, the picture does not pass the user\'s typing on', async () => {
      const area = await driver.find('css selector', '[data-testid="picture-area"]');
      await driver.click(area);
      await driver.type(area, 'zzz');
      await sleep(1500);
      assert.equal(await inAgentTab(address, 'document.getElementById("note").value'), '');
    });

    await check('after "Take Control" the user clicks into the page and types through the picture', async () => {
      const before = await frameSource(driver);
      await driver.click(await driver.find('xpath', '//button[normalize-space()="Take Control"]'));
      assert.equal(await badge(driver), 'USER CONTROL');
      const area = await driver.find('css selector', '[data-testid="picture-area"]');
      // The text field fills the middle of the page, so the picture's middle lands in it.
      await driver.click(await driver.find('css selector', 'img[alt="Live browser rendering"]'));
      await waitFor(async () => (await inAgentTab(address, 'document.activeElement && document.activeElement.id')) === 'note', 'the field to take focus');
      await driver.type(area, 'Pa55 word');
      await waitFor(async () => (await inAgentTab(address, 'document.getElementById("note").value')) === 'Pa55 word', 'the typed text in the page');
      await waitFor(async () => (await frameSource(driver)) !== before, 'a new picture showing the text');
      assert.match(await driver.exec('return document.body.innerText;'), /You have direct control — clicks, typing, and navigation go to this browser\./);
    });

    await check('a link the user clicks in the picture moves the address bar and the tab title with the page', async () => {
      const linked = address.replace('/welcome', '/linked');
      // A link over the whole page, so the picture's middle lands on it.
      await inAgentTab(
        address,
        `document.body.insertAdjacentHTML('beforeend', '<a href="/linked" style="position:fixed;inset:0;z-index:9">next</a>'); true`,
      );
      const planned = model.requests.length;
      await driver.click(await driver.find('css selector', 'img[alt="Live browser rendering"]'));
      await waitFor(() => visits.includes('/linked'), 'the browser to follow the link');
      await waitFor(
        async () => (await driver.exec(`return document.querySelector('input[aria-label="Address"]').value;`)) === linked,
        'the address bar to show the linked page',
        10000,
      );
      await waitFor(
        () => driver.exec(`return [...document.querySelectorAll('[role="tab"]')].some((t) => t.textContent === arguments[0]);`, [LINKED_TITLE]),
        'the tab strip to show the linked page\'s title',
        10000,
      );
      assert.equal(await badge(driver), 'USER CONTROL');
      assert.equal(model.requests.length, planned, 'the agent did nothing');
    });

    await check('"Return to AI" gives control back and closing hides the pane', async () => {
      await driver.click(await driver.find('xpath', '//button[normalize-space()="Return to AI"]'));
      assert.equal(await badge(driver), 'AI CONTROL');
      // A hand-over is done when it happens; its entries never read as still running.
      const handovers = await driver.exec(
        `return [...document.querySelectorAll('aside[aria-label="Execution Timeline"] li')].map((li) => li.innerText)
           .filter((text) => /Human Takeover|AI Control Resumed/.test(text));`,
      );
      assert.equal(handovers.length, 2, handovers.join('\n'));
      for (const entry of handovers) assert.ok(/\bDONE\b/.test(entry) && !/RUNNING/.test(entry), entry);
      await driver.click(await driver.find('css selector', 'button[aria-label="Close Remote Browser"]'));
      await waitFor(() => driver.exec(`return !document.querySelector('section[aria-label="Remote browser"]');`), 'the pane to close');
    });
    await check('"/browser" opens the pane at another local address without the model', async () => {
      // Saved messages are embedded for memory; only a chat call would mean the model was asked.
      const asked = () =>
        model.requests.filter((r) => r.path === '/v1/chat/completions' && JSON.stringify(r.json).includes('/browser')).length;
      const input = await driver.find('css selector', AGENT_INPUT);
      await driver.click(input);
      await driver.type(input, `/browser ${second}`);
      await driver.click(await driver.find('xpath', '//button[normalize-space()="Send"]'));
      await waitFor(
        () => driver.exec(`return document.body.innerText.includes('Opened ORVANE Interactive Browser to');`),
        'the assistant message',
      );
      await waitFor(() => driver.exec(`return !!document.querySelector('section[aria-label="Remote browser"]');`), 'the pane');
      await waitFor(() => visits.includes('/second'), 'the agent browser to fetch the second page');
      assert.equal(await driver.exec(`return document.querySelector('input[aria-label="Address"]').value;`), second);
      await waitFor(
        () => driver.exec(`return document.querySelector('aside[aria-label="Execution Timeline"]').innerText.includes('Opened ' + arguments[0]);`, [second]),
        'the "Opening Browser" entry to succeed',
      );
      assert.equal(asked(), 0, '"/browser" needs no model call');
    });

  } finally {
    await driver.endSession().catch(() => {});
    await stopAgentBrowser(home);
    await new Promise((r) => site.close(r));
    await new Promise((r) => model.server.close(r));
  }
}

process.on('exit', () => killAgentBrowser(home));

await run.execute(main, 260000);
