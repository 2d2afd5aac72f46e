// Cold start of the real app against a bare GTK + WebKit program (bare_webkit),
// without a WebDriver session in the way. Run under X (DISPLAY set):
//   node bench/cold_start_bench.mjs [runs]
//   (ORVANE_BOT and BARE_WEBKIT default to build-rel/orvane-bot and build-rel/bare_webkit)
// Each run spawns one arm with a fresh HOME (and XDG folders under it), reads
// the moments the process writes to ORVANE_STARTUP_TRACE on CLOCK_MONOTONIC,
// the clock process.hrtime.bigint() reads, and times them from the spawn.
// About 1 s after the first reply it sums the resident memory (VmRSS and PSS)
// of the process and every process under it (WebKit's web and network
// processes), then stops the whole tree. Arms alternate, and which goes first
// rotates each round; one unrecorded run of each warms the file cache first.
// The trace is polled every 20 ms: the times come from the processes, the
// poll only starts the wait before the memory sample.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { median, min, processTree, readOr, sleep } from './app_session.mjs';

const runs = Number(process.argv[2] ?? 10);
const arms = [
  { name: 'bare GTK + WebKit', binary: process.env.BARE_WEBKIT ?? 'build-rel/bare_webkit', samples: [] },
  { name: 'orvane-bot', binary: process.env.ORVANE_BOT ?? 'build-rel/orvane-bot', samples: [] },
];
const MOMENTS = ['start', 'window', 'first-asset', 'first-reply'];

function readTrace(file) {
  if (!existsSync(file)) return {};
  const moments = {};
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    const [name, ns] = line.split(' ');
    if (MOMENTS.includes(name) && ns) moments[name] = BigInt(ns);
  }
  return moments;
}

function memoryOf(pid) {
  const kib = (text, key) => Number(text.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
  return {
    name: readOr(`/proc/${pid}/comm`, '?').trim(),
    rss: kib(readOr(`/proc/${pid}/status`, ''), 'VmRSS'),
    pss: kib(readOr(`/proc/${pid}/smaps_rollup`, ''), 'Pss'),
  };
}

async function stop(child, pids) {
  for (const signal of ['SIGTERM', 'SIGKILL']) {
    for (const pid of pids) try { process.kill(pid, signal); } catch {}
    for (let i = 0; i < 100 && pids.some((pid) => existsSync(`/proc/${pid}`)); i++) await sleep(20);
    if (!pids.some((pid) => existsSync(`/proc/${pid}`))) break;
  }
  if (child.exitCode === null && child.signalCode === null) await new Promise((r) => child.once('exit', r));
}

async function coldStart(arm) {
  const home = mkdtempSync(path.join(tmpdir(), 'orvane-cold-'));
  const trace = path.join(home, 'startup-trace');
  const env = {
    ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local/share'), XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_CONFIG_HOME: path.join(home, '.config'), ORVANE_STARTUP_TRACE: trace,
  };
  const spawned = process.hrtime.bigint();
  const child = spawn(path.resolve(arm.binary), [], { env, stdio: 'ignore' });
  let moments = {};
  try {
    for (const deadline = Date.now() + 30_000; !moments['first-reply']; await sleep(20)) {
      if (child.exitCode !== null || child.signalCode !== null) throw new Error(`${arm.name} exited early`);
      if (Date.now() > deadline) throw new Error(`${arm.name}: no first reply within 30 s (trace: ${JSON.stringify(Object.keys(moments))})`);
      moments = readTrace(trace);
    }
    await sleep(1000);
    const processes = processTree(child.pid).map(memoryOf);
    const ms = Object.fromEntries(MOMENTS.map((m) => [m, Number(moments[m] - spawned) / 1e6]));
    return { ms, processes };
  } finally {
    await stop(child, processTree(child.pid));
    rmSync(home, { recursive: true, force: true });
  }
}

for (const arm of arms) await coldStart(arm);  // warms the file cache, not recorded
for (let round = 0; round < runs; round++) {
  for (let j = 0; j < arms.length; j++) {
    const arm = arms[(round + j) % arms.length];
    arm.samples.push(await coldStart(arm));
    await sleep(300);
  }
}

const [bare, app] = arms;
const fmt = (v, unit) => `${v.toFixed(1).padStart(7)} ${unit}`;
function row(label, pick, unit) {
  const b = bare.samples.map(pick);
  const a = app.samples.map(pick);
  console.log(`  ${label.padEnd(26)} bare min ${fmt(min(b), unit)} median ${fmt(median(b), unit)}` +
    ` | app min ${fmt(min(a), unit)} median ${fmt(median(a), unit)}` +
    ` | app/bare min ${(min(a) / min(b)).toFixed(2)} median ${(median(a) / median(b)).toFixed(2)}`);
}
console.log(`cold start, ms from spawn (${runs} runs per arm, interleaved, rotating order)`);
for (const moment of MOMENTS) row(moment, (s) => s.ms[moment], 'ms');
console.log('between moments, ms (where each arm spends the gap)');
for (let i = 1; i < MOMENTS.length; i++) {
  const [from, to] = [MOMENTS[i - 1], MOMENTS[i]];
  row(`${from} -> ${to}`, (s) => s.ms[to] - s.ms[from], 'ms');
}
const total = (key) => (s) => s.processes.reduce((sum, p) => sum + p[key], 0) / 1024;
console.log('resident memory ~1 s after the first reply, summed over the process tree');
row('VmRSS', total('rss'), 'MiB');
row('PSS', total('pss'), 'MiB');
for (const arm of arms) {
  const last = arm.samples.at(-1).processes;
  console.log(`  ${arm.name} counted: ${last.map((p) => `${p.name} (PSS ${(p.pss / 1024).toFixed(1)} MiB)`).join(', ')}`);
}
