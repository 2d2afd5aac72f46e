// End to end: a chat message typed into the real app's Command Center is
// answered by a local fake model provider, and the conversation is in the
// database afterwards. The app runs under the X server of the test run with a
// temporary HOME, driven through WebKitWebDriver; a key saved through the
// page's own bridge points the OpenAI wire format at the fake on 127.0.0.1.
// The fake speaks the real wire format: a streamed answer split across
// writes, embeddings, and the CORS answers a page on app://localhost needs.
// Then the fake goes quiet (no answer, headers only, half a reply): the page
// gives up after its wait limit, lowered for the run, with a sentence.
import assert from 'node:assert/strict';
import { startFakeOpenAI, useModel } from './fake_models.mjs';
import { AGENT_INPUT, ask, createRun, pageText, panelIdle, waitFor as waitForWithin, waitForShell } from './harness.mjs';

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');
assert.ok(process.env.ORVANE_INVOKE, 'ORVANE_INVOKE must name the orvane-invoke binary');
assert.ok(process.env.DISPLAY, 'an X display is required (scripts/test.sh starts Xvfb)');

const run = createRun('orvane-chat-e2e-');
const { env, start, check, appProcesses } = run;

const API_KEY = 'sk-e2e-fake-0123456789abcdef';
const QUESTION = 'What is the capital of France?';
const ANSWER = 'The capital of France is **Paris**, on the Seine.';
const ANSWER_TEXT = 'The capital of France is Paris, on the Seine.';
// The wait limits the page reads from its storage, lowered from minutes for this run.
const WAIT_LIMITS = { firstByteMs: 3000, stallMs: 3000 };
const SILENT = 'OpenAI has not started answering after 3 seconds. Check that the model server on this computer is running, then try again.';
const STALLED =
  'OpenAI stopped sending its reply for 3 seconds, so the reply was ended there. Check that the model server on this computer is still running, then try again.';
const QUIET = [
  { question: 'Is anyone there?', reply: { hang: 'silent' }, says: SILENT },
  { question: 'Are you still there?', reply: { hang: 'headers' }, says: SILENT },
  { question: 'What is half of it?', reply: { text: 'Half of the', hang: 'after' }, says: STALLED, partial: 'Half of the' },
];
// A second question whose answer the output limit cuts.
const LONG_QUESTION = 'What is the history of Paris?';
const CUT_ANSWER = 'Paris began as a settlement of the Parisii on an island in the Seine, and';
const CUT_NOTE = 'The model reached its output length limit.';

/** Waits as the harness does, with a longer default: a chat turn takes a while. */
const waitFor = (predicate, what, ms = 20000) => waitForWithin(predicate, what, ms);

async function main() {
  // A question needs no routing call; a routing call is answered as chat.
  // Replies queued in `quiet` are given first.
  const quiet = [];
  const fake = await startFakeOpenAI({
    apiKey: API_KEY,
    answer: (json) => {
      if (!json.stream) return '{"intent":"chat"}';
      const queued = quiet.shift();
      if (queued) return queued;
      return json.messages.at(-1).content === LONG_QUESTION ? { text: CUT_ANSWER, finish: 'length' } : ANSWER;
    },
    piece: 6,
    slice: 37,
    pause: 5,
  });
  const { driver, service: driverProcess } = await run.openDriver(app);
  let sessionId = null;

  try {
    await check('the Command Center is the main view, on the Workspace tab of the shell', async () => {
      await waitForShell(driver);
      const current = await driver.exec(
        "const e = document.querySelector('nav[aria-label=\"Primary\"] [aria-current=\"page\"]'); return e && e.textContent;",
      );
      assert.equal(current, 'Workspace');
      const text = await pageText(driver);
      assert.match(text, /Command Center/);
      assert.match(text, /What can I help you with today\?/);
    });

    await check('a key saved through the bridge becomes the active model after a reload', async () => {
      await useModel(driver, { provider: 'openai', label: 'Fake OpenAI', secret: API_KEY, preview: 'sk-e2e••••cdef', model: 'fake-large', base_url: fake.baseUrl });
    });

    await check('a typed message is answered by the provider, streamed into the page', async () => {
      const input = await driver.find('css selector', AGENT_INPUT);
      await driver.click(input);
      await driver.type(input, QUESTION);
      const send = await driver.find('xpath', '//button[normalize-space()="Send"]');
      await driver.click(send);
      await waitFor(async () => (await pageText(driver)).includes(ANSWER_TEXT), 'the answer in the page');
      // Bold survives as Markdown, not as asterisks.
      assert.equal(await driver.exec("return document.querySelector('strong') && document.querySelector('strong').textContent;"), 'Paris');
      await panelIdle(driver, 20000, 'the panel to be free again');
      const chat = fake.requests.filter((r) => r.path === '/v1/chat/completions');
      assert.equal(chat.length, 1, 'a question is answered without a routing call');
      const sent = chat[0].json.messages;
      assert.equal(sent[0].role, 'system');
      assert.match(sent[0].content, /MACHINE STATE/);
      assert.deepEqual(sent.at(-1), { role: 'user', content: QUESTION });
      assert.equal(chat[0].json.model, 'fake-large');
      sessionId = await driver.exec("return localStorage.getItem('orvane_session_id');");
      assert.ok(sessionId, 'the page keeps a chat session id');
    });

    await check('the page saves both messages and indexes them as memory', async () => {
      await waitFor(
        () =>
          driver.execAsync(
            `const done = arguments[arguments.length - 1];
             window.__ORVANE__.invoke('db_memory_status').then((s) => done(s.chunk_count === 2 && s.pending_count === 0), () => done(false));`,
          ),
        'two indexed messages',
      );
      assert.equal(fake.requests.filter((r) => r.path === '/v1/embeddings').length, 2);
    });

    await check('a provider that goes quiet is given up on after the wait limit, with a sentence naming it', async () => {
      await driver.exec('localStorage.setItem("orvane_provider_wait_limits", arguments[0]); return null;', [JSON.stringify(WAIT_LIMITS)]);
      const count = async (text) => (await pageText(driver)).split(text).length - 1;
      for (const { question, reply, says, partial } of QUIET) {
        const before = await count(says);
        const chats = fake.requests.filter((r) => r.path === '/v1/chat/completions').length;
        quiet.push(reply);
        const started = Date.now();
        await ask(driver, question);
        await waitFor(async () => (await count(says)) > before, `the sentence after ${reply.hang}`);
        await panelIdle(driver, 10000, `the panel to be free after ${reply.hang}`);
        const waited = Date.now() - started;
        assert.ok(waited >= WAIT_LIMITS.firstByteMs && waited < 15000, `gave up after ${waited} ms`);
        const text = await pageText(driver);
        assert.ok(!text.includes('Starting…'), text);
        if (partial) assert.ok(text.includes(partial), text);
        // The question went to the provider once: no second wait behind the first.
        assert.equal(fake.requests.filter((r) => r.path === '/v1/chat/completions').length, chats + 1);
      }
    });

    await check('an answer the output limit cut keeps its text and says it was cut at the length limit', async () => {
      await ask(driver, LONG_QUESTION);
      await waitFor(async () => (await pageText(driver)).includes(`This answer was cut off: ${CUT_NOTE}`), 'the cut-off note');
      await panelIdle(driver, 20000, 'the panel to be free again');
      assert.ok((await pageText(driver)).includes(CUT_ANSWER));
    });
  } finally {
    await driver.endSession().catch(() => {});
  }

  await check('the conversation is in the database after the app quits', async () => {
    await waitFor(() => appProcesses().length === 0, 'the app to exit', 10000);
    const conversations = run.invoke('db_list_conversations', { limit: 10, offset: 0 });
    assert.equal(conversations.length, 1);
    assert.equal(conversations[0].id, sessionId);
    assert.equal(conversations[0].title, QUESTION);
    assert.equal(conversations[0].provider, 'openai');
    assert.equal(conversations[0].model, 'fake-large');
    const messages = run.invoke('db_get_messages', { conversationId: sessionId, limit: 30, offset: 0 });
    // The questions the provider left unanswered are kept; the half reply is kept marked as cut off.
    assert.deepEqual(
      messages.map((m) => [m.role, m.content, m.tool_result || null]),
      [
        ['user', QUESTION, null],
        ['assistant', ANSWER, null],
        ...QUIET.map((q) => ['user', q.question, null]),
        ['assistant', `Half of the\n\n[Reply cut off] ${STALLED}`, 'incomplete'],
        ['user', LONG_QUESTION, null],
        // Stored the way every cut-off reply is, so a resume shows it cut off again.
        ['assistant', `${CUT_ANSWER}\n\n[Reply cut off] ${CUT_NOTE}`, 'incomplete'],
      ],
    );
    assert.ok(messages.every((m) => m.id.startsWith(`${sessionId}-`)), JSON.stringify(messages.map((m) => m.id)));
  });

  await check('no secret reached the app log', async () => {
    driverProcess.kill('SIGTERM');
    await driverProcess.exited;
    assert.ok(!driverProcess.output.includes(API_KEY));
  });
  fake.server.close();
}

await run.execute(main);
