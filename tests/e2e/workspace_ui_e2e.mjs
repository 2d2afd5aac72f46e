// End to end: the Workspace as a user meets it in the real app, on a desktop
// of its own. At 900×600 every header control is reachable (the ones that do
// not fit are in the "More controls" menu) and each one does its job; a task
// that runs `ls` shows the listing under its step; a command the host blocks
// shows as refused while the plan waits for approval, with no approval asked.
// Texts and layout a user noticed: the narrow Command Center beside the
// browser keeps its labels on one line, the saved-key row keeps its label
// readable at 900×600, notes are readable in the light theme, headings stand
// out, the Files pane names conversations, and the sidebar and its data size
// follow what happened.
import assert from 'node:assert/strict';
import { agentRoleAnswer, startFakeOllama, useOllama } from './fake_models.mjs';
import {
  ask,
  clickHeader,
  clickWhenShown,
  createRun,
  pageText,
  privateDesktop,
  resizeApp,
  stopAgentBrowser,
  waitFor as waitForWithin,
  waitForShell,
} from './harness.mjs';

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');

const run = createRun('orvane-workspace-ui-e2e-');
const { home, env, check } = run;
const waitFor = (predicate, what, ms = 30000) => waitForWithin(predicate, what, ms);
const MODEL = 'qwen2.5:7b';

const LIST_PLAN = {
  summary: 'Write a note, then show the folder.',
  steps: [
    { description: 'Write the tide note', tool: 'sandbox_write_file', args: { path: 'tide-notes.txt', content: 'high water 06:12' } },
    { description: 'Show the folder', tool: 'sandbox_run', args: { command: 'ls' } },
    { description: 'Done', tool: 'finish', args: { summary: 'The folder holds the tide note.' } },
  ],
};
const BLOCKED_PLAN = {
  summary: 'Clear the disk.',
  steps: [{ description: 'Wipe everything', tool: 'sandbox_run', args: { command: 'rm -rf /' } }],
};

/** Resizes the app's window and waits for the page to follow and the header to settle on one folding (it must not keep switching). */
const resize = (driver, width, height) => resizeApp(driver, env, width, height, "return document.querySelector('header').innerHTML;", 'the header to settle');

const bodyHas = async (driver, text) => (await pageText(driver)).includes(text);
const pressEscape = (driver) =>
  driver.exec("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); return null;");

async function headerChecks(driver) {
  await check('at 900×600 every header control is in view or in the overflow menu, and does its job', async () => {
    await resize(driver, 900, 600);
    const places = {};
    places.Chats = await clickHeader(driver, 'Chats');
    await waitFor(() => driver.exec('return !!document.querySelector(\'section[data-tab="chat-history"]\');'), 'the Chats tab');
    places.Workspace = await clickHeader(driver, 'Workspace');
    await waitFor(() => driver.exec('return !document.querySelector(\'section[data-tab="home"]\').hidden;'), 'the Workspace');

    places.Search = await clickHeader(driver, 'Focus command input');
    await waitFor(() => driver.exec('return !!document.querySelector(\'[role="dialog"][aria-label="Command palette"]\');'), 'the palette');
    await pressEscape(driver);

    places.plane = await clickHeader(driver, 'Toggle execution plane');
    await waitFor(() => bodyHas(driver, 'Switched execution plane to backend mode'), 'the plane notice');
    await clickHeader(driver, 'Toggle execution plane');
    await waitFor(() => bodyHas(driver, 'Switched execution plane to local mode'), 'the plane back to local');

    places.Files = await clickHeader(driver, 'Show files pane');
    await waitFor(() => driver.exec('return !!document.querySelector(\'[data-split-first="home-files"]\');'), 'the files pane');
    await clickHeader(driver, 'Hide files pane');

    places.Browser = await clickHeader(driver, 'Show remote browser');
    await waitFor(() => driver.exec('return !!document.querySelector(\'section[aria-label="Remote browser"]\');'), 'the browser pane');
    // Beside a 900 px window the pane still gets a usable width.
    const paneWidth = await driver.exec('return document.querySelector(\'section[aria-label="Remote browser"]\').getBoundingClientRect().width;');
    assert.ok(paneWidth >= 250, `the browser pane is ${paneWidth}px wide`);
    await clickHeader(driver, 'Hide remote browser');

    places.settings = await clickHeader(driver, 'Open settings');
    await waitFor(() => driver.exec('return !!document.querySelector(\'section[data-tab="settings"]\');'), 'the Settings tab');
    places.user = await clickHeader(driver, 'Open user menu');
    await waitFor(() => driver.exec(`const item = [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent.trim() === 'Log Out');
      if (!item) return false; const r = item.getBoundingClientRect(); return r.right <= innerWidth && r.bottom <= innerHeight;`), 'Log Out in view');
    await pressEscape(driver);
    await clickHeader(driver, 'Workspace');

    // Too narrow for all of them: some went to the menu, none was lost.
    assert.ok(Object.values(places).includes('menu'), JSON.stringify(places));
  });

  await check('at the default 1200×800 the user menu is in view', async () => {
    await resize(driver, 1200, 800);
    assert.equal(await clickHeader(driver, 'Open user menu'), 'row');
    await pressEscape(driver);
  });

  await check('beside the browser at 1200×800 the Command Center keeps its labels and its empty input on one line', async () => {
    await clickHeader(driver, 'Show remote browser');
    await waitFor(() => driver.exec('return !!document.querySelector(\'section[aria-label="Remote browser"]\');'), 'the browser pane');
    const heights = await waitFor(
      () =>
        driver.exec(`const line = (el) => el && { height: el.getBoundingClientRect().height, lineHeight: parseFloat(getComputedStyle(el).lineHeight) };
          const title = [...document.querySelectorAll('h1')].find((h) => h.textContent === 'Command Center');
          const mode = [...document.querySelectorAll('button[role="switch"]')].find((b) => b.textContent === 'Agent mode');
          const input = document.querySelector('textarea[aria-label="Ask the agent"]');
          return title && mode && input && { title: line(title), mode: line(mode), input: input.getBoundingClientRect().height, inputTip: input.title };`),
      'the Command Center beside the browser',
    );
    assert.ok(heights.title.height < heights.title.lineHeight * 1.5, JSON.stringify(heights));
    assert.ok(heights.mode.height < heights.mode.lineHeight * 1.5, JSON.stringify(heights));
    assert.ok(heights.input <= 44, JSON.stringify(heights));
    assert.match(heights.inputTip, /^Ask anything — ORVANE plans/);
    await clickHeader(driver, 'Hide remote browser');
  });
}

/** Approves the plan, then every step the approval dialog asks about, until the run is over. */
async function approveAll(driver) {
  await clickWhenShown(driver, '//section[@aria-label="Plan approval"]//button[normalize-space()="Approve & run"]', 'the plan card');
  await waitFor(async () => {
    const state = await driver.exec(`
      const approve = [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === 'Approve & continue');
      if (approve) { approve.click(); return 'approved'; }
      return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Send') ? 'idle' : 'busy';`);
    return state === 'idle';
  }, 'the run to end', 60000);
}

async function taskChecks(driver, plans) {
  await check('a task that runs ls shows the listing under its step', async () => {
    plans.push(LIST_PLAN);
    await ask(driver, 'show me the folder');
    await approveAll(driver);
    await waitFor(() => bodyHas(driver, 'The folder holds the tide note.'), 'the summary');
    // Opens the finished step list if it is folded; the outputs below are the check.
    await driver.exec(`const b = document.querySelector('section[aria-label="Steps"] button[aria-expanded="false"]');
      if (b) b.click();`);
    const outputs = await waitFor(
      () => driver.exec("const o = [...document.querySelectorAll('[data-testid=\"step-output\"]')]; return o.length ? o.map((e) => e.innerText) : null;"),
      'the step outputs',
    );
    assert.ok(outputs.some((text) => text.includes('tide-notes.txt')), JSON.stringify(outputs));
  });

  await check('a command the host blocks shows as refused while the plan waits, and nothing asks to approve it', async () => {
    plans.push(BLOCKED_PLAN);
    await ask(driver, 'clear the disk');
    await waitFor(() => driver.exec('return !!document.querySelector(\'section[aria-label="Plan approval"]\');'), 'the plan card');
    const refusal = await driver.exec("const r = document.querySelector('[data-testid=\"step-refusal\"]'); return r && r.innerText;");
    assert.match(refusal ?? '', /^Will not run: This command is blocked for safety: it contains 'rm -rf \/'/);
    assert.ok(!(await bodyHas(driver, 'The safety check could not run')));
    await clickWhenShown(driver, '//section[@aria-label="Plan approval"]//button[normalize-space()="Reject"]', 'Reject');
    await waitFor(() => bodyHas(driver, 'Plan discarded'), 'the discarded plan');
  });
}

// WCAG contrast of two CSS rgb() colours.
const CONTRAST = `const rgb = (c) => c.match(/[\\d.]+/g).slice(0, 3).map(Number);
  const lum = (c) => { const [r, g, b] = rgb(c).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
  const contrast = (a, b) => { const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x); return (hi + 0.05) / (lo + 0.05); };`;

async function beforeModelChecks(driver) {
  await check('before any model or run, the sidebar names the Workspace tab and the no-model note is readable in the light theme', async () => {
    await waitFor(() => bodyHas(driver, 'No runs yet — start a task from Workspace.'), 'the empty run list');
    const seen = await waitFor(
      () =>
        driver.exec(`${CONTRAST}
          const note = [...document.querySelectorAll('p')].find((p) => p.textContent.startsWith('No LLM configured'));
          if (!note) return null;
          let el = note; let bg = 'rgba(0, 0, 0, 0)';
          while (el && /rgba\\(0, 0, 0, 0\\)|transparent/.test(bg)) { bg = getComputedStyle(el).backgroundColor; el = el.parentElement; }
          return { theme: document.documentElement.dataset.theme, ratio: contrast(getComputedStyle(note).color, bg) };`),
      'the no-model note',
    );
    assert.equal(seen.theme, 'light');
    assert.ok(seen.ratio >= 4.5, JSON.stringify(seen));
  });
}

async function polishChecks(driver, plans) {
  await check('a chat reply heading is larger than its body text', async () => {
    await ask(driver, 'What does a tide heading look like?');
    const sizes = await waitFor(
      () =>
        driver.exec(`const h = [...document.querySelectorAll('[data-role="assistant"] h2')].find((e) => e.textContent === 'Tide heading');
          const p = h && h.parentElement.querySelector('p');
          return h && p && [parseFloat(getComputedStyle(h).fontSize), parseFloat(getComputedStyle(p).fontSize)];`),
      'the rendered heading',
    );
    assert.ok(sizes[0] > sizes[1] * 1.15, JSON.stringify(sizes));
  });

  await check('a plan shown for approval is headed as waiting for the review, not as working', async () => {
    plans.push({ summary: 'List the folder.', steps: [{ description: 'List it', tool: 'sandbox_run', args: { command: 'ls' } }] });
    await ask(driver, 'list the folder for review');
    await waitFor(() => driver.exec('return !!document.querySelector(\'section[aria-label="Plan approval"]\');'), 'the plan card');
    const header = await driver.exec("return document.querySelectorAll('section[aria-label=\"Steps\"] > button')[document.querySelectorAll('section[aria-label=\"Steps\"] > button').length - 1].innerText;");
    assert.match(header, /^Waiting for your review/);
    await clickWhenShown(driver, '//section[@aria-label="Plan approval"]//button[normalize-space()="Reject"]', 'Reject');
    await waitFor(() => bodyHas(driver, 'Plan discarded'), 'the discarded plan');
  });

  await check('the Files pane names each conversation folder by its title', async () => {
    await clickHeader(driver, 'Show files pane');
    const rows = await waitFor(
      () =>
        driver.exec(`const list = document.querySelector('ul[aria-label="Workspace files"]');
          return list && [...list.querySelectorAll('li')].map((li) => li.innerText.replace(/\\s+/g, ' ').trim());`),
      'the workspace folders',
    );
    assert.ok(rows.some((row) => /^show me the folder chat-/.test(row)), JSON.stringify(rows));
    await clickHeader(driver, 'Hide files pane');
  });

  await check('the local data size follows the saved conversations', async () => {
    const size = () => driver.exec('return document.querySelector(\'[data-testid="local-data-size"]\').textContent;');
    const before = await size();
    await ask(driver, 'What is the tide today? Please answer at length so the chat is saved.');
    await waitFor(async () => (await size()) !== before, `the size to change from ${before}`, 20000);
  });

  await check('at 900×600 the saved-key row keeps its label readable and the chat-memory line is two sentences', async () => {
    await resize(driver, 900, 600);
    await clickHeader(driver, 'Open settings');
    const row = await waitFor(
      () =>
        driver.exec(`const label = document.querySelector('section[aria-label="Saved keys"] li p');
          return label && { width: label.getBoundingClientRect().width, text: label.textContent };`),
      'the saved key',
    );
    assert.equal(row.text, 'Ollama (local)');
    assert.ok(row.width >= 100, JSON.stringify(row));
    const line = await waitFor(
      () => driver.exec("return [...document.querySelectorAll('p')].map((p) => p.textContent).find((t) => t.startsWith('Chat memory:'));"),
      'the chat-memory line',
    );
    assert.match(line, /^Chat memory: \d+\/\d+ turns indexed(?: \(\d+ pending\)\.| — fully indexed\.) Embeddings: Ollama local \(nomic-embed-text\)\.$/);
    await clickHeader(driver, 'Workspace');
    await resize(driver, 1200, 800);
  });
}

async function main() {
  const desktop = await privateDesktop(env, '1600x1000x24');
  const plans = [];
  const answer = ({ messages }) => {
    const last = messages.at(-1)?.content ?? '';
    const heading = last.includes('tide heading');
    // Questions about the tide are chats; everything else the model is asked to route is a task.
    const routing = messages[0]?.role === 'system' && messages[0].content.startsWith('You classify a user message');
    if (routing && /tide (heading|today)/.test(last)) return '{"intent":"chat"}';
    return (agentRoleAnswer(messages, () => plans.shift()) ?? ['chat', heading ? '## Tide heading\n\nBody text under it.' : 'Noted.'])[1];
  };
  const model = await startFakeOllama({ models: ['nomic-embed-text:latest', MODEL], answer });
  try {
    const { driver } = await run.openDriver(app);
    try {
      await waitForShell(driver, 'the shell');
      await beforeModelChecks(driver);
      await useOllama(driver, model.baseUrl);
      await headerChecks(driver);
      await taskChecks(driver, plans);
      await polishChecks(driver, plans);
    } finally {
      await driver.endSession().catch(() => {});
      await stopAgentBrowser(home);
    }
  } finally {
    model.server.close();
    desktop.stop();
  }
}

await run.execute(main, 240000);
