// End to end under a window manager (openbox), as a user's desktop has one:
// the real orvane-bot on a private Xvfb and D-Bus session. A button covered by
// another program's window is raised before it is named as the click point, so
// the click reaches it and not the window on top; and the agent's browser,
// started headed as on a user's desktop, stays off screen, with the app's
// window keeping the focus, even when a tab is activated and clicked over
// DevTools as the pane does. A classic X program's button (xmessage), in small
// bitmap text, is found by its label on screen and clicked.
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';
import { createRun, hostReply as invoke, inside, jsonLines, privateDesktop, sleep, waitFor } from './harness.mjs';

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');
const here = path.dirname(fileURLToPath(import.meta.url));
const WebSocket = createRequire(path.join(here, '..', '..', 'web', 'package.json'))('ws');

const run = createRun('orvane-window-manager-e2e-');
const { env, start, check } = run;

const events = (child) => jsonLines(child.output);
const x11 = (tool, args) => execFileSync(tool, args, { env }).toString().trim();

// The X windows of process `pid` that are shown, with their place on the root.
function shownWindowsOf(pid) {
  let ids = [];
  try {
    ids = x11('xdotool', ['search', '--pid', String(pid)]).split('\n').filter(Boolean);
  } catch {
    return []; // none yet
  }
  const shown = [];
  for (const id of ids) {
    try {
      const info = x11('xwininfo', ['-id', id]);
      if (!/Map State: IsViewable/.test(info)) continue;
      shown.push({ id, x: Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]), y: Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1]) });
    } catch {
      // gone meanwhile
    }
  }
  return shown;
}

function activePid() {
  try {
    return Number(x11('xdotool', ['getactivewindow', 'getwindowpid']));
  } catch {
    return 0;
  }
}

async function devtools(wsUrl, calls) {
  const ws = new WebSocket(wsUrl);
  await new Promise((resolve, reject) => ws.once('open', resolve).once('error', reject));
  let id = 0;
  const send = (method, params) =>
    new Promise((resolve) => {
      const mine = ++id;
      ws.on('message', (m) => {
        const reply = JSON.parse(m);
        if (reply.id === mine) resolve(reply);
      });
      ws.send(JSON.stringify({ id: mine, method, params }));
    });
  for (const [method, params] of calls) await send(method, params);
  ws.close();
}

async function main() {
  const desktop = await privateDesktop(env, '1600x1000x24', ['-solid', '#3a5f7f']);
  // Headed, as the user runs it: the test set-up's headless switch would leave no window to look at.
  env.CHROME_EXTRA_FLAGS = '--no-sandbox --password-store=basic';
  env.CHROMIUM_FLAGS = '--no-sandbox';
  try {
    start('openbox', []);
    await waitFor(() => {
      try {
        return /_NET_SUPPORTING_WM_CHECK\(WINDOW\)/.test(x11('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']));
      } catch {
        return false;
      }
    }, 'openbox');

    const { driver } = await run.openDriver(app);
    await waitFor(() => driver.exec('return !!(window.__ORVANE__ && document.body);'), 'the page');
    const [appPid] = run.appProcesses().map(Number);
    await waitFor(() => activePid() === appPid, 'the app window to have the focus');

    await check('a button under another window is raised, then clicked', async () => {
      const calendar = start('/usr/bin/python3', [path.join(here, '..', 'support', 'grounding_fixture.py'),
        '--x', '900', '--y', '100', '--button', 'Sync calendar']);
      const shown = await waitFor(() => events(calendar).find((e) => e.event === 'ready'), 'the calendar window');
      const cover = start('/usr/bin/python3', [path.join(here, '..', 'support', 'grounding_fixture.py'),
        '--x', '860', '--y', '60', '--label', 'A window over the calendar, wide enough', '--label', 'to hide it whole', '--button', 'Other']);
      await waitFor(() => events(cover).find((e) => e.event === 'ready'), 'the covering window');
      const button = shown.parts['Sync calendar'];
      const middle = { x: button[0] + Math.floor(button[2] / 2), y: button[1] + Math.floor(button[3] / 2) };
      await waitFor(() => activePid() === cover.pid, 'the covering window on top');
      await sleep(1000); // registered with the accessibility bus

      const answer = await invoke(driver, 'ground_target', { target: { description: 'Sync calendar button' } });
      assert.ok(answer.v, JSON.stringify(answer));
      assert.equal(answer.v.success, true, JSON.stringify(answer.v));
      assert.equal(answer.v.verified, true);
      assert.equal(answer.v.source, 'uia');
      assert.ok(inside(answer.v.point, button), JSON.stringify({ answer: answer.v, button, middle }));
      assert.equal(activePid(), calendar.pid, 'the calendar window was brought to the front');
      assert.equal((await invoke(driver, 'simulate_mouse_click', answer.v.point)).v, null);
      await waitFor(() => events(calendar).find((e) => e.event === 'clicked'), 'the click on "Sync calendar"');
      assert.deepEqual(events(calendar).filter((e) => e.event === 'clicked').map((e) => e.label), ['Sync calendar']);
      assert.deepEqual(events(cover).filter((e) => e.event === 'clicked'), []);
      calendar.kill('SIGTERM');
      cover.kill('SIGTERM');
    });

    await check('a classic X program\'s button is found by its label and clicked', async () => {
      // xmessage draws its buttons with a rounded border, in small bitmap text.
      const message = start('xmessage', ['-print', '-geometry', '+1150+700', '-buttons', 'Rename photos:0,Dismiss:1',
        'The photos from the trip are ready.']);
      await waitFor(() => {
        try {
          return /Map State: IsViewable/.test(x11('xwininfo', ['-name', 'xmessage']));
        } catch {
          return false;
        }
      }, 'the xmessage window');
      await sleep(500); // drawn
      // Reading a whole screen can outlast a script's time limit on a busy machine: the answer is collected.
      const began = Date.now();
      await driver.exec(
        `window.__grounded = null;
         window.__ORVANE__.invoke('ground_target', arguments[0]).then((v) => (window.__grounded = { v }), (e) => (window.__grounded = { e: String(e) }));
         return null;`,
        [{ target: { description: 'Rename photos button' } }],
      );
      const answer = await waitFor(() => driver.exec('return window.__grounded;'), 'the button to be grounded', 120000);
      console.log(`# grounded in ${Date.now() - began} ms`);
      assert.ok(answer.v, JSON.stringify(answer));
      assert.equal(answer.v.success, true, JSON.stringify(answer.v));
      assert.equal(answer.v.source, 'ocr');
      assert.equal((await invoke(driver, 'simulate_mouse_click', answer.v.point)).v, null);
      await waitFor(() => message.output.includes('Rename photos'), 'xmessage to print the pressed button');
      assert.ok(!message.output.includes('Dismiss'), message.output);
      await message.exited;
    });

    await check('the agent\'s browser stays off screen and the app keeps the focus', async () => {
      await waitFor(() => activePid() === appPid, 'the focus back in the app');
      const launched = await invoke(driver, 'browser_launch', {});
      assert.ok(launched.v, JSON.stringify(launched));
      const browserPid = launched.v.pid;
      assert.ok(browserPid > 0, JSON.stringify(launched.v));
      const offScreen = () => {
        const shown = shownWindowsOf(browserPid);
        return shown.length > 0 && shown.every((w) => w.x <= -10000 && w.y <= -10000) ? shown : null;
      };
      await waitFor(offScreen, 'the browser window off screen', 30000);
      await waitFor(() => activePid() === appPid, 'the focus back in the app after the browser started');

      // As the pane does: the tab activated, then a click and a key sent over DevTools.
      const tabs = await (await fetch('http://127.0.0.1:9222/json/list')).json();
      const tab = tabs.find((t) => t.type === 'page');
      assert.ok(tab, JSON.stringify(tabs));
      assert.equal((await fetch(`http://127.0.0.1:9222/json/activate/${tab.id}`)).status, 200);
      await devtools(tab.webSocketDebuggerUrl, [
        ['Input.dispatchMouseEvent', { type: 'mousePressed', x: 20, y: 20, button: 'left', clickCount: 1 }],
        ['Input.dispatchMouseEvent', { type: 'mouseReleased', x: 20, y: 20, button: 'left', clickCount: 1 }],
        ['Input.dispatchKeyEvent', { type: 'char', text: 'a' }],
      ]);
      // The window manager would act within moments; watch for two seconds.
      for (let i = 0; i < 20; i += 1) {
        assert.ok(offScreen(), JSON.stringify(shownWindowsOf(browserPid)));
        assert.equal(activePid(), appPid, 'the app lost the focus');
        await sleep(100);
      }
      // The app, closed, ends its browser before the run's folder goes.
      await driver.endSession();
      await waitFor(() => {
        try {
          process.kill(browserPid, 0);
          return false;
        } catch {
          return true;
        }
      }, 'the browser to end with the app', 30000);
    });
  } finally {
    desktop.stop();
  }
}

run.execute(main, 280000);
