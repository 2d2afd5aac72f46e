// End to end: programs the agent runs in the real app are sandboxed. A local
// fake Ollama-compatible server plans a Python one-liner that prints the key
// store; the user approves it in the dialog, the step runs, and its output (on
// the page and in the saved conversation) is Python's "not found" error and
// no key or login token. A second task runs `sleep` and the user presses Stop:
// the card says the run stopped, the program is gone, and the run ends there
// with the approved plan on the card: no re-plan is asked for.
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { agentRoleAnswer, startFakeOllama, useModel } from './fake_models.mjs';
import { ask, clickWhenShown, createRun, hostCall, pageText, panelIdle, waitFor as waitForWithin, waitForShell } from './harness.mjs';

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');
assert.ok(process.env.DISPLAY, 'an X display is required (scripts/test.sh starts Xvfb)');

const run = createRun('orvane-sandbox-e2e-');
const { env, check } = run;
const waitFor = (predicate, what, ms = 30000) => waitForWithin(predicate, what, ms);

const MODEL = 'qwen2.5:7b';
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

const FINISH_PLAN = {
  summary: 'Stop here.',
  steps: [{ description: 'Explain the blocker to the user', tool: 'finish', args: { summary: 'Stopped here.' } }],
};

/** Each task's first plan is its own; any plan after a failed step only finishes. */
async function startModel() {
  const planned = new Set();
  const planFor = (messages) => {
    const text = JSON.stringify(messages);
    const [task, plan] = text.includes('Wait for a long time') ? ['sleep', SLEEP_PLAN] : ['read', READ_PLAN];
    if (planned.has(task)) return FINISH_PLAN;
    planned.add(task);
    return plan;
  };
  const answer = ({ messages }) => (agentRoleAnswer(messages, () => planFor(messages)) ?? ['chat', 'Noted.'])[1];
  return startFakeOllama({ models: ['nomic-embed-text:latest', MODEL], answer });
}


// Opens the finished run's step list and every folded step output in it.
const UNFOLD_STEPS = `
  const list = document.querySelector('section[aria-label="Steps"] > button[aria-expanded="false"]');
  if (list) list.click();
  for (const b of document.querySelectorAll('[data-testid="step-output"] button[aria-expanded="false"]')) b.click();
  return true;`;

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
function sleepers() {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readFileSync(`/proc/${name}/cmdline`, 'utf8') === `sleep\0${SLEEP_SECONDS}\0`) found.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

async function main() {
  const fake = await startModel();
  const { driver } = await run.openDriver(app);
  await waitForShell(driver, 'the page');
  try {
    await check('a local model is active and a provider key and login token are stored', async () => {
      await useModel(driver, { provider: 'ollama', label: 'Ollama (local)', secret: '', preview: '', model: null, base_url: fake.baseUrl });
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
      await driver.exec(UNFOLD_STEPS);
      await waitFor(async () => (await driver.exec(UNFOLD_STEPS), (await pageText(driver)).includes('FileNotFoundError')), 'the step output on the page', 30000);
      const text = await pageText(driver);
      assert.ok(!text.includes(KEY) && !text.includes(ACCESS), 'a secret reached the page');
      const conversationId = await driver.exec("return localStorage.getItem('orvane_session_id');");
      const messages = JSON.stringify(await hostCall(driver, 'db_get_messages', { conversationId, limit: 100, offset: 0 }));
      assert.ok(!messages.includes(KEY) && !messages.includes(ACCESS), 'a secret was saved in the conversation');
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
      await driver.exec(UNFOLD_STEPS);
      const steps = await driver.exec(
        `return [...document.querySelectorAll('section[aria-label="Steps"] li')].map((li) => [li.dataset.status, li.innerText]);`,
      );
      assert.deepEqual(steps.map(([status]) => status), ['failed', 'pending'], JSON.stringify(steps));
      assert.match(steps[0][1], /Wait[\s\S]*stopped before it finished/);
      assert.ok(!(await pageText(driver)).includes('Explain the blocker to the user'));
    });
  } finally {
    await driver.endSession().catch(() => {});
    fake.server.close();
  }
}

await run.execute(main);
