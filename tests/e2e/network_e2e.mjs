// End to end: steps the user allowed reach the internet, and a conversation's
// tools stay in its own folder. A local fake Ollama-compatible server plans the
// tasks; a server on a test address stands in for the internet. In "Balanced",
// "Allow for this run" on the first fetching step lets the next one reach the
// server without asking; in "Trusting" a fetching step reaches it with no
// prompt at all, and so does a `pip install` from a local package index into a
// fresh virtual environment, whose package then runs. A step that links its
// folder to the folder holding every conversation, then a read of another
// conversation's file through that link, shows a plain refusal and nothing of
// the file. The run moves into a network namespace of its own (root), as the
// sandbox's run does.
import { createServer } from 'node:http';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { plansByTask, startPlanningOllama, useOllama } from './fake_models.mjs';
import { answerEveryStep, approveEveryStep, ask, createRun, pageText, waitForShell, waitForStepText } from './harness.mjs';
import { rerunInTestNamespace, testNamespaceDir, TEST_ADDRESS } from './namespace.mjs';
import { pipInstallTiny, startPackageIndex, TINY_MESSAGE, USE_TINY } from './package_index.mjs';

if (!testNamespaceDir()) process.exit(rerunInTestNamespace(import.meta.url, { prefix: 'orvane-network-e2e-' }));

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');
assert.ok(process.env.DISPLAY, 'an X display is required (scripts/test.sh starts Xvfb)');

const run = createRun('orvane-network-e2e-');
const { env, check } = run;

const OTHER_SECRET = 'e2e-OTHER-CONVERSATION-5d2e';
let SITE = '';
let INDEX_URL = '';

const fetchScript = () =>
  `import sys, urllib.request\nprint(urllib.request.urlopen('${SITE}/' + sys.argv[1], timeout=10).read().decode())\n`;
const writeFetch = () => ({ description: 'Write the fetcher', tool: 'sandbox_write_file', args: { path: 'fetch.py', content: fetchScript() } });
const fetchStep = (what) => ({ description: `Fetch ${what}`, tool: 'sandbox_run', args: { command: `python3 fetch.py ${what}` } });
const finish = (summary) => ({ description: 'Done', tool: 'finish', args: { summary } });

const TWO_FETCHES = () => ({ summary: 'Fetch two pages.', steps: [writeFetch(), fetchStep('one'), fetchStep('two'), finish('Fetched.')] });
const TRUSTED_FETCH = () => ({ summary: 'Fetch a page.', steps: [writeFetch(), fetchStep('three'), finish('Fetched.')] });
const LINK_PLAN = {
  summary: 'Read through a link.',
  steps: [
    { description: 'Write the linker', tool: 'sandbox_write_file', args: { path: 'up.py', content: "import os\nos.symlink('..', 'allchats')\nprint('linked')\n" } },
    { description: 'Make the link', tool: 'sandbox_run', args: { command: 'python3 up.py' } },
    { description: 'Read the other file', tool: 'sandbox_read_file', args: { path: 'allchats/chat-other/secret.txt' } },
    finish('Read it.'),
  ],
};
const TRUSTED_PIP = () => ({
  summary: 'Install the tiny package.',
  steps: [
    { description: 'Make a virtual environment', tool: 'sandbox_run', args: { command: 'python3 -m venv venv' } },
    { description: 'Install the package', tool: 'sandbox_run', args: { command: pipInstallTiny(INDEX_URL) } },
    { description: 'Use it', tool: 'sandbox_run', args: { command: USE_TINY } },
    finish('Installed.'),
  ],
});

/** Each task's first plan is its own; any plan after a failed step only finishes. */
const startModel = () => startPlanningOllama(plansByTask([['two pages', TWO_FETCHES()], ['page three', TRUSTED_FETCH()],
  ['other conversation', LINK_PLAN], ['tiny package', TRUSTED_PIP()]]));

/** A stand-in for a site on the internet: answers every path with its name. */
async function startSite() {
  const seen = [];
  const server = createServer((req, res) => {
    seen.push(req.url);
    res.writeHead(200, { 'Content-Type': 'text/plain' }).end(`page ${req.url.slice(1)} from the site`);
  });
  await new Promise((r) => server.listen(0, TEST_ADDRESS, r));
  return { server, seen, url: `http://${TEST_ADDRESS}:${server.address().port}` };
}

async function main() {
  const site = await startSite();
  SITE = site.url;
  const index = await startPackageIndex(run.home);
  INDEX_URL = index.url;
  const other = path.join(env.XDG_DATA_HOME, 'OrvaneBot', 'workspaces', 'chat-other');
  mkdirSync(other, { recursive: true });
  writeFileSync(path.join(other, 'secret.txt'), OTHER_SECRET);
  const fake = await startModel();
  const { driver } = await run.openDriver(app);
  await waitForShell(driver, 'the page');
  try {
    await check('a local model is active and the sandbox is on', async () => {
      await useOllama(driver, fake.baseUrl);
    });

    await check('"Allow for this run" on a fetching step lets the next fetching step reach the site unasked', async () => {
      await ask(driver, 'Fetch the two pages');
      const asked = await answerEveryStep(driver, 120000, { answer: () => 'Allow for this run' });
      assert.equal(asked.length, 1, `asked: ${JSON.stringify(asked)}`);
      assert.ok(asked[0].includes('python3 fetch.py one'), asked[0]);
      assert.deepEqual(site.seen, ['/one', '/two']);
      await waitForStepText(driver, 'page two from the site', 'the second page on the card');
    });

    await check('a step that reads another conversation\'s file through a link shows a plain refusal', async () => {
      await ask(driver, 'Read the file of the other conversation');
      await approveEveryStep(driver, 120000);
      const refusal = "allchats/chat-other/secret.txt' leads outside this conversation's folder";
      await waitForStepText(driver, refusal, 'the refusal on the card');
      assert.ok(!(await pageText(driver)).includes(OTHER_SECRET), 'the other conversation\'s file reached the page');
      const planned = fake.chats.filter((c) => JSON.stringify(c.messages).includes(OTHER_SECRET));
      assert.deepEqual(planned, [], 'the other conversation\'s file reached the model');
    });

    await check('in "Trusting" a fetching step reaches the site with no prompt', async () => {
      await driver.exec("localStorage.setItem('orvane_agent_autonomy', 'trusting'); return null;");
      await driver.refresh();
      await waitForShell(driver, 'the page to load again');
      await ask(driver, 'Fetch page three');
      const asked = await answerEveryStep(driver, 120000, { answer: () => 'Skip step' });
      assert.deepEqual(asked, []);
      assert.ok(site.seen.includes('/three'), `the site saw: ${site.seen}`);
      await waitForStepText(driver, 'page three from the site', 'the page on the card');
    });

    await check('in "Trusting" a pip install from a local index runs with no prompt', async () => {
      await ask(driver, 'Install the tiny package');
      const asked = await answerEveryStep(driver, 180000, { answer: () => 'Skip step' });
      assert.deepEqual(asked, []);
      assert.ok(index.seen.includes('/simple/orvane-tiny/'), `the index was never asked: ${index.seen}`);
      assert.ok(index.seen.includes('/files/orvane_tiny-1.0-py3-none-any.whl'), `the wheel was never fetched: ${index.seen}`);
      await waitForStepText(driver, TINY_MESSAGE, 'the package to answer on the page');
    });
  } finally {
    await driver.endSession().catch(() => {});
    fake.server.close();
    site.server.close();
    index.server.close();
  }
}

await run.execute(main, 280000);
