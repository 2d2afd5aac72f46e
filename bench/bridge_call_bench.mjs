// Bridge call benchmark of the real app under X (run with DISPLAY set):
//   ORVANE_BOT=build-rel/orvane-bot node bench/bridge_call_bench.mjs
// Times, inside the page, get_system_info page -> host -> page against the
// floor: a script message the bridge answers at once, without the router
// (the bridge's "os" request). Rounds alternate the arms and rotate which goes
// first; each round times a batch of calls per arm. Prints min and median per
// call and their ratio. The request and reply of the floor are a few dozen
// bytes shorter than the command's (about 60 and 130 bytes of JSON); the page
// cannot pad them, since the bridge builds both.
// WebDriver only starts the app and injects the script; it is idle while the
// page times.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';

const app = process.env.ORVANE_BOT ?? 'build-rel/orvane-bot';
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

const port = await freePort();
const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
const base = `http://127.0.0.1:${port}`;
try {
  for (let i = 0; i < 100; i++) {
    if (await fetch(`${base}/status`).then((r) => r.ok, () => false)) break;
    await sleep(50);
  }
  const session = (await call(base, 'POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: path.resolve(app), args: ['--automation'] } } },
  })).sessionId;
  for (;;) {
    const ready = await call(base, 'POST', `/session/${session}/execute/sync`, {
      script: 'return !!window.__ORVANE__ && document.readyState === "complete";', args: [],
    });
    if (ready) break;
    await sleep(20);
  }
  await sleep(2000);  // let the page settle after its first screen
  const result = await call(base, 'POST', `/session/${session}/execute/async`, {
    script: `const done = arguments[arguments.length - 1];
      const bridge = window.__ORVANE__;
      const [rounds, batch] = [arguments[0], arguments[1]];
      const arms = [
        { name: 'floor: bridge answers at once', fn: () => bridge.platform().catch(() => null), per: [] },
        { name: 'get_system_info', fn: () => bridge.invoke('get_system_info'), per: [] },
      ];
      (async () => {
        for (const arm of arms) for (let i = 0; i < 200; i++) await arm.fn();
        for (let r = 0; r < rounds; r++) {
          for (let j = 0; j < arms.length; j++) {
            const arm = arms[(r + j) % arms.length];
            const t0 = performance.now();
            for (let i = 0; i < batch; i++) await arm.fn();
            arm.per.push((performance.now() - t0) / batch);
          }
        }
        done(arms.map((a) => ({ name: a.name, per: a.per })));
      })();`,
    args: [40, 100],
  });
  const min = (v) => Math.min(...v);
  const median = (v) => { const s = [...v].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
  const floor = result[0].per;
  console.log('page -> host -> page, per call (40 rounds of 100 calls per arm, interleaved)');
  for (const arm of result) {
    console.log(`  ${arm.name.padEnd(32)} min ${(min(arm.per) * 1000).toFixed(1).padStart(7)} us  median ${(median(arm.per) * 1000).toFixed(1).padStart(7)} us` +
      `   x floor: min ${(min(arm.per) / min(floor)).toFixed(2)}  median ${(median(arm.per) / median(floor)).toFixed(2)}`);
  }
  await call(base, 'DELETE', `/session/${session}`);
} finally {
  driver.kill('SIGTERM');
  await sleep(300);
  rmSync(home, { recursive: true, force: true });
}
