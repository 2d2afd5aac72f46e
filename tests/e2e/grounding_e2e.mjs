// End to end: the real orvane-bot on a private Xvfb and a private D-Bus session
// (so the accessibility bus is this run's alone), with a small GTK "document"
// window beside it. From the page, as the agent would: with "click Save" typed
// into the chat and the page showing a Save button, "Save" (and "Save button")
// is found in the other window and the click lands there, since every process
// of the app (WebKit's web process too) is left out; a word painted without
// any accessible name is found by text recognition, although the page shows
// the same word; a light window on the black default root is read; and a
// window of a program the app itself started (the user's browser opened for a
// link, an approved command) is found by both tiers and clicked, since only the
// app's own window and WebKit's processes are left out, not the programs it runs.
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { AGENT_INPUT, createRun, enterShell, hostReply as invoke, inside, jsonLines, privateDesktop, sleep, waitFor } from './harness.mjs';

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');
const here = path.dirname(fileURLToPath(import.meta.url));

const run = createRun('orvane-grounding-e2e-');
const { env, start, check } = run;

const events = (child) => jsonLines(child.output);

async function main() {
  const desktop = await privateDesktop(env);
  try {

    const { driver } = await run.openDriver(app);
    await waitFor(() => driver.exec('return !!(window.__ORVANE__ && document.body);'), 'the page');
    // The user's own words in the chat input, as typed.
    await enterShell(driver, 'the shell', 60000, `return document.querySelector(${JSON.stringify(AGENT_INPUT)}) ? true : null;`);
    const input = await driver.find('css selector', AGENT_INPUT);
    await driver.click(input);
    await driver.type(input, 'click Save');
    // The chat shows the user's words: the same button name and the same word.
    await driver.exec(`const d = document.createElement('div');
      d.innerHTML = '<p>click Save, then find Harbor</p><button>Save</button>';
      d.style = 'position:fixed;top:120px;left:40px;font:40px sans-serif;color:#000;background:#fff;padding:20px;z-index:99999';
      document.body.appendChild(d);`);

    const documentWindow = start('/usr/bin/python3', [
      path.join(here, '..', 'support', 'grounding_fixture.py'), '--x', '1400', '--button', 'Save', '--button', 'Close',
      '--paint', 'Harbor',
    ]);
    const ready = await waitFor(() => events(documentWindow).find((e) => e.event === 'ready'), 'the document window');
    await sleep(1000); // registered with the accessibility bus, painted

    await check('with Save in the chat, "Save" is found in the other window and clicked', async () => {
      const answer = await invoke(driver, 'ground_target', { target: { description: 'Save' } });
      assert.ok(answer.v, JSON.stringify(answer));
      assert.equal(answer.v.success, true);
      assert.equal(answer.v.source, 'uia');
      assert.equal(answer.v.target, 'Save');
      assert.equal(answer.v.confidence, 0.949999988079071);
      assert.ok(inside(answer.v.point, ready.parts.Save), JSON.stringify(answer.v));
      assert.equal((await invoke(driver, 'simulate_mouse_click', answer.v.point)).v, null);
      await waitFor(() => events(documentWindow).find((e) => e.event === 'clicked'), 'the click on Save');
      assert.deepEqual(events(documentWindow).filter((e) => e.event === 'clicked').map((e) => e.label), ['Save']);
    });

    await check('a trailing role word names the button', async () => {
      const answer = await invoke(driver, 'ground_target', { target: { description: 'Save button' } });
      assert.ok(answer.v, JSON.stringify(answer));
      assert.equal(answer.v.source, 'uia');
      assert.ok(inside(answer.v.point, ready.parts.Save), JSON.stringify(answer.v));
    });

    await check('a painted word is found by text recognition outside the app window', async () => {
      const answer = await invoke(driver, 'ground_target', { target: { text: 'harbor', description: 'Harbor' } });
      assert.ok(answer.v, JSON.stringify(answer));
      assert.equal(answer.v.source, 'ocr');
      assert.equal(answer.v.confidence, 0.8999999761581421);
      assert.ok(inside(answer.v.point, ready.parts.paint), JSON.stringify(answer.v));
    });

    await check('a target nobody shows says so, then the retired model sentence for the cloud fallback', async () => {
      const answer = await invoke(driver, 'ground_target', { target: { text: 'Zeppelin', description: 'd' } });
      assert.equal(answer.e, 'Nothing on screen matches "Zeppelin". Local VLM retired — set a cloud vision provider in Settings → Vision');
    });

    await check('a light window on the black default root is read by text recognition', async () => {
      execFileSync('xsetroot', ['-solid', 'black'], { env });
      const light = start('/usr/bin/python3', [
        path.join(here, '..', 'support', 'grounding_fixture.py'), '--x', '1400', '--y', '450', '--paint', 'Proceed',
      ]);
      const shown = await waitFor(() => events(light).find((e) => e.event === 'ready'), 'the light window');
      await sleep(500);
      const answer = await invoke(driver, 'ground_target', { target: { description: 'Proceed' } });
      assert.ok(answer.v, JSON.stringify(answer));
      assert.equal(answer.v.source, 'ocr');
      assert.ok(inside(answer.v.point, shown.parts.paint), JSON.stringify(answer.v));
    });

    await check('the browser the app opened for a link is found and clicked', async () => {
      // The user's default browser for http is a small window of ours; the app starts it for open_url.
      const events = path.join(env.HOME, 'browser-events.jsonl');
      const applications = path.join(env.XDG_DATA_HOME, 'applications');
      fs.mkdirSync(applications, { recursive: true });
      fs.writeFileSync(path.join(applications, 'fixture-browser.desktop'), [
        '[Desktop Entry]', 'Type=Application', 'Name=Fixture Browser',
        `Exec=/usr/bin/python3 ${path.join(here, '..', 'support', 'grounding_fixture.py')} --x 1400 --y 650 ` +
          `--button Visit --paint Tundra --quit-after-click --events ${events} %u`,
        'MimeType=x-scheme-handler/http;x-scheme-handler/https;', '',
      ].join('\n'));
      fs.mkdirSync(path.join(env.HOME, '.config'), { recursive: true });
      fs.writeFileSync(path.join(env.HOME, '.config', 'mimeapps.list'),
        '[Default Applications]\nx-scheme-handler/http=fixture-browser.desktop\nx-scheme-handler/https=fixture-browser.desktop\n');
      const opened = await invoke(driver, 'open_url', { url: 'http://example.invalid/' });
      assert.ok(!opened.e, JSON.stringify(opened));
      const read = () => jsonLines(fs.existsSync(events) ? fs.readFileSync(events, 'utf8') : '');
      const shown = await waitFor(() => read().find((e) => e.event === 'ready'), 'the browser window', 30000);
      await sleep(1000);
      const byElement = await invoke(driver, 'ground_target', { target: { description: 'Visit' } });
      assert.ok(byElement.v, JSON.stringify(byElement));
      assert.equal(byElement.v.source, 'uia');
      assert.ok(inside(byElement.v.point, shown.parts.Visit), JSON.stringify({ byElement, shown }));
      const byText = await invoke(driver, 'ground_target', { target: { description: 'Tundra' } });
      assert.ok(byText.v, JSON.stringify(byText));
      assert.equal(byText.v.source, 'ocr');
      assert.ok(inside(byText.v.point, shown.parts.paint), JSON.stringify({ byText, shown }));
      assert.equal((await invoke(driver, 'simulate_mouse_click', byElement.v.point)).v, null);
      await waitFor(() => read().find((e) => e.event === 'clicked'), 'the click on Visit');
      assert.deepEqual(read().filter((e) => e.event === 'clicked').map((e) => e.label), ['Visit']);
    });

    await check('a window of a program an approved command started is found and clicked', async () => {
      const command = `/usr/bin/python3 ${path.join(here, '..', 'support', 'grounding_fixture.py')} --x 1400 --y 650 ` +
        '--button Launched --paint Quasar --quit-after-click';
      // Started from the page and left running: the command answers when the window is closed by the click.
      // Approved in one of the user's folders, it runs with the desktop session (a workspace step has no display).
      await driver.exec(`window.__launched = window.__ORVANE__.invoke('run_shell_command',
        { command: arguments[0], consentToken: arguments[0] + '\\n~/Documents', workingDirectory: '~/Documents' })
        .then((v) => ({ v }), (e) => ({ e: String(e) }));
        return true;`, [command]);
      const byElement = await waitFor(async () => {
        const answer = await invoke(driver, 'ground_target', { target: { description: 'Launched' } });
        return answer.v && answer.v.success ? answer.v : null;
      }, 'the launched window to be found', 60000);
      assert.equal(byElement.source, 'uia', JSON.stringify(byElement));
      const byText = await invoke(driver, 'ground_target', { target: { description: 'Quasar' } });
      assert.ok(byText.v, JSON.stringify(byText));
      assert.equal(byText.v.source, 'ocr');
      assert.equal((await invoke(driver, 'simulate_mouse_click', byElement.point)).v, null);
      const ran = await driver.execAsync('const done = arguments[arguments.length - 1]; window.__launched.then(done);', []);
      assert.ok(ran.v, JSON.stringify(ran));
      assert.equal(ran.v.exit_code, 0, JSON.stringify(ran.v));
      const launched = jsonLines(ran.v.stdout);
      const shown = launched.find((e) => e.event === 'ready');
      assert.ok(inside(byElement.point, shown.parts.Launched), JSON.stringify({ byElement, shown }));
      assert.ok(inside(byText.v.point, shown.parts.paint), JSON.stringify({ byText, shown }));
      assert.deepEqual(launched.filter((e) => e.event === 'clicked').map((e) => e.label), ['Launched']);
    });
  } finally {
    desktop.stop();
  }
}

run.execute(main);
