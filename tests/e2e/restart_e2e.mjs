// End to end: a conversation survives a restart of the real app. A message is
// answered by a local fake Ollama-compatible server; after the app is closed
// and started again the conversation is on screen, the next message goes on in
// it with the earlier turns as history, and its stored title stays the first
// question. A long conversation (221 stored messages) continued from the
// Chats view and again after a restart opens at its newest messages, draws
// only the rows near the view, answers with its newest turns as history,
// pages older messages in from the top without moving the view, keeps a
// selection while it scrolls out of view, and "Latest" goes back down. The
// fake speaks the real wire format (newline-delimited JSON chat, model
// listing, embeddings) with the CORS answers the page needs.
import assert from 'node:assert/strict';
import { startFakeOllama, useModel } from './fake_models.mjs';
import { ask, clickWhenShown, createRun, openTab, pageText, panelIdle, sleep, waitFor as waitForWithin, waitForShell } from './harness.mjs';

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');
assert.ok(process.env.ORVANE_INVOKE, 'ORVANE_INVOKE must name the orvane-invoke binary');
assert.ok(process.env.DISPLAY, 'an X display is required (scripts/test.sh starts Xvfb)');

const run = createRun('orvane-restart-e2e-');
const { env, start, check, appProcesses } = run;

const MODEL = 'qwen2.5:7b';
const FIRST = 'What is the capital of France?';
const FIRST_ANSWER = 'Paris is the capital of France.';
const SECOND = 'What about Spain?';
const SECOND_ANSWER = 'Madrid is the capital of Spain.';
const LONG_ID = 'long-conversation';
const LONG_TITLE = 'A long conversation';
const LONG_COUNT = 221;
const THIRD = 'Sum it all up, please.';
const THIRD_ANSWER = 'It was a long talk.';
// The seeded messages: an answer first, then question and answer in turn, so the last is an answer.
const longText = (i) => (i % 2 ? `Question ${i}` : `Answer ${i}`);

const waitFor = (predicate, what, ms = 30000) => waitForWithin(predicate, what, ms);

/** The WebDriver client of this run. */
let driver;


/** The stored id of the long conversation's i-th message. */
const rowId = (i) => `${LONG_ID}-m${i}`;

/** Stores the long conversation through the real router, as earlier sessions would have. */
function seedLongConversation() {
  run.invoke('db_save_conversation', { id: LONG_ID, title: LONG_TITLE, model: MODEL, provider: 'ollama', workspace: '' });
  for (let i = 0; i < LONG_COUNT; i += 1) {
    run.invoke('db_save_message', {
      id: rowId(i), conversationId: LONG_ID, role: i % 2 ? 'user' : 'assistant', content: longText(i),
      tokenCount: 0, toolCall: '', toolResult: '',
    });
  }
}

/** The Command Center's message rows in the page, and their text. */
const SHOWN_ROWS = `
  const rows = [...document.querySelectorAll('[data-testid="conversation"] [data-message-id]')];
  return { rows: rows.map((r) => r.dataset.messageId), text: rows.map((r) => r.innerText).join(' | ') };`;

/** A row's top relative to the conversation's view, or null when it is not drawn. */
const ROW_TOP = `
  const row = document.querySelector('[data-message-id="' + arguments[0] + '"]');
  const view = document.querySelector('[data-testid="conversation"]');
  return row ? row.getBoundingClientRect().top - view.getBoundingClientRect().top : null;`;

/** Scrolls the conversation to the top of what it holds. */
const SCROLL_TO_TOP = `document.querySelector('[data-testid="conversation"]').scrollTop = 0; return null;`;

/** Whether a message with this text lies within the conversation's view. */
const IN_VIEW = `
  const view = document.querySelector('[data-testid="conversation"]').getBoundingClientRect();
  return [...document.querySelectorAll('[data-message-id]')].some((row) => {
    const r = row.getBoundingClientRect();
    return row.innerText.includes(arguments[0]) && r.bottom > view.top && r.top < view.bottom;
  });`;

/** Waits until the long conversation's i-th message is drawn in the Command Center. */
const waitForRow = (i) =>
  waitFor(
    () => driver.exec(`return !!document.querySelector('[data-testid="conversation"] [data-message-id="' + arguments[0] + '"]');`, [rowId(i)]),
    `message ${i} of the long conversation`,
  );

/** Starts the app in a new WebDriver session and waits for its page. */
async function openApp(driver) {
  await driver.newSession();
  await waitForShell(driver, 'the page');
}

/** Closes the app and waits until its process is gone. */
async function closeApp(driver) {
  await driver.endSession().catch(() => {});
  await waitFor(() => appProcesses().length === 0, 'the app to exit', 15000);
}

async function main() {
  const answers = [FIRST_ANSWER, SECOND_ANSWER, THIRD_ANSWER];
  const fake = await startFakeOllama({
    models: ['nomic-embed-text:latest', MODEL],
    // The router asks the model once a conversation is long: such a message is chat.
    answer: (json) =>
      json.messages[0]?.content?.startsWith('You classify')
        ? JSON.stringify({ intent: 'chat' })
        : answers.shift() ?? 'No scripted answer left.',
    piece: 5,
    pause: 5,
  });
  ({ driver } = await run.openDriver(app, { session: false }));
  let sessionId = null;

  try {
    await openApp(driver);
    await check('a local model entry on the fake server becomes the active model', async () => {
      await useModel(driver, { provider: 'ollama', label: 'Ollama (local)', secret: '', preview: '', model: null, base_url: fake.baseUrl });
    });

    await check('the first message is answered by an installed model and saved', async () => {
      await ask(driver, FIRST);
      await waitFor(async () => (await pageText(driver)).includes(FIRST_ANSWER), 'the first answer');
      await panelIdle(driver);
      // The default model is not installed: detection picked the installed chat model.
      assert.equal(fake.chats[0].model, MODEL);
      sessionId = await driver.exec("return localStorage.getItem('orvane_session_id');");
      assert.ok(sessionId);
      await waitFor(
        () =>
          driver.execAsync(
            `const done = arguments[arguments.length - 1];
             window.__ORVANE__.invoke('db_get_messages', { conversationId: arguments[0], limit: 30, offset: 0 }).then((m) => done(m.length === 2), () => done(false));`,
            [sessionId],
          ),
        'both messages saved',
      );
    });

    await closeApp(driver);
    await openApp(driver);

    await check('after a restart the conversation is on screen', async () => {
      await waitFor(async () => {
        const text = await pageText(driver);
        return text.includes(FIRST) && text.includes(FIRST_ANSWER);
      }, 'the earlier turns');
      assert.equal(await driver.exec("return localStorage.getItem('orvane_session_id');"), sessionId);
    });

    await check('the next message goes on in it, with the earlier turns as history', async () => {
      await ask(driver, SECOND);
      await waitFor(async () => (await pageText(driver)).includes(SECOND_ANSWER), 'the second answer');
      await panelIdle(driver);
      const sent = fake.chats[1].messages.filter((m) => m.role !== 'system').map((m) => [m.role, m.content]);
      assert.deepEqual(sent, [
        ['user', FIRST],
        ['assistant', FIRST_ANSWER],
        ['user', SECOND],
      ]);
      await waitFor(
        () =>
          driver.execAsync(
            `const done = arguments[arguments.length - 1];
             window.__ORVANE__.invoke('db_get_messages', { conversationId: arguments[0], limit: 30, offset: 0 }).then((m) => done(m.length === 4), () => done(false));`,
            [sessionId],
          ),
        'all four messages saved',
      );
    });

    await closeApp(driver);
    seedLongConversation();
    await openApp(driver);

    await check('"Continue in chat" opens a long conversation at its newest messages, drawing only the rows near the view', async () => {
      assert.ok(await openTab(driver, 'Chats'), 'the Chats tab');
      await clickWhenShown(driver, `//main//li/button[.//span[normalize-space()="${LONG_TITLE}"]]`, 'the long conversation in Chats');
      await clickWhenShown(driver, '//button[normalize-space()="Continue in chat"]', 'Continue in chat');
      await waitForRow(LONG_COUNT - 1);
      const shown = await driver.exec(SHOWN_ROWS);
      assert.ok(shown.rows.length < 40, `rows drawn: ${shown.rows.length}`);
      assert.ok(!shown.rows.includes(rowId(0)) && !shown.text.includes('Answer 0'), 'the oldest messages are not drawn');
      assert.ok(shown.text.includes('Question 219') && shown.text.includes('Answer 220'), 'the newest messages are drawn');
    });

    await closeApp(driver);
    await openApp(driver);

    await check('after a restart the long conversation is back at its newest, and the next request carries its newest turns', async () => {
      await waitForRow(LONG_COUNT - 1);
      await ask(driver, THIRD);
      await waitFor(async () => (await pageText(driver)).includes(THIRD_ANSWER), 'the third answer');
      await panelIdle(driver);
      const sent = fake.chats.at(-1).messages.filter((m) => m.role !== 'system').map((m) => m.content);
      assert.equal(fake.chats.at(-1).messages.at(-1).content, THIRD);
      const newest = Array.from({ length: 10 }, (_, k) => longText(LONG_COUNT - 10 + k));
      assert.deepEqual(sent, [...newest, THIRD]);
    });

    await check('older messages page in from the top without moving the view, and a selection outlives scrolling', async () => {
      // Select the words of the newest answer, then leave it far behind.
      const selected = await driver.exec(
        `const row = document.querySelector('[data-message-id="' + arguments[0] + '"]');
         const range = document.createRange();
         range.selectNodeContents(row.querySelector('.break-words'));
         getSelection().removeAllRanges();
         getSelection().addRange(range);
         return getSelection().toString();`,
        [rowId(LONG_COUNT - 1)],
      );
      assert.match(selected, /Answer 220/);
      await driver.exec(SCROLL_TO_TOP);
      // One page of 30 older messages comes in above the first one shown, which stays at the top of the view.
      await waitForRow(LONG_COUNT - 31);
      await sleep(500);
      const top = await driver.exec(ROW_TOP, [rowId(LONG_COUNT - 30)]);
      assert.ok(top !== null && top >= 0 && top < 200, `the first row shown before the load is now at ${top}`);
      const oldest = await driver.exec(ROW_TOP, [rowId(LONG_COUNT - 60)]);
      assert.ok(oldest === null || oldest < 0, `the oldest loaded row is above the view, not at ${oldest}`);
      assert.equal(await driver.exec('return getSelection().toString();'), selected, 'the selection is kept');
      const shown = await driver.exec(SHOWN_ROWS);
      assert.ok(shown.rows.length < 40 + 1, `rows drawn: ${shown.rows.length}`);
    });

    await check('"Latest" goes back to the newest answer', async () => {
      await clickWhenShown(driver, '//button[normalize-space()="Latest"]', 'the Latest button');
      await waitFor(async () => (await pageText(driver)).includes(THIRD_ANSWER), 'the newest answer in view');
      assert.ok(await driver.exec(IN_VIEW, [THIRD_ANSWER]), 'the newest answer is in view');
    });
  } finally {
    await closeApp(driver);
  }

  await check('the first conversation keeps its title; the long one holds every message', async () => {
    const conversations = run.invoke('db_list_conversations', { limit: 10, offset: 0 });
    assert.deepEqual(conversations.map((c) => c.id).sort(), [LONG_ID, sessionId].sort());
    const long = conversations.find((c) => c.id === LONG_ID);
    assert.equal(long.message_count, LONG_COUNT + 2);
    conversations.splice(conversations.indexOf(long), 1);
    assert.equal(conversations[0].id, sessionId);
    assert.equal(conversations[0].title, FIRST);
    const messages = run.invoke('db_get_messages', { conversationId: sessionId, limit: 30, offset: 0 });
    assert.deepEqual(
      messages.map((m) => [m.role, m.content]),
      [
        ['user', FIRST],
        ['assistant', FIRST_ANSWER],
        ['user', SECOND],
        ['assistant', SECOND_ANSWER],
      ],
    );
  });
  fake.server.close();
}

await run.execute(main, 240000);
