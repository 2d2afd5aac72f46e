// End to end: the agent of the real app clicks described buttons in another
// program's window through desktop_click, on a desktop of the run's own.
// Local fake model servers plan the tasks (Ollama API) and play the cloud
// vision model (OpenAI wire format). A button named in the plan is grounded by
// the host's element search; a button described in words no element or text
// matches is located by the cloud model on the screenshot the page sent, once
// the user allowed screenshots to leave the device; the fixture window records
// each click it received.
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFakeOpenAI, startPlanningOllama, useOllama } from './fake_models.mjs';
import { approveEveryStep, ask, createRun, hostCall, jsonLines, pageText, privateDesktop, sleep, waitFor as waitForWithin, waitForShell } from './harness.mjs';

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');
const here = path.dirname(fileURLToPath(import.meta.url));

const run = createRun('orvane-vision-e2e-');
const { env, start, check, appProcesses } = run;
const waitFor = (predicate, what, ms = 30000) => waitForWithin(predicate, what, ms);

const SCREEN = { width: 2200, height: 900 };
const VISION_KEY = 'sk-e2e-vision-0123456789abcdef';
const DESCRIBED = 'the button that dismisses the document';

const plans = [
  {
    summary: 'Save the document.',
    steps: [
      { description: 'Click Save', tool: 'desktop_click', args: { target: 'Save' } },
      { description: 'Done', tool: 'finish', args: { summary: 'The document is saved.' } },
    ],
  },
  {
    summary: 'Dismiss the document.',
    steps: [
      { description: 'Click the dismiss button', tool: 'desktop_click', args: { target: DESCRIBED } },
      { description: 'Done', tool: 'finish', args: { summary: 'The document is dismissed.' } },
    ],
  },
];

const events = (child) => jsonLines(child.output);
const clicks = (child) => events(child).filter((e) => e.event === 'clicked').map((e) => e.label);

/** Approves the plan and every step the approval dialog asks about, then waits for `done` to show. */
async function approveUntil(driver, done) {
  await approveEveryStep(driver, 60000);
  await waitFor(async () => (await pageText(driver)).includes(done), `the run to end with "${done}"`);
}

async function main() {
  const desktop = await privateDesktop(env, `${SCREEN.width}x${SCREEN.height}x24`);
  let fixture;
  try {
    fixture = start('/usr/bin/python3', [
      path.join(here, '..', 'support', 'grounding_fixture.py'), '--x', '1500', '--button', 'Save', '--button', 'Close',
    ]);
    const ready = await waitFor(() => events(fixture).find((e) => e.event === 'ready'), 'the document window');
    await sleep(1000); // registered with the accessibility bus, painted

    // The cloud model locates the Close button exactly where the fixture drew it, in 0..1000 units of the screen.
    const [cx, cy, cw, ch] = ready.parts.Close;
    const unit = (v, size) => Math.round((v / size) * 1000);
    const closeBox = { x1: unit(cx, SCREEN.width), y1: unit(cy, SCREEN.height), x2: unit(cx + cw, SCREEN.width), y2: unit(cy + ch, SCREEN.height), found: true };
    const planner = await startPlanningOllama(() => plans.shift());
    const vision = await startFakeOpenAI({ apiKey: VISION_KEY, piece: 40, answer: () => JSON.stringify(closeBox) });

    const { driver } = await run.openDriver(app);
    await waitForShell(driver, 'the page');

    try {
      await check('a local planner on the fake server becomes the active model', async () => {
        await useOllama(driver, planner.baseUrl);
      });

      await check('the agent clicks the named button in the other window after approval', async () => {
        await ask(driver, 'Save the document in the other window');
        await approveUntil(driver, 'The document is saved.');
        await waitFor(() => clicks(fixture).length > 0, 'the click on Save');
        assert.deepEqual(clicks(fixture), ['Save']);
        // Found on the host: the cloud model was never asked.
        assert.deepEqual(vision.requests, []);
      });

      await check('a described button no element or text names is clicked where the consented cloud model located it', async () => {
        await hostCall(driver, 'credentials_save', {
          input: { provider: 'openai', label: 'Vision', secret: VISION_KEY, preview: 'sk-e2e…cdef', model: 'gpt-4o', base_url: vision.baseUrl },
        });
        // The planner stays the active model; the vision key only serves the grounding fallback.
        const keys = await hostCall(driver, 'credentials_list', {});
        const plannerKey = keys.find((k) => k.provider === 'ollama');
        await hostCall(driver, 'credentials_set_active', { id: plannerKey.id });
        await driver.exec(
          "localStorage.setItem('orvane_vision_cloud_v1', JSON.stringify({ provider: 'openai', model: 'gpt-4o-mini', consented: true })); return null;",
        );

        await ask(driver, 'Dismiss the document in the other window');
        await approveUntil(driver, 'The document is dismissed.');
        await waitFor(() => clicks(fixture).length > 1, 'the click on Close');
        assert.deepEqual(clicks(fixture), ['Save', 'Close']);

        const locate = vision.requests.filter((r) => r.path === '/v1/chat/completions');
        assert.equal(locate.length, 1);
        assert.equal(locate[0].authorization, `Bearer ${VISION_KEY}`);
        assert.match(locate[0].json.messages[0].content, /^You locate UI elements on screenshots\./);
        assert.equal(locate[0].json.model, 'gpt-4o-mini');
        const user = locate[0].json.messages.at(-1);
        const parts = Array.isArray(user.content) ? user.content : [];
        assert.ok(parts.some((p) => p.type === 'text' && p.text === `Locate this element on the screenshot: "${DESCRIBED}"`), JSON.stringify(parts).slice(0, 300));
        const image = parts.find((p) => p.type === 'image_url');
        assert.ok(image && image.image_url.url.startsWith('data:image/png;base64,'), 'the screenshot went with the question');
        const png = Buffer.from(image.image_url.url.slice(image.image_url.url.indexOf(',') + 1), 'base64');
        assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [SCREEN.width, SCREEN.height]);
      });
    } finally {
      await driver.endSession().catch(() => {});
      await waitFor(() => appProcesses().length === 0, 'the app to exit', 15000).catch(() => {});
      planner.server.close();
      vision.server.close();
    }
  } finally {
    desktop.stop();
  }
}

await run.execute(main, 240000);
