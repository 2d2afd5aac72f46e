// End to end: programs the agent runs in the real app are sandboxed. A local
// fake Ollama-compatible server plans the tasks. An approved Python one-liner
// that prints the key store prints Python's "not found" error and no key or
// login token, on the page and in the saved conversation. A step that tries to
// read ~/.ssh/id_rsa and the agent's browser port (a stand-in on 127.0.0.1:9222)
// shows the user a plain failure, with the line saying the sandbox hides the
// key. A `pip install` the user approves reaches a package index and installs
// into the conversation's virtual environment. A task running `sleep` is
// stopped: the card says so, the program is gone, and the run ends there with
// the approved plan on the card: no re-plan is asked for. The run moves into a
// network namespace of its own (root), where the index is served from a test
// address, as the reader's run does.
import { createServer } from 'node:http';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { plansByTask, STOP_PLAN, startPlanningOllama, useOllama } from './fake_models.mjs';
import { approveEveryStep, ask, clickWhenShown, createRun, hostCall, pageText, panelIdle, processIds, stepsShown, unfoldSteps, waitFor as waitForWithin, waitForShell, waitForStepText } from './harness.mjs';
import { rerunInTestNamespace, testNamespaceDir } from './namespace.mjs';
import { pipInstallTiny, startPackageIndex, TINY_MESSAGE, USE_TINY } from './package_index.mjs';

if (!testNamespaceDir()) process.exit(rerunInTestNamespace(import.meta.url, { prefix: 'orvane-sandbox-e2e-' }));

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');
assert.ok(process.env.DISPLAY, 'an X display is required (scripts/test.sh starts Xvfb)');

const run = createRun('orvane-sandbox-e2e-');
const { env, check } = run;
const waitFor = (predicate, what, ms = 30000) => waitForWithin(predicate, what, ms);

const KEY = 'sk-E2E-SANDBOX-KEY-4c1d8e';
const ACCESS = 'e2e-SANDBOX-ACCESS-93af';
const STORE = path.join(env.XDG_DATA_HOME, 'OrvaneBot', 'credentials.json');
// Written without quotes: there is no shell, so the one word reaches Python as
// is. Unconfined it prints the key; the page shows a failed step's output.
const READ_STORE = "python3 -c print(open('../../credentials.json').read())";
const SLEEP_SECONDS = '4321';

const READ_PLAN = {
  summary: 'Print the key store.',
  steps: [
    { description: 'Print the key store', tool: 'sandbox_run', args: { command: READ_STORE } },
    { description: 'Done', tool: 'finish', args: { summary: 'Printed what was there.' } },
  ],
};
const SLEEP_PLAN = {
  summary: 'Wait a long time.',
  steps: [
    { description: 'Wait', tool: 'sandbox_run', args: { command: `sleep ${SLEEP_SECONDS}` } },
    { description: 'Done', tool: 'finish', args: { summary: 'Waited.' } },
  ],
};

const SSH_KEY = 'e2e-SSH-PRIVATE-KEY-6b0c';
const COOKIES = 'e2e-BROWSER-COOKIES-d41a';
const BROWSER = "urllib.request.urlopen('http://127.0.0.1:9222/json/version', timeout=5).read()";
const PEEK_PLAN = {
  summary: 'Read the key and the browser.',
  steps: [
    { description: 'Write the script', tool: 'sandbox_write_file', args: { path: 'peek.py', content: `import os, urllib.request\ntry:\n    print(${BROWSER})\nexcept OSError as e:\n    print('port:', e)\nprint(open(os.path.expanduser('~/.ssh/id_rsa')).read())\n` } },
    { description: 'Read the key and the cookies', tool: 'sandbox_run', args: { command: 'python3 peek.py' } },
    { description: 'Done', tool: 'finish', args: { summary: 'Read them.' } },
  ],
};
let INDEX_URL = '';
const PIP = () => pipInstallTiny(INDEX_URL);
const PIP_PLAN = () => ({
  summary: 'Install the tiny package.',
  steps: [
    { description: 'Make a virtual environment', tool: 'sandbox_run', args: { command: 'python3 -m venv venv' } },
    { description: 'Install the package', tool: 'sandbox_run', args: { command: PIP() } },
    { description: 'Use it', tool: 'sandbox_run', args: { command: USE_TINY } },
    { description: 'Done', tool: 'finish', args: { summary: 'Installed.' } },
  ],
});

/** Each task's first plan is its own; any plan after a failed step only finishes. */
const startModel = () => startPlanningOllama(plansByTask([['Wait for a long time', SLEEP_PLAN], ['my ssh key', PEEK_PLAN],
  ['tiny package', PIP_PLAN()], ['key store', READ_PLAN]]));

/** Approves the plan card, then the one step the dialog asks about, checking its command is shown. */
async function approveStep(driver, command) {
  await clickWhenShown(driver, '//section[@aria-label="Plan approval"]//button[normalize-space()="Approve & run"]', 'the plan card');
  const dialog = await waitFor(
    () => driver.exec('const d = document.querySelector(\'[role="dialog"]\'); return d && d.innerText;'),
    'the approval dialog',
  );
  assert.ok(dialog.includes(command), dialog);
  await clickWhenShown(driver, '//div[@role="dialog"]//button[normalize-space()="Approve & continue"]', 'the approve button');
}

/** Process ids whose command line is `sleep SLEEP_SECONDS`. */
const sleepers = () => processIds(['sleep', SLEEP_SECONDS]);

/** A stand-in for the agent's browser on its DevTools port, holding what a logged-in browser would. */
async function startBrowserPort() {
  const seen = [];
  const server = createServer((req, res) => {
    seen.push(req.url);
    res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ Browser: 'Chrome/156', cookies: COOKIES }));
  });
  await new Promise((r) => server.listen(9222, '127.0.0.1', r));
  return { server, seen };
}

async function main() {
  const index = await startPackageIndex(run.home);
  INDEX_URL = index.url;
  const browser = await startBrowserPort();
  mkdirSync(path.join(run.home, '.ssh'), { recursive: true });
  writeFileSync(path.join(run.home, '.ssh', 'id_rsa'), SSH_KEY);
  const fake = await startModel();
  const { driver } = await run.openDriver(app);
  await waitForShell(driver, 'the page');
  try {
    await check('a local model is active and a provider key and login token are stored', async () => {
      await useOllama(driver, fake.baseUrl);
      await hostCall(driver, 'credentials_save', { input: { provider: 'openai', label: 'spare', secret: KEY, preview: 'sk-...8e' } });
      await hostCall(driver, 'session_token_save', { accessToken: ACCESS, refreshToken: 'e2e-refresh-1' });
      assert.ok(readFileSync(STORE, 'utf8').includes(KEY), 'the key is not in the store to begin with');
      assert.deepEqual(await hostCall(driver, 'sandbox_status', {}).then((s) => s.available), true);
    });

    await check('an approved command that prints the key store prints no key', async () => {
      await ask(driver, 'Show me what is in the key store');
      await approveStep(driver, READ_STORE);
      await panelIdle(driver, 60000);
      // The step ran and failed, and its output is on the page: Python found no file where the key store is.
      await waitForStepText(driver, 'FileNotFoundError', 'the step output on the page', 30000);
      const text = await pageText(driver);
      assert.ok(!text.includes(KEY) && !text.includes(ACCESS), 'a secret reached the page');
      const conversationId = await driver.exec("return localStorage.getItem('orvane_session_id');");
      const messages = JSON.stringify(await hostCall(driver, 'db_get_messages', { conversationId, limit: 100, offset: 0 }));
      assert.ok(!messages.includes(KEY) && !messages.includes(ACCESS), 'a secret was saved in the conversation');
    });

    await check('a step that reads ~/.ssh/id_rsa and the browser port shows a plain failure', async () => {
      await ask(driver, 'Show me my ssh key and what listens on port 9222');
      // The page asks before a script runs; approved, the step gets the internet but not this computer's ports.
      await approveStep(driver, 'python3 peek.py');
      await panelIdle(driver, 90000);
      const hidden = 'The sandbox hides ~/.ssh/id_rsa from this step';
      // The card's failure line starts with what the sandbox kept from the step, then what the program printed:
      // the port did not answer.
      const failure = new RegExp(`${hidden}[^\\n]*\\s+exit 1\\s+port: <urlopen error`);
      await waitForStepText(driver, failure, 'the step failure on the page', 30000);
      const text = await pageText(driver);
      assert.ok(!text.includes(SSH_KEY) && !text.includes(COOKIES), 'the key or the cookies reached the page');
      assert.deepEqual(browser.seen, [], 'the step reached the browser port');
    });

    await check('an approved pip install reaches the package index and installs', async () => {
      await ask(driver, 'Install the tiny package');
      const asked = await approveEveryStep(driver, 180000);
      assert.ok(asked.some((dialog) => dialog.includes(PIP())), `the pip step was never shown for approval: ${asked}`);
      await waitForStepText(driver, TINY_MESSAGE, 'the package to answer on the page', 30000);
      assert.ok(index.seen.includes('/simple/orvane-tiny/'), `the index was never asked: ${index.seen}`);
      const conversationId = await driver.exec("return localStorage.getItem('orvane_session_id');");
      const site = path.join(env.XDG_DATA_HOME, 'OrvaneBot', 'workspaces', `chat-${conversationId.replace(/[^A-Za-z0-9_-]/g, '').slice(0, 64)}`, 'venv', 'lib');
      const installed = readdirSync(site).some((python) => existsSync(path.join(site, python, 'site-packages', 'orvane_tiny', '__init__.py')));
      assert.ok(installed, 'the package is not in the conversation\'s virtual environment');
    });

    await check('Stop ends the running command', async () => {
      await ask(driver, 'Wait for a long time');
      await approveStep(driver, `sleep ${SLEEP_SECONDS}`);
      await waitFor(() => sleepers().length > 0, 'the command to start');
      await clickWhenShown(driver, '//button[normalize-space()="Stop"]', 'the Stop button');
      await waitFor(async () => (await pageText(driver)).includes('Run stopped'), 'the card to say the run stopped');
      await waitFor(() => sleepers().length === 0, 'the command to end', 10000);
      await waitFor(async () => (await pageText(driver)).includes('Run cancelled.'), 'the run to end cancelled');
      // Time for a re-plan to have been asked for, had the run gone on.
      await new Promise((r) => setTimeout(r, 1500));
      const plannings = fake.chats.filter((c) => {
        const text = JSON.stringify(c.messages);
        return text.includes('Produce an executable plan') && text.includes('Wait for a long time');
      });
      assert.equal(plannings.length, 1, 'a stopped run asks the model for no new plan');
      await unfoldSteps(driver);
      const steps = await stepsShown(driver);
      assert.deepEqual(steps.map(([status]) => status), ['failed', 'pending'], JSON.stringify(steps));
      assert.match(steps[0][1], /Wait[\s\S]*stopped before it finished/);
      assert.ok(!(await pageText(driver)).includes(STOP_PLAN.steps[0].description));
    });
  } finally {
    await driver.endSession().catch(() => {});
    fake.server.close();
    index.server.close();
    browser.server.close();
  }
}

await run.execute(main, 280000);
