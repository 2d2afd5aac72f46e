// Bridge benchmark of the real app under X (run with DISPLAY set):
//   ORVANE_BOT=build/orvane-bot node bench/bridge_bench.mjs
// Prints the page-side round trip of a sync command through bridge and router
// against a bare script-message round trip answered by the bridge alone, as a
// ratio from one run; cold start to the first answered command; resident memory.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';

const app = process.env.ORVANE_BOT ?? 'build/orvane-bot';
const home = mkdtempSync(path.join(tmpdir(), 'orvane-bench-'));
const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data') };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function freePort() {
  const s = createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

async function call(base, method, url, body) {
  const res = await fetch(base + url, { method, headers: { 'Content-Type': 'application/json' }, body: body && JSON.stringify(body) });
  return (await res.json()).value;
}

function residentKiB(pid) {
  const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/);
  return m ? Number(m[1]) : 0;
}

// The app and the WebKit helper processes it started.
function appTree() {
  const parents = new Map();
  const names = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      parents.set(pid, stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      names.set(pid, path.basename(readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0]));
    } catch {}
  }
  const root = [...names].find(([pid, name]) => name === 'orvane-bot' && readFileSync(`/proc/${pid}/environ`, 'utf8').includes(`HOME=${home}`));
  if (!root) return [];
  const tree = [root[0]];
  for (let changed = true; changed; ) {
    changed = false;
    for (const [pid, ppid] of parents) if (tree.includes(ppid) && !tree.includes(pid)) { tree.push(pid); changed = true; }
  }
  return tree.map((pid) => ({ pid, name: names.get(pid) }));
}

const port = await freePort();
const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
const base = `http://127.0.0.1:${port}`;
try {
  for (let i = 0; i < 100; i++) {
    if (await fetch(`${base}/status`).then((r) => r.ok, () => false)) break;
    await sleep(50);
  }
  const started = performance.now();
  const session = (await call(base, 'POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: path.resolve(app), args: ['--automation'] } } },
  })).sessionId;
  for (;;) {
    const text = await call(base, 'POST', `/session/${session}/execute/sync`, {
      script: "const e = document.getElementById('host-status'); return e && e.textContent;", args: [],
    });
    if (text) break;
    await sleep(5);
  }
  const coldStartMs = performance.now() - started;

  const rounds = 2000;
  const timing = await call(base, 'POST', `/session/${session}/execute/async`, {
    script: `const done = arguments[arguments.length - 1];
      const bridge = window.__ORVANE__;
      const n = arguments[0];
      async function time(fn) {
        for (let i = 0; i < 200; i++) await fn();          // warm up
        const t0 = performance.now();
        for (let i = 0; i < n; i++) await fn();
        return (performance.now() - t0) / n;
      }
      (async () => {
        const bare = await time(() => bridge.platform().catch(() => null));
        const sync = await time(() => bridge.invoke('get_system_info'));
        const bare2 = await time(() => bridge.platform().catch(() => null));
        done({ bare: (bare + bare2) / 2, sync });
      })();`,
    args: [rounds],
  });
  await sleep(1000);
  const tree = appTree();
  const hostKiB = tree.length ? residentKiB(tree[0].pid) : 0;
  const allKiB = tree.reduce((sum, p) => sum + residentKiB(p.pid), 0);

  console.log(`bridge round trip, bare script message (no router): ${(timing.bare * 1000).toFixed(1)} us`);
  console.log(`bridge round trip, sync command get_system_info:     ${(timing.sync * 1000).toFixed(1)} us`);
  console.log(`ratio sync command / bare message:                   ${(timing.sync / timing.bare).toFixed(2)}`);
  console.log(`cold start to first answered command (incl. WebDriver session set-up): ${coldStartMs.toFixed(0)} ms`);
  console.log(`resident memory after start: host ${(hostKiB / 1024).toFixed(1)} MiB, with web-view processes ${(allKiB / 1024).toFixed(1)} MiB (${tree.map((p) => p.name).join(', ')})`);
  await call(base, 'DELETE', `/session/${session}`);
} finally {
  driver.kill('SIGTERM');
  await sleep(300);
  rmSync(home, { recursive: true, force: true });
}
