// Shared pieces of the end-to-end scripts: a run with its own temporary HOME
// (child processes, named checks, the app processes it started, a watchdog and
// clean-up), a small WebDriver client for WebKitWebDriver, and waiting helpers.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

/** The W3C WebDriver key under which an element reference is returned. */
export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Polls `predicate` every 100 ms until it returns something truthy, which is
 * returned. The limit only bounds a failure: a busy machine may take long.
 */
export async function waitFor(predicate, what, ms = 45000) {
  const until = Date.now() + ms;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** The login gate's button that enters the app without an account. */
export const LOCAL_MODE = 'Continue in Local Mode (Offline / Direct API Keys)';

// Runs the script body `ready` once the shell shows; passes a login gate on the way.
const shellScript = (ready) => `
  if (document.querySelector('nav[aria-label="Primary"]')) { ${ready} }
  const local = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
  if (local) local.click();
  return null;`;

/**
 * Waits for the page's shell, passing the login gate in local mode (a test
 * profile has no account), and answers the return value of the script body
 * `ready` once it is truthy.
 */
export function enterShell(driver, what = 'the shell', ms = 30000, ready = 'return true;') {
  const script = shellScript(ready);
  return waitFor(() => driver.exec(script, [LOCAL_MODE]), what, ms);
}

/**
 * Waits for the shell to show the local data size it asked the host for: the
 * page has loaded and the bridge answers. Returns the size as shown.
 */
export function waitForShell(driver, what = 'the page', ms = 30000) {
  return enterShell(
    driver,
    what,
    ms,
    `const size = document.querySelector('[data-testid="local-data-size"]');
     return size && size.textContent !== '\u2014' ? size.textContent : null;`,
  );
}

/** Calls a host command through the page's bridge; answers { v: its value } or { e: the host's sentence }. */
export function hostReply(driver, name, args = {}) {
  return driver.execAsync(
    `const done = arguments[arguments.length - 1];
     window.__ORVANE__.invoke(arguments[0], arguments[1]).then((v) => done({ v }), (e) => done({ e: String(e) }));`,
    [name, args],
  );
}

/** Calls a host command through the page's bridge; rejects with the host's sentence. */
export async function hostCall(driver, name, args) {
  const reply = await hostReply(driver, name, args);
  if (reply.e !== undefined) throw new Error(`${name}: ${reply.e}`);
  return reply.v;
}

/** The JSON objects a program printed one to a line (a window fixture's events); other lines are passed over. */
export const jsonLines = (text) => text.split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l));

/** Whether the point { x, y } lies in the rectangle [x, y, width, height]. */
export const inside = (point, [x, y, w, h]) => point.x >= x && point.x < x + w && point.y >= y && point.y < y + h;

/** The Command Center's message box. */
export const AGENT_INPUT = 'textarea[aria-label="Ask the agent"]';

/** Everything the page shows, as text. */
export const pageText = (driver) => driver.exec('return document.body.innerText;');

/** Waits until the Command Center offers Send again: the reply or run before has ended. */
export const panelIdle = (driver, ms = 30000, what = 'the panel to be free') =>
  waitFor(() => driver.exec('return [...document.querySelectorAll("button")].some((b) => b.textContent === "Send");'), what, ms);

/** Types `text` into the Command Center and sends it. */
export async function ask(driver, text) {
  const input = await driver.find('css selector', AGENT_INPUT);
  await driver.click(input);
  await driver.type(input, text);
  // A notice (shown for 20 s) or a menu still closing can lie over the button,
  // also between the check and the click: the click is tried again until it lands.
  let refused = '';
  const sent = await waitFor(async () => {
    if ((await driver.exec(SEND_COVER)) !== '') return null;
    try {
      await driver.click(await driver.find('xpath', '//button[normalize-space()="Send"]'));
      return 'sent';
    } catch (error) {
      if (!/intercepted/i.test(String(error?.message ?? error))) throw error;
      refused = String(error?.message ?? error);
      return null;
    }
  }, 'the Send button to be clear', 60000).catch(async (error) => {
    if (!/the Send button to be clear/.test(String(error?.message ?? error))) throw error;
    return `covered by ${await driver.exec(SEND_COVER)}${refused ? ` (last click: ${refused})` : ''}`;
  });
  if (sent !== 'sent') throw new Error(`the Send button is ${sent}`);
}

// What is drawn over the middle of the Send button: '' when nothing is.
const SEND_COVER = `
  const send = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Send');
  if (!send) return 'missing';
  const r = send.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  if (hit && (hit === send || send.contains(hit))) return '';
  return hit ? hit.outerHTML.slice(0, 200) : 'outside the window';`;

// The header control named `name`, shown in its row or else through the overflow menu; clicked
// where it is, after checking the user can see it whole.
const REACH = `
  const [name] = arguments;
  const header = document.querySelector('header');
  // Whole in the window, and what is drawn at its middle (nothing clips or covers it).
  const inView = (el) => { const r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight)) return false;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !!hit && (hit === el || el.contains(hit)); };
  const row = [...header.querySelectorAll('button')].find((b) => !b.closest('[role="menu"]') &&
    (b.getAttribute('aria-label') === name || (!b.hasAttribute('aria-label') && b.textContent.trim() === name)));
  if (row) return inView(row) ? { where: 'row', el: row } : { where: 'row, out of view' };
  const item = [...header.querySelectorAll('[role="menu"] [role="menuitem"]')].find((b) =>
    b.getAttribute('aria-label') === name || (!b.hasAttribute('aria-label') && b.textContent.trim() === name));
  if (item) return inView(item) ? { where: 'menu', el: item } : { where: 'menu, out of view' };
  const more = header.querySelector('button[aria-label="More controls"]');
  if (!more) return { where: 'nowhere' };
  if (!inView(more)) return { where: 'More controls out of view' };
  if (more.getAttribute('aria-expanded') !== 'true') more.click();
  return { where: 'opening the menu' };`;

/** Finds `name` in the header (opening the overflow menu when needed) and clicks it; answers where it was. */
export async function clickHeader(driver, name) {
  // The header may still be folding to a new width: a control that moved between the row and the menu is looked up again.
  for (let attempt = 1; ; attempt++) {
    const found = await waitFor(async () => {
      const answer = await driver.exec(REACH, [name]);
      return answer.el ? answer : answer.where.includes('out of view') || answer.where === 'nowhere' ? answer : null;
    }, `the header control ${name}`, 30000);
    if (!found.el) throw new Error(`the header control ${name} cannot be reached: ${found.where}`);
    try {
      await driver.click(found.el[ELEMENT]);
      return found.where;
    } catch (error) {
      if (attempt >= 3 || !String(error).includes('stale element')) throw error;
      await sleep(200);
    }
  }
}

/**
 * Approves the plan card, then answers every dialog of the run with the button
 * `answer(text)` names until the run ends; `before(text)`, when given, is
 * awaited before each answer (what a user waits to see first). Answers the
 * dialogs' texts.
 */
export async function answerEveryStep(driver, ms, { answer = () => 'Approve & continue', before = null } = {}) {
  await clickWhenShown(driver, '//section[@aria-label="Plan approval"]//button[normalize-space()="Approve & run"]', 'the plan card');
  const asked = [];
  const until = Date.now() + ms;
  await waitFor(() => driver.exec('return ![...document.querySelectorAll("button")].some((b) => b.textContent === "Send");'), 'the run to start', 30000);
  for (;;) {
    const state = await driver.exec(`
      const d = document.querySelector('[role="dialog"]');
      if (d) return { dialog: d.innerText };
      return { idle: [...document.querySelectorAll('button')].some((b) => b.textContent === 'Send') };`);
    if (state.dialog) {
      asked.push(state.dialog);
      if (before) await before(state.dialog);
      const label = answer(state.dialog);
      await clickWhenShown(driver, `//div[@role="dialog"]//button[normalize-space()="${label}"]`, `the ${label} button`);
      await waitFor(async () => (await driver.exec('return document.querySelector(\'[role="dialog"]\')?.innerText ?? null;')) !== state.dialog, 'the dialog to move on', 30000);
    } else if (state.idle) {
      return asked;
    }
    if (Date.now() > until) throw new Error(`the run did not end; asked: ${JSON.stringify(asked)}`);
    await sleep(200);
  }
}

/** Approves the plan card and every step the run asks about (see `answerEveryStep`); the dialogs' texts. */
export function approveEveryStep(driver, ms, { before = null } = {}) {
  return answerEveryStep(driver, ms, { before });
}

// Opens the run's step list and every folded step output in it.
const UNFOLD_STEPS = `
  const list = document.querySelector('section[aria-label="Steps"] > button[aria-expanded="false"]');
  if (list) list.click();
  for (const b of document.querySelectorAll('[data-testid="step-output"] button[aria-expanded="false"]')) b.click();
  return true;`;

/** Opens the run's step list and every folded step output in it. */
export const unfoldSteps = (driver) => driver.exec(UNFOLD_STEPS);

/** Waits until the page, with the run's steps unfolded, shows `text` (a string, or a RegExp to match). */
export function waitForStepText(driver, text, what, ms = 30000) {
  const shows = (page) => (typeof text === 'string' ? page.includes(text) : text.test(page));
  return waitFor(async () => (await unfoldSteps(driver), shows(await pageText(driver))), what, ms);
}

/** The run's steps as [status, text], with the step list opened. */
export const stepsShown = (driver) => driver.exec(
  `const list = document.querySelector('section[aria-label="Steps"] > button[aria-expanded="false"]');
   if (list) list.click();
   return [...document.querySelectorAll('section[aria-label="Steps"] li')].map((li) => [li.dataset.status, li.innerText]);`,
);

/** Clicks the element at `xpath` once it shows, waiting up to `ms`. */
export async function clickWhenShown(driver, xpath, what, ms = 30000) {
  const element = await waitFor(() => driver.find('xpath', xpath).catch(() => null), what, ms);
  await driver.click(element);
}

/** A TCP port on 127.0.0.1 that was free a moment ago. */
export async function freePort() {
  const server = createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

/**
 * One test run: a temporary HOME (removed at the end) and the environment that
 * points the app at it, the children started for the run, and the tally of
 * failed checks.
 */
export function createRun(prefix) {
  const home = mkdtempSync(path.join(tmpdir(), prefix));
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), ORVANE_LOG: 'orvane_desktop=info' };
  const children = [];
  let failures = 0;

  /** Starts a child with its stdout and stderr collected in `child.output`; `child.exited` settles on exit. */
  function start(cmd, args, childEnv = env) {
    const child = spawn(cmd, args, { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
    child.output = '';
    child.stdout.on('data', (d) => (child.output += d));
    child.stderr.on('data', (d) => (child.output += d));
    child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    children.push(child);
    return child;
  }

  /**
   * Starts WebKitWebDriver on a free port with the run's environment and waits
   * for it; with `session` (the default) it also starts `app` in a session.
   */
  async function openDriver(app, { session = true } = {}) {
    const port = await freePort();
    const service = start('WebKitWebDriver', [`--port=${port}`]);
    const driver = new Driver(port, app);
    await waitFor(() => fetch(`${driver.base}/status`).then((r) => r.ok, () => false), 'the WebDriver service');
    if (session) await driver.newSession();
    return { driver, service };
  }

  /** One call through the real router (orvane-invoke) with the run's HOME; the reply parsed. */
  function invoke(name, args) {
    const tool = process.env.ORVANE_INVOKE;
    if (!tool) throw new Error('ORVANE_INVOKE must name the orvane-invoke binary');
    return JSON.parse(execFileSync(tool, [name, JSON.stringify(args)], { env }).toString().trim());
  }

  /** Runs one named check and prints "ok - name" or "not ok - name" with the error. */
  async function check(name, body) {
    try {
      await body();
      console.log(`ok - ${name}`);
    } catch (error) {
      failures += 1;
      console.log(`not ok - ${name}\n  ${String(error && error.stack ? error.stack : error).replace(/\n/g, '\n  ')}`);
    }
  }

  /** The app processes started for this run (found by the HOME they were given). */
  function appProcesses() {
    const mine = [];
    for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
      try {
        const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
        const environ = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
        if (path.basename(cmd) === 'orvane-bot' && environ.includes(`HOME=${home}`)) mine.push(pid);
      } catch {
        // gone meanwhile, or not ours to read
      }
    }
    return mine;
  }

  /** Kills the children still running and removes the temporary HOME. */
  function cleanup() {
    for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    rmSync(home, { recursive: true, force: true });
  }

  /**
   * Runs `main` under a watchdog, counts a throw as a failed set-up, cleans up
   * and exits the process: 0 when every check passed, 1 otherwise.
   */
  async function execute(main, timeoutMs = 150000) {
    const watchdog = setTimeout(() => {
      console.log('not ok - the end-to-end run timed out');
      process.exit(1);
    }, timeoutMs);

    try {
      await main();
    } catch (error) {
      failures += 1;
      console.log(`not ok - set-up failed: ${error && error.stack ? error.stack : error}`);
    } finally {
      clearTimeout(watchdog);
      cleanup();
    }
    process.exit(failures === 0 ? 0 : 1);
  }

  return { home, env, start, openDriver, invoke, check, appProcesses, failures: () => failures, cleanup, execute };
}

/** A WebDriver client for WebKitWebDriver on 127.0.0.1, opening sessions of the app binary `app`. */
export class Driver {
  constructor(port, app) {
    this.base = `http://127.0.0.1:${port}`;
    this.app = app;
  }
  async request(method, url, body) {
    const res = await fetch(this.base + url, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${url}: ${JSON.stringify(json.value)}`);
    return json.value;
  }
  async newSession(capabilities = {}) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: this.app, args: ['--automation'] }, ...capabilities } },
    });
    this.session = value.sessionId;
  }
  url() {
    return this.request('GET', `/session/${this.session}/url`);
  }
  exec(script, args = []) {
    return this.request('POST', `/session/${this.session}/execute/sync`, { script, args });
  }
  execAsync(script, args = []) {
    return this.request('POST', `/session/${this.session}/execute/async`, { script, args });
  }
  refresh() {
    return this.request('POST', `/session/${this.session}/refresh`, {});
  }
  async find(using, value) {
    const found = await this.request('POST', `/session/${this.session}/element`, { using, value });
    return found[ELEMENT];
  }
  type(element, text) {
    return this.request('POST', `/session/${this.session}/element/${element}/value`, { text });
  }
  /** Clicks the element once it is scrolled to the middle, clear of the corner cards and notifications. */
  async click(element) {
    await this.exec("arguments[0].scrollIntoView({ block: 'center', inline: 'center' }); return null;", [{ [ELEMENT]: element }]);
    return this.request('POST', `/session/${this.session}/element/${element}/click`, {});
  }
  endSession() {
    return this.request('DELETE', `/session/${this.session}`);
  }
}

// A child that writes one line we wait for (Xvfb's display number on fd 3, the bus address on stdout).
function firstLine(cmd, args, fd, env) {
  return new Promise((resolve, reject) => {
    const stdio = ['ignore', 'ignore', 'ignore'];
    stdio[fd] = 'pipe';
    const child = spawn(cmd, args, { env, stdio });
    let text = '';
    child.stdio[fd].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve({ child, line: text.split('\n')[0].trim() });
    });
    child.on('exit', () => reject(new Error(`${cmd} ended`)));
  });
}

/**
 * A desktop of the run's own: a private Xvfb of `screen` (so its pointer and
 * keyboard are nobody else's) and a private D-Bus session (so the
 * accessibility bus is this run's alone), set into `env` for GTK on X11 with
 * accessibility on, over a white root window unless `root` says otherwise
 * (xsetroot arguments). `stop()` ends both.
 */
export async function privateDesktop(env, screen = '2200x900x24', root = ['-solid', 'white']) {
  const x = await firstLine('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', '-noreset'], 3, env);
  const bus = await firstLine('dbus-daemon', ['--session', '--nofork', '--print-address=1'], 1, env).catch((error) => {
    x.child.kill('SIGTERM');
    throw error;
  });
  env.DISPLAY = `:${x.line}`;
  env.DBUS_SESSION_BUS_ADDRESS = bus.line;
  env.GDK_BACKEND = 'x11';
  delete env.NO_AT_BRIDGE;
  delete env.AT_SPI_BUS_ADDRESS;
  execFileSync('xsetroot', root, { env });
  return {
    stop() {
      bus.child.kill('SIGTERM');
      x.child.kill('SIGTERM');
    },
  };
}

/**
 * The accessibility tree of the program `pid` on the bus of `env` (see
 * tests/support/atspi_app.py): nodes as [role, name, text, x, y, width, height]
 * in screen coordinates; [] while the program is not on the bus.
 */
export function accessibleNodes(env, pid) {
  const script = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'support', 'atspi_app.py');
  try {
    return JSON.parse(execFileSync('/usr/bin/python3', [script, String(pid), 'nodes'], { env, timeout: 30000 }).toString());
  } catch {
    return [];
  }
}

/** Clicks the middle of an accessible node (as `accessibleNodes` gives it) with the X pointer. */
export function clickNode(env, node) {
  execFileSync('xdotool', ['mousemove', String(Math.round(node[3] + node[5] / 2)), String(Math.round(node[4] + node[6] / 2)), 'click', '1'], { env });
}

/** Opens a tab by its label, from the header or the sidebar. */
export function openTab(driver, label) {
  return driver.exec(
    `const b = [...document.querySelectorAll('nav[aria-label="Primary"] button, nav[aria-label="Destinations"] button')]
       .find((e) => e.textContent.trim() === arguments[0]);
     if (b) b.click();
     return !!b;`,
    [label],
  );
}

/** Ids of the processes whose command line is `argv` exactly; with `home`, only those whose HOME it is. */
export function processIds(argv, home = null) {
  const cmdline = argv.map((arg) => `${arg}\0`).join('');
  const found = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8') !== cmdline) continue;
      if (home === null || readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) found.push(Number(pid));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

/**
 * The process groups of the Chromium the app started for the run whose HOME
 * is `home`, found by its profile folder under that HOME (Chromium rewrites
 * its environment block, so HOME cannot be read back from it).
 */
export function agentBrowserGroups(home) {
  const groups = new Set();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(`--user-data-dir=${home}/`)) continue;
      // The group id is the fifth field of stat, after the parenthesised name.
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      groups.add(Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return [...groups].filter((g) => g > 1);
}

/** Kills the process groups of the run's agent browser (see `agentBrowserGroups`). */
export function killAgentBrowser(home) {
  for (const group of agentBrowserGroups(home)) {
    try {
      process.kill(-group, 'SIGKILL');
    } catch {
      // already gone
    }
  }
}

/** Kills the run's agent browser and waits until it is gone, so its profile can be removed and port 9222 is free. */
export async function stopAgentBrowser(home) {
  killAgentBrowser(home);
  await waitFor(() => agentBrowserGroups(home).length === 0, 'the agent browser to exit', 10000).catch(() => undefined);
  await waitFor(() => fetch('http://127.0.0.1:9222/json/version').then(() => false, () => true), 'port 9222 to close', 10000).catch(
    () => undefined,
  );
}

/**
 * Resizes the app's window on the display of `env` (no window manager: the X
 * request itself) and waits for the page to follow, then for it to settle:
 * the script `settled` answers the same twice, 300 ms apart.
 */
export async function resizeApp(driver, env, width, height, settled, what) {
  const window = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Orvane Bot$'], { env }).toString().trim().split('\n')[0];
  execFileSync('xdotool', ['windowsize', window, String(width), String(height)], { env });
  // The web view fills the window; its height may lose a few pixels to the window's own frame.
  await waitFor(
    () => driver.exec('return innerWidth === arguments[0] && innerHeight <= arguments[1] && innerHeight > arguments[1] - 80;', [width, height]),
    `the page at ${width}×${height}`,
    30000,
  );
  let before = '';
  await waitFor(async () => {
    await sleep(300);
    const now = await driver.exec(settled);
    const same = now === before;
    before = now;
    return same;
  }, what, 30000);
}

/** The WebKit web process the app process `parent` started, or null. */
export function webProcessOf(parent) {
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1];
      if (ppid === String(parent) && readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('WebKitWebProcess')) return pid;
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return null;
}
