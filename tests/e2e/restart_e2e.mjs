// End to end: a conversation survives a restart of the real app. A message is
// answered by a local fake Ollama-compatible server; after the app is closed
// and started again the conversation is on screen, the next message goes on in
// it with the earlier turns as history, and its stored title stays the first
// question. The fake speaks the real wire format (newline-delimited JSON
// chat, model listing, embeddings) with the CORS answers the page needs.
import assert from 'node:assert/strict';
import { startFakeOllama, useModel } from './fake_models.mjs';
import { ask, createRun, pageText, panelIdle, waitFor as waitForWithin, waitForShell } from './harness.mjs';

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

const waitFor = (predicate, what, ms = 30000) => waitForWithin(predicate, what, ms);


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
  const answers = [FIRST_ANSWER, SECOND_ANSWER];
  const fake = await startFakeOllama({
    models: ['nomic-embed-text:latest', MODEL],
    answer: () => answers.shift() ?? 'No scripted answer left.',
    piece: 5,
    pause: 5,
  });
  const { driver } = await run.openDriver(app, { session: false });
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
  } finally {
    await closeApp(driver);
  }

  await check('one conversation, its title still the first question', async () => {
    const conversations = run.invoke('db_list_conversations', { limit: 10, offset: 0 });
    assert.equal(conversations.length, 1);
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
