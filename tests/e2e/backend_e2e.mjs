// End to end: the real app against a fake hosted backend. The user logs in at
// the gate, hands a request to the backend agent, follows its task through the
// stream, the shared socket and the task poll to its deliverable, and logs out.
// Then a fresh profile enters in local mode: the backend, though it answers,
// hears nothing of what the user types; the page first asks for a key, then
// the answer comes from a local fake provider.
// The app is the one the build made, with its real backend address: the test
// runs in a network namespace of its own, where /etc/hosts names the backend's
// host as 127.0.0.1 and the system's certificate bundle is a test certificate
// made for this run, so HTTPS and WSS are the real thing.
import { existsSync, readFileSync } from 'node:fs';
import { createServer as createHttpsServer } from 'node:https';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { rerunInTestNamespace, testNamespaceDir } from './namespace.mjs';
import { ask, clickHeader, createRun, Driver, freePort, hostCall, LOCAL_MODE, panelIdle, waitFor as waitForWithin } from './harness.mjs';
import { startFakeOpenAI } from './fake_models.mjs';

const app = process.env.ORVANE_BOT;
const origin = new URL(process.env.ORVANE_BACKEND_ORIGIN ?? '');
assert.ok(app, 'ORVANE_BOT must name the app binary');
assert.equal(origin.protocol, 'https:', 'ORVANE_BACKEND_ORIGIN must be an https origin');
assert.ok(process.env.DISPLAY, 'an X display is required (scripts/test.sh starts Xvfb)');

const waitFor = (predicate, what, ms = 30000) => waitForWithin(predicate, what, ms);
const here = path.dirname(fileURLToPath(import.meta.url));
const { WebSocketServer } = createRequire(path.join(here, '..', '..', 'web', 'package.json'))('ws');

const EMAIL = 'ada@example.org';
const PASSWORD = 'correct horse battery';
const ACCESS = 'e2e-backend-access-7c1f';
const REFRESH = 'e2e-backend-refresh-0b2e';
const TASK = 'task-42';
const SESSION = 'sess-backend-e2e';
const DELIVERABLE = `${origin.origin}/files/report.pdf`;
const REQUEST = 'Write the quarterly report as a PDF';
const LOCAL_KEY = 'sk-local-e2e-0123456789abcdef';
const LOCAL_ANSWER = 'Rome is the capital of Italy.';

const namespaceDir = testNamespaceDir();
if (!namespaceDir) {
  process.exitCode = rerunInTestNamespace(import.meta.url, { hostnames: [origin.hostname], prefix: 'orvane-backend-e2e-' });
} else {
  await insideTheNamespace(namespaceDir);
}

/** The fake backend: the REST calls, the streamed reply and the socket the page uses. */
function fakeBackend(dir) {
  const requests = [];
  const sockets = [];
  let sessionOpened;
  const sessionSocket = new Promise((resolve) => (sessionOpened = resolve));
  let taskReads = 0;
  const json = (res, status, body) => {
    res.writeHead(status, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
    res.end(body === undefined ? '' : JSON.stringify(body));
  };
  const authorized = (req) => req.headers.authorization === `Bearer ${ACCESS}`;
  const server = createHttpsServer({ key: readFileSync(path.join(dir, 'key.pem')), cert: readFileSync(path.join(dir, 'cert.pem')) }, (req, res) => {
    let text = '';
    req.on('data', (d) => (text += d));
    req.on('end', () => {
      const body = text ? JSON.parse(text) : undefined;
      requests.push({ method: req.method, url: req.url, authorization: req.headers.authorization, body });
      if (req.method === 'OPTIONS') {
        res.writeHead(204, {
          'Access-Control-Allow-Origin': '*',
          'Access-Control-Allow-Headers': 'authorization, content-type, accept',
          'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE',
        });
        res.end();
        return;
      }
      const route = `${req.method} ${req.url.split('?')[0]}`;
      switch (route) {
        case 'GET /health':
        case 'GET /api/health':
          return json(res, 200, { status: 'ok' });
        case 'POST /api/auth/login':
          return body?.email === EMAIL && body?.password === PASSWORD
            ? json(res, 200, { access_token: ACCESS, refresh_token: REFRESH, user: { email: EMAIL } })
            : json(res, 401, { detail: 'Invalid email or password' });
        case 'GET /api/auth/me':
          return json(res, authorized(req) ? 200 : 401, authorized(req) ? { email: EMAIL } : { detail: 'Not authenticated' });
        case 'POST /api/auth/logout':
          return json(res, 200, {});
        case 'POST /api/agent/execute/stream': {
          if (!authorized(req)) return json(res, 401, { detail: 'Not authenticated' });
          res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Access-Control-Allow-Origin': '*' });
          // Split across writes: the event line and its data arrive apart.
          res.write('event: task_cre');
          setTimeout(() => res.write(`ated\ndata: {"task_id":"${TASK}","session_id":"${SESSION}"}\n\n`), 50);
          // The live events go to the socket the page opens for the session the stream named.
          void sessionSocket.then((ws) => {
            ws.send(JSON.stringify({ type: 'heartbeat' }));
            ws.send(JSON.stringify({ type: 'agent_plan', task_id: TASK, data: { steps: [
              { id: 's1', step_number: 1, description: 'Gather the quarter\'s figures', status: 'running' },
              { id: 's2', step_number: 2, description: 'Render the PDF', status: 'pending' },
            ] } }));
            ws.send(JSON.stringify({ type: 'agent_step', task_id: TASK, message: 'Figures gathered', data: { step_number: 1, ok: true, result: '12 rows' } }));
            res.end();
          });
          return undefined;
        }
        case `GET /api/agent/task/${TASK}`:
          if (!authorized(req)) return json(res, 401, {});
          taskReads += 1;
          return json(res, 200, taskReads < 2
            ? { status: 'running', result: 'rendering the PDF' }
            : { status: 'completed', result: 'The report is ready.', deliverable: { download_url: DELIVERABLE, file_name: 'report.pdf' } });
        default:
          return json(res, 404, { detail: 'Not Found' });
      }
    });
  });
  const wss = new WebSocketServer({ server, path: '/api/ws' });
  const socketUrls = [];
  const pongs = [];
  wss.on('connection', (ws, req) => {
    socketUrls.push(req.url);
    const token = new URL(req.url, 'https://x').searchParams.get('token');
    if (token !== ACCESS) {
      ws.close(1008, 'bad token');
      return;
    }
    sockets.push(ws);
    if (req.url.includes(`session_id=${SESSION}`)) sessionOpened(ws);
    ws.on('message', (data) => pongs.push(String(data)));
    ws.on('close', () => sockets.splice(sockets.indexOf(ws), 1));
  });
  return { server, requests, socketUrls, pongs, sockets };
}

async function insideTheNamespace(dir) {
  const run = createRun('orvane-backend-e2e-');
  const { env, start, check } = run;
  const sessionFile = path.join(env.XDG_DATA_HOME, 'OrvaneBot', 'session.json');
  const backend = fakeBackend(dir);
  const pageText = (driver) => driver.exec('return document.body.innerText;').catch(() => '');

  await run.execute(async () => {
    await new Promise((resolve, reject) => {
      backend.server.once('error', reject);
      backend.server.listen(Number(origin.port || 443), '127.0.0.1', resolve);
    });
    const driverPort = await freePort();
    const driverProcess = start('WebKitWebDriver', [`--port=${driverPort}`]);
    const driver = new Driver(driverPort, app);
    await waitFor(() => fetch(`${driver.base}/status`).then((r) => r.ok, () => false), 'the WebDriver service');
    await driver.newSession();
    const field = (label) => driver.find('xpath', `//label[normalize-space(text())="${label}"]//input`);
    const button = (label) => driver.find('xpath', `//button[normalize-space()="${label}" or @aria-label="${label}"]`);

    try {
      await check('a fresh profile meets the login gate, and a wrong password is told', async () => {
        await waitFor(async () => (await pageText(driver)).includes('Sign in to control your desktop with AI'), 'the login gate');
        await driver.type(await field('Email'), EMAIL);
        await driver.type(await field('Password'), 'wrong');
        await driver.click(await driver.find('xpath', '//form//button[@type="submit"]'));
        await waitFor(async () => (await pageText(driver)).includes('Invalid email or password'), 'the refusal').catch(async (error) => {
          throw new Error(`${error.message}; the backend saw ${JSON.stringify(backend.requests)}; the page shows ${await pageText(driver)}; app said ${driverProcess.output.slice(-3000)}; node fetch: ${await fetch(origin.origin + '/health').then((r) => r.status, (e) => String(e.cause ?? e))}`);
        });
        assert.ok(!existsSync(sessionFile) || !readFileSync(sessionFile, 'utf8').includes(ACCESS));
      });

      await check('logging in opens the app in the backend plane and the host keeps the tokens', async () => {
        const password = await field('Password');
        await driver.request('POST', `/session/${driver.session}/element/${password}/clear`, {});
        await driver.type(password, PASSWORD);
        await driver.click(await driver.find('xpath', '//form//button[@type="submit"]'));
        await waitFor(() => driver.exec('return document.querySelector(\'nav[aria-label="Primary"]\') !== null;'), 'the shell');
        const stored = JSON.parse(readFileSync(sessionFile, 'utf8'));
        assert.equal(stored.access_token, ACCESS);
        assert.equal(stored.refresh_token, REFRESH);
        // No model here, and the backend answers its health probe: the backend plane.
        await waitFor(
          () => driver.exec('const e = document.querySelector(\'[data-testid="plane-status"]\'); return e && e.textContent === "Live";'),
          'the live socket',
        );
        assert.ok(backend.socketUrls.some((u) => u.includes(`token=${ACCESS}`)), backend.socketUrls.join('\n'));
      });

      await check('a request runs as a backend task, followed live and by the poll to its deliverable', async () => {
        // Typed and sent with Enter: a notification may lie over the field's corner.
        const input = await driver.find('css selector', 'textarea[aria-label="Ask the agent"]');
        await driver.type(input, `${REQUEST}\uE007`);
        // The two-step plan and the first step's outcome arrive on the socket.
        await waitFor(async () => (await pageText(driver)).includes('1/2 steps'), 'the live plan').catch(async (error) => {
          throw new Error(`${error.message}; the backend saw ${JSON.stringify(backend.requests.map((r) => `${r.method} ${r.url}`))} and sockets ${JSON.stringify(backend.socketUrls)}`);
        });
        const link = await waitFor(
          () => driver.exec('const a = [...document.querySelectorAll("a")].find((x) => x.textContent === "report.pdf"); return a && a.href;'),
          'the deliverable link',
          60000,
        );
        assert.equal(link, DELIVERABLE);
        assert.match(await pageText(driver), /The report is ready\.[\s\S]*Deliverable Artifact Ready/);
        const stream = backend.requests.find((r) => r.method === 'POST' && r.url === '/api/agent/execute/stream');
        assert.equal(stream.authorization, `Bearer ${ACCESS}`);
        assert.equal(stream.body.command, REQUEST);
        assert.equal(await driver.exec("return localStorage.getItem('orvane_session_id');"), SESSION);
        assert.ok(backend.pongs.includes('{"type":"pong"}'), backend.pongs.join('\n'));
        // The socket follows the session the backend named.
        await waitFor(() => backend.socketUrls.some((u) => u.includes(`session_id=${SESSION}`)), 'the socket for the new session');
      });

      await check('Log Out tells the backend, forgets the tokens and returns to the gate', async () => {
        await driver.click(await button('Open user menu'));
        await driver.click(await driver.find('xpath', '//button[@role="menuitem" and normalize-space()="Log Out"]'));
        await waitFor(() => driver.request('GET', `/session/${driver.session}/alert/text`).catch(() => null), 'the confirmation box');
        await driver.request('POST', `/session/${driver.session}/alert/accept`, {});
        await waitFor(async () => (await pageText(driver)).includes('Sign in to control your desktop with AI'), 'the gate again');
        const logout = backend.requests.find((r) => r.method === 'POST' && r.url === '/api/auth/logout');
        assert.equal(logout?.authorization, `Bearer ${ACCESS}`);
        const stored = existsSync(sessionFile) ? readFileSync(sessionFile, 'utf8') : '';
        assert.ok(!stored.includes(ACCESS) && !stored.includes(REFRESH), stored);
      });
      await check('one backend request is one chat, kept under the session the backend named, with the task\'s outcome', async () => {
        const conversations = run.invoke('db_list_conversations', { limit: 10, offset: 0 });
        assert.deepEqual(conversations.map((c) => [c.id, c.provider]), [[SESSION, 'backend']]);
        const messages = run.invoke('db_get_messages', { conversationId: SESSION, limit: 30, offset: 0 });
        assert.deepEqual(messages.map((m) => m.role), ['user', 'assistant']);
        assert.equal(messages[0].content, REQUEST);
        assert.match(messages[1].content, /^The report is ready\./);
      });
    } finally {
      await driver.endSession().catch(() => {});
    }

    await check('a fresh profile in local mode sends the backend nothing: it asks for a key, then the provider answers', async () => {
      const fresh = createRun('orvane-localmode-e2e-');
      const provider = await startFakeOpenAI({ apiKey: LOCAL_KEY, answer: (json) => (json.stream ? LOCAL_ANSWER : '{"intent":"chat"}') });
      const { driver: local } = await fresh.openDriver(app);
      const probesBefore = backend.requests.filter((r) => r.url === '/health').length;
      try {
        await waitFor(async () => (await pageText(local)).includes('Sign in to control your desktop with AI'), 'the login gate');
        // The start-up probe of the run mode (the backend answers it) is done before the user chooses.
        await waitFor(() => backend.requests.filter((r) => r.url === '/health').length > probesBefore, 'the start-up probe');
        const chose = backend.requests.length;
        await local.click(await local.find('xpath', `//button[normalize-space()="${LOCAL_MODE}"]`));
        await waitFor(() => local.exec('return document.querySelector(\'nav[aria-label="Primary"]\') !== null;'), 'the shell');

        await ask(local, 'What is in my private notes?');
        await waitFor(async () => (await pageText(local)).includes('Please add an API key to chat.'), 'the word to add a key');
        await panelIdle(local);

        await hostCall(local, 'credentials_save', {
          input: { provider: 'openai', label: 'Local fake', secret: LOCAL_KEY, preview: 'sk-loc••••cdef', model: 'fake-large', base_url: provider.baseUrl },
        });
        await clickHeader(local, 'Settings');
        await waitFor(async () => {
          const text = await pageText(local);
          return text.includes('Ready — using Local fake') && text.includes('Local mode — using your configured LLM');
        }, 'Settings to show the key and local mode');
        await clickHeader(local, 'Workspace');
        await ask(local, 'What is the capital of Italy?');
        await waitFor(async () => (await pageText(local)).includes(LOCAL_ANSWER), 'the answer from the provider');
        const chats = provider.requests.filter((r) => r.path === '/v1/chat/completions');
        assert.equal(chats.length, 1);
        assert.equal(chats[0].json.messages.at(-1).content, 'What is the capital of Italy?');
        await panelIdle(local);
        const heard = backend.requests.slice(chose).map((r) => `${r.method} ${r.url} ${JSON.stringify(r.body ?? '')}`);
        assert.deepEqual(heard, [], 'the backend heard from local mode');
        assert.ok(!(await pageText(local)).includes('Sign in to control your desktop with AI'), 'the login gate came back');
      } finally {
        await local.endSession().catch(() => {});
        provider.server.close();
        fresh.cleanup();
      }
    });
    backend.server.close();
  }, 300000);
}
