// End to end: the real orvane-bot on a desktop of its own (a private X server
// and D-Bus session, so no other run's accessibility bus can make WebKit print
// a warning into the start-up output checked below), driven through WebKitWebDriver (the app accepts automation only with --automation).
// Checks the page loads from the embedded table, a command round-trips page ->
// host -> page, the start-up log lines, the invoke key, navigation limits, the
// security policy, web storage across restarts, and a clean exit.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';
import assert from 'node:assert/strict';
import { accessibleNodes, clickNode, createRun, privateDesktop, sleep, waitFor, waitForShell } from './harness.mjs';

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');
assert.ok(process.env.DISPLAY, 'an X display is required (scripts/test.sh starts Xvfb)');

const run = createRun('orvane-e2e-');
const { home, env, start, check, appProcesses } = run;

// The app's main window when shown; the tray icon's small window carries the same title.
function visibleAppWindows() {
  let ids;
  try {
    ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Orvane Bot$'], { env }).toString().trim().split('\n');
  } catch {
    return '';
  }
  return ids
    .filter((id) => {
      const geometry = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { env }).toString();
      return Number(/WIDTH=(\d+)/.exec(geometry)?.[1] ?? 0) >= 800;
    })
    .join('\n');
}

// The app's own lines; the updater writes under its own target once its start-up check runs.
const startupLines = (text) => text.split('\n').filter((l) => /^\[\S+ [A-Z]+ orvane_desktop\] /.test(l));

async function main() {
  const desktop = await privateDesktop(env, '1600x1000x24');
  // A system tray for the app's icon: one icon wide, at the bottom right.
  start('trayer', ['--edge', 'bottom', '--align', 'right', '--widthtype', 'pixel', '--width', '40', '--heighttype', 'pixel',
    '--height', '40', '--transparent', 'false']);
  try {
    await checks();
  } finally {
    desktop.stop();
  }
}

async function checks() {
  const { driver, service: driverProcess } = await run.openDriver(app);

  await check('the page loads from the embedded table under the app origin', async () => {
    assert.equal(await driver.url(), 'app://localhost/index.html');
    // The sidebar's local data size is the host's answer to the page's db_size call.
    const size = await waitForShell(driver, 'the shell with the local data size');
    assert.match(size, /^\d+(\.\d)? (B|KB|MB)$/);
  });

  await check('a command round-trips page -> host -> page', async () => {
    const reply = await driver.execAsync(
      "const done = arguments[arguments.length - 1]; window.__ORVANE__.invoke('get_system_info').then((v) => done({ v }), (e) => done({ e }));",
    );
    assert.deepEqual(reply.v, {
      os: 'linux',
      arch: 'x86_64',
      family: 'unix',
      workspace_root: path.join(home, 'data', 'OrvaneBot', 'workspaces'),
    });
  });

  await check('large replies, many at once and after a quiet spell, reach the page whole and the app lives', async () => {
    // Replies made outside WebKit's own script context corrupted the app's memory
    // within the first few dozen of these.
    // A dead app ends the driver's session: say so, with the allocator's last words.
    const fate = (error) => {
      const panic = driverProcess.output.split('\n').filter((l) => /pas panic|Alloc bit|crash/i.test(l)).join(' | ');
      return new Error(`${error.message}; the app is ${appProcesses().length === 1 ? 'alive' : 'gone'}${panic ? `: ${panic}` : ''}`);
    };
    const big = await driver.execAsync(
      `const done = arguments[arguments.length - 1];
       const invoke = window.__ORVANE__.invoke;
       (async () => {
         await invoke('db_save_conversation', { id: 'e2e-big', title: 'big', model: 'm', provider: 'p', workspace: '' });
         for (let i = 0; i < 100; i++) {
           await invoke('db_save_message', { id: 'e2e-big-' + i, conversationId: 'e2e-big', role: 'user',
             content: i + ' ' + 'v'.repeat(3000), tokenCount: 1, toolCall: '', toolResult: '' });
         }
         const counts = [];
         for (let round = 0; round < 30; round++) {
           const replies = await Promise.all(Array.from({ length: 20 }, () =>
             invoke('db_get_messages', { conversationId: 'e2e-big', limit: 200, offset: 0 })));
           counts.push(...replies.map((r) => r.filter((m) => m.content.length >= 3002).length));
         }
         return counts;
       })().then(done, (e) => done(String(e)));`,
    ).catch((error) => {
      throw fate(error);
    });
    assert.ok(Array.isArray(big), String(big));
    assert.equal(big.length, 600);
    assert.ok(big.every((n) => n === 100), JSON.stringify(big.filter((n) => n !== 100)));
    // An answer that comes after more than WebKit's 10 s without a message.
    const late = await driver.execAsync(
      `const done = arguments[arguments.length - 1];
       window.__ORVANE__.invoke('run_shell_command', { command: 'sleep 11', consentToken: 'sleep 11' }).then((v) => done(v), (e) => done(String(e)));`,
    ).catch((error) => {
      throw fate(error);
    });
    assert.equal(late.exit_code, 0, JSON.stringify(late));
    assert.equal(appProcesses().length, 1);
  });

  await check('a rejection reaches the page as the bare sentence', async () => {
    const reply = await driver.execAsync(
      "const done = arguments[arguments.length - 1]; window.__ORVANE__.invoke('get_System_info').then((v) => done({ v }), (e) => done({ type: typeof e, text: String(e), message: e.message === undefined }));",
    );
    assert.deepEqual(reply, { type: 'string', text: 'command get_System_info not found', message: true });
  });

  await check('a rejection asked for with its code carries the kind of failure beside the sentence', async () => {
    const reply = await driver.execAsync(
      `const done = arguments[arguments.length - 1];
       const call = (cmd, args) => window.__ORVANE__.invokeWithCode(cmd, args).then((v) => ({ v }), (e) => e);
       Promise.all([call('get_System_info'), call('assess_command', { command: 'rm -rf /' })]).then(done);`,
    );
    assert.equal(reply[0].message, 'command get_System_info not found');
    assert.equal(reply[0].code, 'unknown_command');
    assert.match(reply[1].message, /^This command is blocked for safety: /);
    assert.equal(reply[1].code, 'blocked');
  });

  await check('an event sent before anything listens is held for the first listener', async () => {
    const reply = await driver.execAsync(
      `const done = arguments[arguments.length - 1];
       window.__orvaneDispatch('e2e-early', JSON.stringify({ n: 1 }));
       window.__orvaneDispatch('e2e-early', JSON.stringify({ n: 2 }));
       const first = [], second = [];
       window.__ORVANE__.listen('e2e-early', (p) => first.push(p)).then(() =>
         window.__ORVANE__.listen('e2e-early', (p) => second.push(p)));
       setTimeout(() => {
         window.__orvaneDispatch('e2e-early', JSON.stringify({ n: 3 }));
         done({ first, second });
       }, 300);`,
    );
    // Only the latest early event is kept, and only the first listener gets it.
    assert.deepEqual(reply, { first: [{ n: 2 }, { n: 3 }], second: [{ n: 3 }] });
  });

  await check('a call carrying a wrong key gets no answer', async () => {
    const reply = await driver.execAsync(
      `const done = arguments[arguments.length - 1];
       const msg = JSON.stringify({ key: 'not-the-key', kind: 'invoke', cmd: 'get_system_info', args: {} });
       window.webkit.messageHandlers.orvane.postMessage(msg).then(() => done('answered'), () => done('rejected'));
       setTimeout(() => done('no answer'), 2000);`,
    );
    assert.equal(reply, 'no answer');
  });

  await check('the top frame stays on the app origin and new windows are refused', async () => {
    await driver.exec("window.location.href = 'https://example.invalid/'; return null;");
    await sleep(500);
    assert.equal(await driver.url(), 'app://localhost/index.html');
    assert.equal(await driver.exec("return window.open('https://example.invalid/') === null;"), true);
  });

  await check('the security policy blocks outside origins and lets loopback through', async () => {
    const server = createServer((req, res) => {
      res.writeHead(200, { 'Access-Control-Allow-Origin': '*' });
      res.end('pong');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const local = `http://127.0.0.1:${server.address().port}/ping`;
    try {
      const reply = await driver.execAsync(
        `const done = arguments[arguments.length - 1];
         const violations = [];
         document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
         const local = await fetch(arguments[0]).then((r) => r.text(), (e) => 'failed ' + e);
         const outside = await fetch('http://192.0.2.1/').then(() => 'fetched', () => 'refused');
         setTimeout(() => done({ local, outside, violations }), 200);`,
        [local],
      );
      assert.equal(reply.local, 'pong');
      assert.equal(reply.outside, 'refused');
      assert.ok(reply.violations.some((v) => v.startsWith('connect-src')), JSON.stringify(reply.violations));
    } finally {
      server.close();
    }
  });

  await check('the global shortcut hides and shows the window', async () => {
    assert.notEqual(visibleAppWindows(), '');
    execFileSync('xdotool', ['key', 'ctrl+shift+space'], { env });
    await waitFor(() => visibleAppWindows() === '', 'the window to hide', 5000);
    execFileSync('xdotool', ['key', 'ctrl+shift+space'], { env });
    await waitFor(() => visibleAppWindows() !== '', 'the window to show again', 5000);
    // The page lived on while hidden.
    assert.equal(await driver.url(), 'app://localhost/index.html');
  });

  await check("the tray's Check for Updates brings up the hidden window and says the result there", async () => {
    // Hidden, as from the tray; the lookup fails here (no network), which the page must say.
    execFileSync('xdotool', ['key', 'ctrl+shift+space'], { env });
    await waitFor(() => visibleAppWindows() === '', 'the window to hide', 5000);
    // The tray's panel (not its small leader window) holds the app's icon alone; its menu opens on a right click.
    const panel = await waitFor(() => {
      const ids = execFileSync('xdotool', ['search', '--sync', '--class', 'trayer'], { env }).toString().trim().split('\n');
      const boxes = ids.map((id) => {
        const geometry = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { env }).toString();
        return Object.fromEntries(['X', 'Y', 'WIDTH', 'HEIGHT'].map((k) => [k, Number(new RegExp(`${k}=(\\d+)`).exec(geometry)[1])]));
      });
      return boxes.find((b) => b.WIDTH >= 20);
    }, 'the tray panel', 10000);
    execFileSync('xdotool', ['mousemove', String(panel.X + panel.WIDTH / 2), String(panel.Y + panel.HEIGHT / 2), 'click', '3'], { env });
    const item = await waitFor(
      () => accessibleNodes(env, appProcesses()[0]).find((n) => n[0] === 'menu item' && n[1] === 'Check for Updates' && n[5] > 1),
      'the tray menu',
      10000,
    );
    clickNode(env, item);
    await waitFor(() => visibleAppWindows() !== '', 'the window to come up', 5000);
    await waitFor(
      async () => /Failed to check for updates \(Failed to fetch release: .+\)\./.test(await driver.exec('return document.body.innerText;')),
      'the failed check said in the page',
      40000,
    );
  });

  await check('a second instance writes the shortcut error, then the two start-up lines', async () => {
    const second = start(app, []);
    await waitFor(() => startupLines(second.output).length >= 3, 'the second instance to start');
    second.kill('SIGTERM');
    await second.exited;
    const lines = startupLines(second.output).map((l) => l.replace(/^\[\S+ /, '['));
    assert.match(lines[0], /^\[ERROR orvane_desktop\] Failed to register global shortcut: \S/);
    assert.deepEqual(lines.slice(1), [
      '[INFO orvane_desktop] Orvane Bot started successfully!',
      '[INFO orvane_desktop] Global shortcut registered: Ctrl+Shift+Space',
    ]);
  });

  await check('web storage persists across restarts', async () => {
    await driver.exec("localStorage.setItem('orvane-e2e', 'kept'); return null;");
    await driver.endSession();
    await driver.newSession();
    await waitFor(() => driver.exec('return document.readyState === "complete";'), 'the page to load');
    assert.equal(await driver.exec("return localStorage.getItem('orvane-e2e');"), 'kept');
    assert.ok(existsSync(path.join(home, 'data', 'OrvaneBot', 'webview')));
  });

  await check('the app writes exactly the two start-up lines and quits cleanly', async () => {
    await driver.endSession();
    await waitFor(() => appProcesses().length === 0, 'the app to exit', 10000);
    driverProcess.kill('SIGTERM');
    await driverProcess.exited;
    // Each of the two app runs above wrote the same two lines and nothing else.
    const lines = startupLines(driverProcess.output).map((l) => l.replace(/^\[\S+ /, '['));
    const pair = ['[INFO orvane_desktop] Orvane Bot started successfully!', '[INFO orvane_desktop] Global shortcut registered: Ctrl+Shift+Space'];
    assert.deepEqual(lines, [...pair, ...pair]);
  });

  await check('with the log filter unset a normal start writes nothing', async () => {
    const quiet = { ...env };
    delete quiet.ORVANE_LOG;
    const plain = start(app, [], quiet);
    // Before the update check at 5 s, whose failed lookup (no network here) is an error line.
    await sleep(3500);
    assert.equal(plain.exitCode, null, 'the app is still running');
    plain.kill('SIGTERM');
    await plain.exited;
    assert.equal(plain.output, '');
  });
}

await run.execute(main);
