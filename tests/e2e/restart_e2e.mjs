// End to end: a conversation survives a restart of the real app. A message is
// answered by a local fake Ollama-compatible server; after the app is closed
// and started again the conversation is on screen, the next message goes on in
// it with the earlier turns as history, and its stored title stays the first
// question. The fake speaks the real wire format (newline-delimited JSON
// chat, model listing, embeddings) with the CORS answers the page needs.
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import assert from 'node:assert/strict';
import { createRun, Driver, freePort, sleep, waitFor as waitForWithin, waitForShell } from './harness.mjs';

const app = process.env.ORVANE_BOT;
const invokeTool = process.env.ORVANE_INVOKE;
assert.ok(app, 'ORVANE_BOT must name the app binary');
assert.ok(invokeTool, 'ORVANE_INVOKE must name the orvane-invoke binary');
assert.ok(process.env.DISPLAY, 'an X display is required (scripts/test.sh starts Xvfb)');

const run = createRun('orvane-restart-e2e-');
const { env, start, check, appProcesses } = run;

const MODEL = 'qwen2.5:7b';
const FIRST = 'What is the capital of France?';
const FIRST_ANSWER = 'Paris is the capital of France.';
const SECOND = 'What about Spain?';
const SECOND_ANSWER = 'Madrid is the capital of Spain.';

const waitFor = (predicate, what, ms = 30000) => waitForWithin(predicate, what, ms);

function hostCall(name, args) {
  return JSON.parse(execFileSync(invokeTool, [name, JSON.stringify(args)], { env }).toString().trim());
}

/** A local model server with the Ollama API: chat answers from a queue, a listing, embeddings. */
async function startFakeOllama(answers) {
  const chats = [];
  const cors = {
    'Access-Control-Allow-Origin': '*',
    'Access-Control-Allow-Headers': 'authorization, content-type',
    'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
  };
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', async () => {
      if (req.method === 'OPTIONS') {
        res.writeHead(204, cors);
        res.end();
        return;
      }
      const json = body ? JSON.parse(body) : undefined;
      if (req.method === 'GET' && req.url === '/api/tags') {
        res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ models: [{ name: 'nomic-embed-text:latest' }, { name: MODEL }] }));
        return;
      }
      if (req.method === 'POST' && req.url === '/api/embeddings') {
        res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ embedding: [json.prompt.length, 0.5, 1] }));
        return;
      }
      if (req.method === 'POST' && req.url === '/api/chat') {
        chats.push(json);
        const answer = answers.shift() ?? 'No scripted answer left.';
        res.writeHead(200, { ...cors, 'Content-Type': 'application/x-ndjson' });
        for (const piece of answer.match(/.{1,5}/gsu)) {
          res.write(`${JSON.stringify({ model: json.model, message: { role: 'assistant', content: piece }, done: false })}\n`);
          await sleep(5);
        }
        res.end(`${JSON.stringify({ model: json.model, message: { role: 'assistant', content: '' }, done: true })}\n`);
        return;
      }
      res.writeHead(404, { ...cors, 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ error: `no route ${req.method} ${req.url}` }));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, chats, baseUrl: `http://127.0.0.1:${server.address().port}` };
}

const INPUT = 'textarea[aria-label="Ask the agent"]';
const pageText = (driver) => driver.exec('return document.body.innerText;');
const idle = (driver) =>
  waitFor(() => driver.exec('return [...document.querySelectorAll("button")].some((b) => b.textContent === "Send");'), 'the panel to be free');

async function ask(driver, text) {
  const input = await driver.find('css selector', INPUT);
  await driver.click(input);
  await driver.type(input, text);
  await driver.click(await driver.find('xpath', '//button[normalize-space()="Send"]'));
}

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
  const fake = await startFakeOllama([FIRST_ANSWER, SECOND_ANSWER]);
  const port = await freePort();
  start('WebKitWebDriver', [`--port=${port}`]);
  const driver = new Driver(port, app);
  await waitFor(() => fetch(`${driver.base}/status`).then((r) => r.ok, () => false), 'the WebDriver service');
  let sessionId = null;

  try {
    await openApp(driver);
    await check('a local model entry on the fake server becomes the active model', async () => {
      const reply = await driver.execAsync(
        `const done = arguments[arguments.length - 1];
         window.__ORVANE__.invoke('credentials_save', { input: arguments[0] }).then((v) => done({ v }), (e) => done({ e: String(e) }));`,
        [{ provider: 'ollama', label: 'Ollama (local)', secret: '', preview: '', model: null, base_url: fake.baseUrl }],
      );
      assert.equal(reply.e, undefined, reply.e);
      await driver.refresh();
      await waitForShell(driver, 'the page again');
      await waitFor(async () => !(await pageText(driver)).includes('No LLM configured'), 'the model to be detected');
    });

    await check('the first message is answered by an installed model and saved', async () => {
      await ask(driver, FIRST);
      await waitFor(async () => (await pageText(driver)).includes(FIRST_ANSWER), 'the first answer');
      await idle(driver);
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
      await idle(driver);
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
    const conversations = hostCall('db_list_conversations', { limit: 10, offset: 0 });
    assert.equal(conversations.length, 1);
    assert.equal(conversations[0].id, sessionId);
    assert.equal(conversations[0].title, FIRST);
    const messages = hostCall('db_get_messages', { conversationId: sessionId, limit: 30, offset: 0 });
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
