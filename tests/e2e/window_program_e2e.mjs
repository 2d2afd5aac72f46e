// End to end: the agent's own flow opens a window program on the real machine
// and presses its button. A local fake Ollama-compatible model plans "start
// the program (desktop_run setsid -f python3 app.py in ~/Documents), click
// its Rename photos button, finish"; the user approves every step. The
// program (tests/support/photo_renamer.py) prints a line to stdout and to
// stderr every 100 ms and dies on a closed pipe, so it lives only if the run
// left its output going somewhere. The start step must end while the program
// runs (a program held in the foreground would keep the run waiting until it
// was killed), the click must land in its window through the accessibility
// bus, and the program must still be printing after the run and after the app
// quit. On a private X display and D-Bus session (the accessibility bus is
// this run's alone); the app's own window is left of the program's.
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { plansByTask, startPlanningOllama, useOllama } from './fake_models.mjs';
import { accessibleNodes, approveEveryStep, ask, createRun, jsonLines, panelIdle, privateDesktop, processIds, stepsShown, waitFor as waitForWithin, waitForShell } from './harness.mjs';

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');
const here = path.dirname(fileURLToPath(import.meta.url));

const run = createRun('orvane-window-program-e2e-');
const { check, env, home } = run;
const waitFor = (predicate, what, ms = 30000) => waitForWithin(predicate, what, ms);

const START = 'setsid -f python3 app.py';
const TARGET = 'Rename photos button';
const folder = path.join(home, 'Documents');

/** The first plan opens the program and presses its button; any later plan only finishes. */
const startModel = () => startPlanningOllama(plansByTask([['photo renamer', {
  summary: 'Open the photo renamer and rename the photos.',
  steps: [
    { description: 'Open the photo renamer', tool: 'desktop_run', args: { command: START, cwd: '~/Documents' } },
    { description: 'Press Rename photos', tool: 'desktop_click', args: { target: TARGET } },
    { description: 'Done', tool: 'finish', args: { summary: 'The photos are renamed.' } },
  ],
}]]));

/** The program's events so far (see photo_renamer.py). */
const events = () => jsonLines(existsSync(path.join(folder, 'events.jsonl')) ? readFileSync(path.join(folder, 'events.jsonl'), 'utf8') : '');

/** How many lines the program has printed, or -1 before its first. */
const printed = () => {
  try {
    return Number(readFileSync(path.join(folder, 'printed'), 'utf8'));
  } catch {
    return -1;
  }
};

/** Process ids of the program (python3 running app.py with this run's HOME). */
const programs = () => processIds(['python3', 'app.py'], home);

/**
 * What a user waits for before approving the click on the program's button:
 * the program's window with the button on the accessibility bus. Answers the
 * step statuses, the program's processes and the pid the program reported,
 * as they were then.
 */
async function whenButtonShows(driver) {
  const ready = await waitFor(() => events().find((e) => e.event === 'ready'), 'the program window', 60000).catch(async (error) => {
    throw new Error(`${error.message}; the steps: ${JSON.stringify(await stepsShown(driver))}; in ~/Documents: ${readdirSync(folder)}`);
  });
  await waitFor(() => accessibleNodes(env, ready.pid).some(([role, name]) => role === 'push button' && name === 'Rename photos'),
    'the button on the accessibility bus', 60000);
  return { steps: await stepsShown(driver), running: programs(), pid: ready.pid };
}

async function main() {
  const desktop = await privateDesktop(env);
  mkdirSync(folder, { recursive: true });
  // The user's python3 is the system's, which has the GTK bindings (one earlier on this machine's PATH may not).
  mkdirSync(path.join(home, 'bin'));
  symlinkSync('/usr/bin/python3', path.join(home, 'bin', 'python3'));
  env.PATH = `${path.join(home, 'bin')}:${env.PATH}`;
  copyFileSync(path.join(here, '..', 'support', 'photo_renamer.py'), path.join(folder, 'app.py'));
  const fake = await startModel();
  let driver;
  try {
    ({ driver } = await run.openDriver(app));
    await waitForShell(driver, 'the page');

    await check('a local model is active', async () => {
      await useOllama(driver, fake.baseUrl);
    });

    await check('the agent opens the program and presses its button', async () => {
      await ask(driver, 'Open the photo renamer in ~/Documents and rename my photos');
      let click = null;
      const asked = await approveEveryStep(driver, 150000, {
        before: async (dialog) => {
          if (dialog.includes('Rename photos')) click = await whenButtonShows(driver);
        },
      });
      const start = asked.find((text) => text.includes(START));
      assert.ok(start, `the start step was never shown for approval: ${JSON.stringify(asked)}`);
      assert.ok(start.includes('runs on your real machine as you, in ~/Documents'), start);
      await panelIdle(driver, 60000);
      const steps = await stepsShown(driver);
      assert.deepEqual(steps.map(([status]) => status), ['done', 'done', 'done'], JSON.stringify(steps));
      const header = await driver.exec('return document.querySelector(\'section[aria-label="Steps"] > button\').innerText;');
      assert.equal(header.replace(/\s+/g, ' ').trim(), 'Completed 3/3 steps');
      // The click was grounded on the program's own button, by its accessible name.
      assert.match(steps[1][1], /grounded via the accessibility tree/, steps[1][1]);
      assert.equal(readFileSync(path.join(folder, 'renamed.txt'), 'utf8'), 'renamed 3 photos\n');
      assert.equal(events().filter((e) => e.event === 'clicked').length, 1, JSON.stringify(events()));
      // The click step came after the start step ended: the program was running by then.
      assert.ok(click, `the click was never shown for approval: ${JSON.stringify(asked)}`);
      assert.deepEqual(click.steps.map(([status]) => status), ['done', 'pending', 'pending'], JSON.stringify(click.steps));
      assert.deepEqual(click.running, [click.pid], `the program was not running once the start step had ended: ${JSON.stringify(click)}`);
      assert.deepEqual(programs(), [click.pid], 'the program that was clicked is not the one running');
    });

    await check('the program keeps running and printing after the run', async () => {
      assert.equal(programs().length, 1, 'the program is not running once');
      const after = printed();
      assert.ok(after > 0, 'the program never printed');
      // Twenty more lines on stdout and stderr: a program writing into a closed pipe would be dead.
      await waitFor(() => printed() >= after + 20, 'the program to print twenty more lines');
      assert.equal(programs().length, 1, 'the program died');
    });

    await check('it also outlives the app', async () => {
      await driver.endSession().catch(() => {});
      await waitFor(() => run.appProcesses().length === 0, 'the app to quit', 30000);
      const after = printed();
      await waitFor(() => printed() >= after + 10, 'the program to print on without the app');
      assert.equal(programs().length, 1, 'the program died with the app');
    });
  } finally {
    await driver?.endSession().catch(() => {});
    fake.server.close();
    for (const pid of programs()) process.kill(pid, 'SIGKILL');
    desktop.stop();
  }
}

await run.execute(main, 280000);
