// End to end: the window shell as a user meets it, without the test driver
// (under WebKitWebDriver the page's file chooser is answered by the driver
// itself, and its session ends with a crashed page). The app starts on a
// desktop of its own with a key for a local fake Ollama-format server; the run
// clicks and types with xdotool and reads the window through AT-SPI.
// - The page's web process killed while an answer streams: the shell reloads
//   the page, which comes back where the user was, past the login gate, with a
//   notice of what happened, the chat answered before on screen and the
//   interrupted question's reply marked cut off.
// - The paperclip's dialog over a folder of a PDF, a Word file, a CSV, a PNG
//   and a text file lists the four the reader takes, offers "All supported
//   files" and "All files", and attaches all four at once.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startFakeOllama } from './fake_models.mjs';
import { LOCAL_MODE, accessibleNodes, clickNode, createRun, privateDesktop, sleep, waitFor, webProcessOf } from './harness.mjs';

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');
assert.ok(process.env.ORVANE_INVOKE, 'ORVANE_INVOKE must name the orvane-invoke binary');

const run = createRun('orvane-window-e2e-');
const { home, env, start, check, invoke } = run;

const MODEL = 'qwen2.5:7b';
const QUESTION = 'What is the capital of Portugal?';
const ANSWER = 'Lisbon is the capital of Portugal.';
const CAUGHT = 'And the capital of Spain?';
// Its first part (six characters) is written, then the stream waits until the run ends.
const CAUGHT_ANSWER = 'Madrid is the capital of Spain.';
const DOCUMENTS = ['notes.docx', 'photo.png', 'report.pdf', 'table.csv'];

const xdotool = (...args) => execFileSync('xdotool', args, { env }).toString().trim();
const nodes = (pid) => accessibleNodes(env, pid);
const named = (pid, test) => nodes(pid).find((n) => test(n) && n[5] > 1 && n[6] > 1);
const shows = (pid, text) => nodes(pid).some((n) => n[1].includes(text) || n[2].includes(text));

/** Passes the login gate (local mode) once the page shows it. */
async function enterLocalMode(pid) {
  const gate = await waitFor(() => named(pid, (n) => n[1] === LOCAL_MODE), 'the login gate', 60000);
  clickNode(env, gate);
  await waitFor(() => named(pid, (n) => n[1] === 'Ask the agent'), 'the Command Center', 30000);
}

async function main() {
  const desktop = await privateDesktop(env, '1400x900x24');
  let endHold;
  const held = new Promise((resolve) => (endHold = resolve));
  const fake = await startFakeOllama({
    models: [MODEL],
    answer: (json) => {
      if (json.messages[0]?.content?.startsWith?.('You classify a user message')) return '{"intent":"chat"}';
      return json.messages.at(-1)?.content === CAUGHT ? { text: CAUGHT_ANSWER, hold: held } : ANSWER;
    },
    piece: 6,
    pause: 5,
  });
  invoke('credentials_save', { input: { provider: 'ollama', label: 'Ollama (local)', secret: '', preview: '', model: null, base_url: fake.baseUrl } });
  const folder = path.join(home, 'papers');
  mkdirSync(folder);
  for (const name of [...DOCUMENTS, 'readme.txt']) writeFileSync(path.join(folder, name), `contents of ${name}\n`);

  const window = start(app, []);
  try {
    await enterLocalMode(window.pid);

    await check('a chat is answered by the local model', async () => {
      await waitFor(() => !shows(window.pid, 'No LLM configured'), 'the model to be detected', 30000);
      clickNode(env, named(window.pid, (n) => n[1] === 'Ask the agent'));
      xdotool('type', '--delay', '15', QUESTION);
      xdotool('key', 'Return');
      await waitFor(() => shows(window.pid, ANSWER), 'the answer', 60000);
    });

    await check('a web process killed mid-answer: the page comes back where the user was and says what happened', async () => {
      clickNode(env, named(window.pid, (n) => n[1] === 'Ask the agent'));
      xdotool('type', '--delay', '15', CAUGHT);
      xdotool('key', 'Return');
      await waitFor(() => shows(window.pid, CAUGHT_ANSWER.slice(0, 6)), 'the answer to start', 60000);
      const web = webProcessOf(window.pid);
      assert.ok(web, 'the web process is found');
      process.kill(Number(web), 'SIGKILL');
      // What the reloaded page shows is looked at on every poll until it is all there.
      const seen = { gate: false, noModel: false };
      await waitFor(
        () => {
          const all = nodes(window.pid);
          const has = (text) => all.some((n) => n[1].includes(text) || n[2].includes(text));
          seen.gate ||= has(LOCAL_MODE);
          seen.noModel ||= has('No LLM configured');
          return (
            has('The app stopped unexpectedly and was reloaded.') &&
            has(QUESTION) &&
            has(ANSWER) &&
            has(CAUGHT) &&
            has('This answer was cut off') &&
            has('the app stopped before it was finished.')
          );
        },
        'the notice, the conversation and the cut-off reply in the reloaded page',
        60000,
      ).catch((error) => {
        const texts = nodes(window.pid).flatMap((n) => [n[1], n[2]]).filter(Boolean);
        throw new Error(`${error.message}: ${JSON.stringify(texts.slice(-40))}`);
      });
      assert.match(window.output, /ERROR orvane_desktop\] The page's web process crashed; reloading the page/);
      assert.notEqual(webProcessOf(window.pid), web);
      assert.ok(named(window.pid, (n) => n[1] === 'Ask the agent'), 'the Command Center shows');
      assert.equal(seen.gate, false, 'the login gate was shown again');
      assert.equal(seen.noModel, false, 'the panel said no model is configured');
    });

    await check('the attach dialog lists every document the reader takes, and attaches them all', async () => {
      clickNode(env, named(window.pid, (n) => n[0] === 'push button' && n[1].startsWith('Attach images or documents')));
      const chooser = await waitFor(() => named(window.pid, (n) => n[0] === 'file chooser'), 'the file dialog', 15000);
      const dialog = await waitFor(() => {
        try {
          return xdotool('search', '--onlyvisible', '--name', `^${chooser[1]}$`).split('\n')[0];
        } catch {
          return null;
        }
      }, 'the dialog window', 15000);
      await sleep(1000); // mapped and drawn before it takes keys
      xdotool('windowfocus', '--sync', dialog);
      xdotool('key', 'ctrl+l');
      await sleep(500);
      xdotool('type', '--delay', '15', `${folder}/`);
      await sleep(500);
      xdotool('key', 'Return');
      const listed = () => nodes(window.pid).filter((n) => n[0] === 'table cell' && /\.\w+$/.test(n[1])).map((n) => n[1]).sort();
      await waitFor(() => listed().length >= DOCUMENTS.length, 'the folder listed', 15000).catch((error) => {
        throw new Error(`${error.message}: ${JSON.stringify(nodes(window.pid).filter((n) => n[1] || n[2]).slice(-60))}`);
      });
      await sleep(500); // the list fills in one go; let it settle
      assert.deepEqual(listed(), DOCUMENTS);
      const filters = nodes(window.pid).filter((n) => n[0] === 'menu item' && /files|\*\.|Images/.test(n[1])).map((n) => n[1]);
      assert.deepEqual(filters, ['All supported files', 'Images', '*.pdf', '*.docx', '*.doc', '*.xlsx', '*.xls', '*.csv', '*.pptx', 'All files']);
      assert.ok(named(window.pid, (n) => n[0] === 'combo box' && n[1] === 'All supported files'), 'the supported files are the filter shown');
      xdotool('key', 'ctrl+a');
      clickNode(env, named(window.pid, (n) => n[0] === 'push button' && n[1] === 'Open'));
      await waitFor(() => DOCUMENTS.every((name) => named(window.pid, (n) => n[1] === `Remove ${name}`)), 'the four attachments', 15000);
    });
  } finally {
    endHold();
    window.kill('SIGTERM');
    await window.exited;
    fake.server.close();
    desktop.stop();
  }
}

await run.execute(main, 240000);
