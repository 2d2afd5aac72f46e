// The real app started under WebKitWebDriver with a temporary HOME, for the
// page-side benchmarks (run with DISPLAY set). WebDriver only starts the app
// and injects scripts; it is idle while the page times.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A file's text, or `fallback` when it cannot be read (a process gone meanwhile). */
export function readOr(file, fallback = '') {
  try { return readFileSync(file, 'utf8'); } catch { return fallback; }
}

/** The process and all its descendants, by parent pid. */
export function processTree(root) {
  const children = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    const stat = readOr(`/proc/${pid}/stat`);
    if (!stat) continue;
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(pid));
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) tree.push(...(children.get(tree[i]) ?? []));
  return tree;
}

async function freePort() {
  const s = createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

/** Starts the app; `ready` is a page script that returns true once the page can be timed. */
export async function startApp(app, ready = 'return !!window.__ORVANE__ && document.readyState === "complete";') {
  const home = mkdtempSync(path.join(tmpdir(), 'orvane-bench-'));
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data') };
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, url, body) => {
    const res = await fetch(base + url, { method, headers: { 'Content-Type': 'application/json' }, body: body && JSON.stringify(body) });
    return (await res.json()).value;
  };
  for (let i = 0; i < 100; i++) {
    if (await fetch(`${base}/status`).then((r) => r.ok, () => false)) break;
    await sleep(50);
  }
  const started = performance.now();
  const session = (await call('POST', '/session', {
    capabilities: {
      alwaysMatch: {
        'webkitgtk:browserOptions': { binary: path.resolve(app), args: ['--automation'] },
        // A timed script may wait on a long command (the window benchmark).
        timeouts: { script: 600_000 },
      },
    },
  })).sessionId;
  const exec = (script, args = []) => call('POST', `/session/${session}/execute/sync`, { script, args });
  const execAsync = (script, args = []) => call('POST', `/session/${session}/execute/async`, { script, args });
  while (!(await exec(ready))) await sleep(5);
  return {
    home,
    readyMs: performance.now() - started,
    exec,
    execAsync,
    async close() {
      await call('DELETE', `/session/${session}`).catch(() => {});
      driver.kill('SIGTERM');
      await sleep(300);
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// Passes the login gate in local mode; true once the shell shows.
const SHELL = `
  if (document.querySelector('nav[aria-label="Primary"]')) return true;
  const local = [...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith('Continue in Local Mode'));
  if (local) local.click();
  return false;`;

/** Resolves once the app's shell shows, past the login gate in local mode. */
export async function openShell(session) {
  for (const until = Date.now() + 30_000; !(await session.exec(SHELL)); await sleep(100)) {
    if (Date.now() > until) throw new Error('the shell did not show');
  }
}

/** Calls a host command from the page: `{ v }` with its value or `{ e }` with its error. */
export const invokeHost = (session, cmd, args = {}) =>
  session.execAsync(
    `const done = arguments[arguments.length - 1];
     window.__ORVANE__.invoke(arguments[0], arguments[1]).then((v) => done({ v }), (e) => done({ e: String(e) }));`,
    [cmd, args],
  );

/** Makes a local Ollama-format server the model, reloads and waits until the page takes it up. */
export async function useLocalModel(session, model, baseUrl) {
  const saved = await invokeHost(session, 'credentials_save', {
    input: { provider: 'ollama', label: 'Ollama (local)', secret: '', preview: '', model, base_url: baseUrl },
  });
  if (saved.e !== undefined) throw new Error(`the model could not be saved: ${saved.e}`);
  await session.exec('location.reload(); return null;');
  await sleep(500);
  for (const until = Date.now() + 30_000; ; await sleep(100)) {
    if ((await session.exec(SHELL)) && !(await session.exec('return document.body.innerText.includes("No LLM configured");'))) return;
    if (Date.now() > until) throw new Error('the model was not taken up');
  }
}

/**
 * The opening of a page script that sends a message as the user does: types
 * `arguments[0]` into the Command Center's input and defines `field` and
 * `button(label)`; the rest of the script clicks Send.
 */
export const TYPE_MESSAGE = `
  const field = document.querySelector('textarea[aria-label="Ask the agent"]');
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(field, arguments[0]);
  field.dispatchEvent(new Event('input', { bubbles: true }));
  const button = (label) => [...document.querySelectorAll('button')].find((b) => b.textContent === label);`;

export const min = (v) => Math.min(...v);
export const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

/** Prints each arm's min and median per call (ms in, µs out) and its ratio to the first arm. */
export function printArms(title, arms) {
  const floor = arms[0].per;
  console.log(title);
  for (const arm of arms) {
    console.log(`  ${arm.name.padEnd(32)} min ${(min(arm.per) * 1000).toFixed(1).padStart(7)} us  median ${(median(arm.per) * 1000).toFixed(1).padStart(7)} us` +
      `   x floor: min ${(min(arm.per) / min(floor)).toFixed(2)}  median ${(median(arm.per) / median(floor)).toFixed(2)}`);
  }
}
