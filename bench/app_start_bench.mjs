// Start-up of the real app under X (run with DISPLAY set), for reference:
//   ORVANE_BOT=build-rel/orvane-bot node bench/app_start_bench.mjs
// Prints the time from asking WebDriver for a session to the page's bridge
// being ready (WebDriver's own set-up included, so it is an upper bound), and
// the resident memory of the app and the web-view processes it started. The
// page -> host -> page call is timed by bridge_call_bench.mjs.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { sleep, startApp } from './app_session.mjs';

function residentKiB(pid) {
  const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/);
  return m ? Number(m[1]) : 0;
}

// The app and the WebKit helper processes it started.
function appTree(home) {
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

const app = await startApp(process.env.ORVANE_BOT ?? 'build-rel/orvane-bot');
try {
  await sleep(1000);
  const tree = appTree(app.home);
  const hostKiB = tree.length ? residentKiB(tree[0].pid) : 0;
  const allKiB = tree.reduce((sum, p) => sum + residentKiB(p.pid), 0);
  console.log(`session request to a ready bridge (WebDriver set-up included): ${app.readyMs.toFixed(0)} ms`);
  console.log(`resident memory after start: host ${(hostKiB / 1024).toFixed(1)} MiB, with web-view processes ${(allKiB / 1024).toFixed(1)} MiB (${tree.map((p) => p.name).join(', ')})`);
} finally {
  await app.close();
}
