// End to end: what the real app keeps of a conversation when things go wrong,
// in one app start against a local OpenAI-format fake. A server that drops the
// connection mid-answer (the web view ends such a body as a normal end) shows
// a cut answer, stored incomplete and not indexed; a task whose plan waits for
// approval already has the user's message stored; a 5 MB text is refused
// before anything is sent, and a 5 MB paste at once; deleting the conversation on screen in Chats starts
// a new chat; a database folder that cannot be written shows a banner and the
// health panel's memory check says so, and once it can be written again while
// the app runs, what could not be saved is saved and the banner goes; a
// database file that is no database at all is set aside at the next start, the
// user is told, and chats are saved again.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { agentRoleAnswer, startFakeOpenAI, useModel } from './fake_models.mjs';
import { AGENT_INPUT, ask, clickWhenShown, createRun, hostCall, openTab, pageText, panelIdle, waitFor as waitForWithin, waitForShell } from './harness.mjs';

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');
assert.ok(process.env.DISPLAY, 'an X display is required (scripts/test.sh starts Xvfb)');

const run = createRun('orvane-keeping-e2e-');

const API_KEY = 'sk-e2e-fake-0123456789abcdef';
const CUT_QUESTION = 'Why is the sky blue?';
const CUT_TEXT = 'Sunlight scatters off the air, and blue';
const TASK = 'Write a haiku file into the workspace';
const SUM_QUESTION = 'What is two plus two?';
const SUM_ANSWER = 'Two plus two is four.';
const LATER_QUESTION = 'And what is three plus three?';

const waitFor = (predicate, what, ms = 30000) => waitForWithin(predicate, what, ms);
const sessionOf = (driver) => driver.exec("return localStorage.getItem('orvane_session_id');");
const storedMessages = (driver, id) => hostCall(driver, 'db_get_messages', { conversationId: id, limit: 100, offset: 0 });

/** Answers each call by its role: the task is planned, questions answered, the sky question cut. */
function answer({ messages }) {
  const last = messages.at(-1)?.content ?? '';
  const role = agentRoleAnswer(messages, () => ({
    summary: 'Write the haiku',
    steps: [{ description: 'Write haiku.txt', tool: 'sandbox_write_file', args: { path: 'haiku.txt', content: 'An old pond' } }],
  }));
  if (role?.[0] === 'route') return last.includes(TASK) ? role[1] : '{"intent":"chat"}';
  if (role) return role[1];
  if (last.includes(CUT_QUESTION)) return { text: CUT_TEXT, drop: true };
  return SUM_ANSWER;
}

// The database folder is made read-only with a read-only bind mount (root
// writes through permissions), or by its mode for anyone else.
let readOnly = null;
function makeReadOnly(dir) {
  if (process.getuid() === 0) {
    execFileSync('mount', ['--bind', dir, dir]);
    readOnly = dir;
    execFileSync('mount', ['-o', 'remount,ro,bind', dir]);
  } else {
    execFileSync('chmod', ['0555', dir]);
  }
}
// While the app runs it holds the file open, so the mount is made writable in
// place; it goes once the app is gone.
function writableWhileRunning(dir) {
  if (readOnly !== null) execFileSync('mount', ['-o', 'remount,rw,bind', dir]);
  else execFileSync('chmod', ['0755', dir]);
}
function unmountReadOnly() {
  if (readOnly === null) return;
  execFileSync('umount', ['-l', readOnly]);
  readOnly = null;
}
process.on('exit', unmountReadOnly);

const alertText = (driver) => driver.exec('const a = document.querySelector(\'[role="alert"]\'); return a ? a.textContent : null;');

function databaseFolder(root) {
  for (const entry of readdirSync(root, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && entry.name === 'orvane.db') return entry.parentPath ?? entry.path;
  }
  throw new Error('no database under the run HOME');
}

async function main() {
  const fake = await startFakeOpenAI({ apiKey: API_KEY, answer, piece: 5, slice: 23, pause: 5 });
  const { driver } = await run.openDriver(app);
  let first = null;

  try {
    await waitForShell(driver);
    await useModel(driver, { provider: 'openai', label: 'Fake OpenAI', secret: API_KEY, preview: 'sk-e2e••••cdef', model: 'fake-large', base_url: fake.baseUrl });

    await check('an answer whose connection drops mid-way is shown cut off, stored incomplete and not indexed', async () => {
      await ask(driver, CUT_QUESTION);
      await waitFor(() => driver.exec('return !!document.querySelector(\'[data-testid="cut-off"]\');'), 'the cut-off note');
      const note = await driver.exec('return document.querySelector(\'[data-testid="cut-off"]\').textContent;');
      assert.match(note, /cut off: The connection to OpenAI was lost before the reply finished\./);
      await panelIdle(driver);
      first = await sessionOf(driver);
      const stored = await waitFor(async () => {
        const rows = await storedMessages(driver, first);
        return rows.length === 2 ? rows : null;
      }, 'the question and the cut reply stored');
      assert.equal(stored[1].tool_result, 'incomplete');
      assert.ok(stored[1].content.startsWith(`${CUT_TEXT}\n\n[Reply cut off] `), stored[1].content);
      // Only the question gets a memory chunk.
      await waitFor(async () => (await hostCall(driver, 'db_memory_status')).chunk_count === 1, 'the question indexed');
      const status = await hostCall(driver, 'db_memory_status');
      assert.equal(status.pending_count, 1, JSON.stringify(status));
    });

    await check("the user's message is stored while the plan waits for approval", async () => {
      await ask(driver, TASK);
      await waitFor(() => driver.exec('return !!document.querySelector(\'section[aria-label="Plan approval"]\');'), 'the plan card');
      const stored = await storedMessages(driver, first);
      assert.deepEqual(stored.map((m) => [m.role, m.content]).at(-1), ['user', TASK]);
      await clickWhenShown(driver, '//section[@aria-label="Plan approval"]//button[normalize-space()="Reject"]', 'Reject');
      await panelIdle(driver);
    });

    await check('a 5 MB paste is refused before sending, naming the limit', async () => {
      const before = fake.requests.length;
      const stored = (await storedMessages(driver, first)).length;
      await driver.exec(
        `const el = document.querySelector(arguments[0]);
         Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(el, 'x'.repeat(5 * 1024 * 1024));
         el.dispatchEvent(new Event('input', { bubbles: true }));`,
        [AGENT_INPUT],
      );
      await driver.click(await driver.find('xpath', '//button[normalize-space()="Send"]'));
      await waitFor(() => driver.exec('const a = document.querySelector(\'[role="alert"]\'); return a && a.textContent.includes("500 KB");'), 'the refusal');
      assert.equal(fake.requests.length, before, 'nothing went to the model');
      assert.equal((await storedMessages(driver, first)).length, stored);
      assert.equal(await driver.exec(`return document.querySelector(arguments[0]).value.length;`, [AGENT_INPUT]), 5 * 1024 * 1024);
      await driver.exec(
        `const el = document.querySelector(arguments[0]);
         Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(el, '');
         el.dispatchEvent(new Event('input', { bubbles: true }));`,
        [AGENT_INPUT],
      );
    });

    await check('a paste too long to send is refused at once, and a long one that fits lands after a note', async () => {
      const paste = (size) =>
        driver.exec(
          `const el = document.querySelector(arguments[0]);
           el.focus();
           const data = new DataTransfer();
           data.setData('text/plain', 'z'.repeat(arguments[1]));
           const started = performance.now();
           el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
           return performance.now() - started;`,
          [AGENT_INPUT, size],
        );
      await driver.exec('document.querySelector(\'[role="alert"] button[aria-label="Dismiss"]\')?.click(); return null;');
      const ms = await paste(5 * 1024 * 1024);
      assert.ok(ms < 1000, `the refusal took ${ms} ms`);
      await waitFor(() => driver.exec('const a = document.querySelector(\'[role="alert"]\'); return a && a.textContent.includes("too long to paste");'), 'the paste refusal');
      assert.equal(await driver.exec('return document.querySelector(arguments[0]).value.length;', [AGENT_INPUT]), 0);
      await paste(200_000);
      await waitFor(async () => (await driver.exec('return document.querySelector(arguments[0]).value.length;', [AGENT_INPUT])) === 200_000, 'the long paste in the field');
      await driver.exec(
        `const el = document.querySelector(arguments[0]);
         Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(el, '');
         el.dispatchEvent(new Event('input', { bubbles: true }));`,
        [AGENT_INPUT],
      );
    });

    await check('deleting the conversation on screen in Chats starts a new chat', async () => {
      assert.ok(await openTab(driver, 'Chats'), 'the Chats tab');
      await waitFor(() => driver.exec('return !!document.querySelector(\'button[aria-label="Delete conversation"]\');'), 'the conversation row');
      assert.match(await pageText(driver), /1 conversation\b/);
      await driver.exec('document.querySelector(\'button[aria-label="Delete conversation"]\').click();');
      await waitFor(async () => (await sessionOf(driver)) !== first, 'a new chat session');
      assert.ok(await openTab(driver, 'Workspace'), 'the Workspace tab');
      await waitFor(async () => (await pageText(driver)).includes('What can I help you with today?'), 'the empty new chat');
      assert.deepEqual(await hostCall(driver, 'db_list_conversations', { limit: 10, offset: 0 }), []);
    });

  } finally {
    await driver.endSession().catch(() => {});
  }

  // The app keeps its database connection open, so the folder is made
  // read-only before a second start, as a user's read-only folder would be.
  await waitFor(() => run.appProcesses().length === 0, 'the app to exit', 15000);
  const dbDir = databaseFolder(run.home);
  makeReadOnly(dbDir);
  try {
    await driver.newSession();
    await waitForShell(driver);
    await waitFor(
      async () => !(await pageText(driver)).includes('No LLM configured'),
      'the model configuration to be detected',
    );

    await check('with the database folder read-only a save failure shows a banner and Health says the store is unwritable', async () => {
      await ask(driver, SUM_QUESTION);
      await waitFor(async () => (await pageText(driver)).includes(SUM_ANSWER), 'the answer');
      const banner = await waitFor(
        () => driver.exec('const a = document.querySelector(\'[role="alert"]\'); return a && a.textContent;'),
        'the save banner',
      );
      assert.match(banner, /could not be saved \(cannot save conversation: attempt to write a readonly database\)/);
      assert.ok(await openTab(driver, 'Settings'), 'the Settings tab');
      await waitFor(async () => (await pageText(driver)).includes('Memory store unwritable'), 'the memory check', 40000);
      assert.ok(await openTab(driver, 'Workspace'), 'the Workspace tab');
    });

    await check('once the folder can be written again, what was kept is saved and the banner goes', async () => {
      const session = await sessionOf(driver);
      writableWhileRunning(dbDir);
      await ask(driver, LATER_QUESTION);
      await waitFor(async () => (await pageText(driver)).split(SUM_ANSWER).length > 2, 'the second answer');
      await panelIdle(driver);
      const stored = await waitFor(async () => {
        const rows = await storedMessages(driver, session);
        return rows.length === 4 ? rows : null;
      }, 'the whole conversation stored');
      assert.deepEqual(stored.map((m) => m.content), [SUM_QUESTION, SUM_ANSWER, LATER_QUESTION, SUM_ANSWER]);
      await waitFor(async () => !((await alertText(driver)) ?? '').includes('could not be saved'), 'the banner to go');
      assert.ok(await openTab(driver, 'Chats'), 'the Chats tab');
      await waitFor(async () => /\b1 conversation\b/.test(await pageText(driver)), 'the conversation listed in Chats');
    });
  } finally {
    await driver.endSession().catch(() => {});
    await waitFor(() => run.appProcesses().length === 0, 'the app to exit', 15000).catch(() => {});
    unmountReadOnly();
    writableWhileRunning(dbDir);
  }

  // A database file that is no database at all, as a failed disk or another
  // program might leave it, is set aside at the next start.
  const dbFile = path.join(dbDir, 'orvane.db');
  for (const companion of ['-wal', '-shm']) rmSync(`${dbFile}${companion}`, { force: true });
  writeFileSync(dbFile, 'x'.repeat(4096));
  try {
    await driver.newSession();
    await waitForShell(driver);
    await check('an unreadable database is set aside with a notice, and chats are saved again', async () => {
      await waitFor(async () => (await pageText(driver)).includes('Your conversation history could not be read'), 'the notice');
      assert.ok(existsSync(`${dbFile}.corrupt`), 'the unreadable file is kept');
      await driver.exec('document.querySelector(\'button[aria-label="Close notice"]\').click();');
      await waitFor(async () => !(await pageText(driver)).includes('Your conversation history could not be read'), 'the notice to close');
      await waitFor(
        async () => !(await pageText(driver)).includes('No LLM configured'),
        'the model configuration to be detected',
      );
      await ask(driver, SUM_QUESTION);
      await panelIdle(driver);
      const session = await sessionOf(driver);
      await waitFor(async () => (await storedMessages(driver, session)).length === 2, 'the new chat stored');
      const listed = await hostCall(driver, 'db_list_conversations', { limit: 10, offset: 0 });
      assert.deepEqual(listed.map((c) => c.id), [session]);
    });
  } finally {
    await driver.endSession().catch(() => {});
    rmSync(`${dbFile}.corrupt`, { force: true });
    fake.server.close();
  }
}

const { check } = run;
await run.execute(main, 240000);
