// Does the window stay responsive while a long command works? In the real app
// under X (run with DISPLAY set):
//   ORVANE_BOT=build-rel/orvane-bot ORVANE_INVOKE=build-rel/orvane-invoke node bench/window_bench.mjs [scale]
// A throw-away home gets a large database (messages with their full-text
// index and 50k x 1,536 memory vectors: about 1 GB at scale 1) and a 2 GB
// browser profile (sparse files, plus cache folders of many small files).
// Inside the page, a small command (get_app_version) is sent every 16 ms and
// its answer time recorded while each long command runs once; the first row
// is the same small command with nothing else running. Prints each long
// command's own time and the small command's answer time (median, p99, max).
// Goal: p99 within 50 ms while each long command runs.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, openSync, closeSync, ftruncateSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { sleep, startApp } from './app_session.mjs';

const scale = Number(process.argv[2] ?? 1);
const invoke = process.env.ORVANE_INVOKE ?? 'build-rel/orvane-invoke';
const messages = Math.round(300_000 * scale);
const chunks = Math.round(50_000 * Math.min(scale, 1));

// The data the app will find at start, made before it starts.
function prepare(home) {
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data') };
  execFileSync(invoke, ['db_size'], { env });  // the folders
  execFileSync(invoke, ['db_get_setting', JSON.stringify({ key: 'x' })], { env });  // the schema
  const db = path.join(home, 'data', 'OrvaneBot', 'database', 'orvane.db');
  const fill = spawnSync('python3', ['-c', `
import sqlite3, random, os, sys
db = sqlite3.connect(sys.argv[1])
db.execute("PRAGMA journal_mode=WAL")
words = ["alpha","beta","gamma","delta","report","budget","server","deploy","open","source","meeting","travel"] + ["w%d" % i for i in range(3000)]
rng = random.Random(7)
db.execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c', 'bench', 1, 1)")
rows = ((f"m{i}", "c", "user", " ".join(rng.choice(words) for _ in range(300)), 1_700_000_000_000 + i) for i in range(int(sys.argv[2])))
db.executemany("INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES (?, ?, ?, ?, ?)", rows)
# Every byte below 0x40 keeps each float's exponent small: finite values.
chunk = bytes(rng.getrandbits(8) & 0x3f for _ in range(1536 * 4))
rows = ((f"k{i}", f"m{i}", "c", "user", "text", 10, chunk, 1) for i in range(int(sys.argv[3])))
db.executemany("INSERT INTO memory_chunks (id, message_id, conversation_id, role, content, token_count, embedding, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)", rows)
db.commit()
db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
`, db, String(messages), String(chunks)], { stdio: 'inherit' });
  if (fill.status !== 0) throw new Error('filling the database failed');
  const profile = path.join(home, 'data', 'OrvaneBot', 'browser-profile', 'Default');
  for (let i = 0; i < 20; i++) {
    const folder = path.join(profile, `Blobs${i}`);
    mkdirSync(folder, { recursive: true });
    const fd = openSync(path.join(folder, 'data'), 'w');
    ftruncateSync(fd, 100 * 1024 * 1024);  // 100 MB, sparse
    closeSync(fd);
  }
  for (const cache of ['Cache', 'Code Cache', 'GPUCache']) {
    for (let d = 0; d < 40; d++) {
      const folder = path.join(profile, cache, `d${d}`);
      mkdirSync(folder, { recursive: true });
      for (let f = 0; f < 250; f++) writeFileSync(path.join(folder, `f${f}`), 'x'.repeat(512));
    }
  }
}

const app = await startApp(process.env.ORVANE_BOT ?? 'build-rel/orvane-bot');
try {
  // The app started on an empty home; the data goes in under it, and every
  // long command opens what it needs afresh.
  prepare(app.home);
  await sleep(2000);
  const longCommands = [
    ['nothing else running', null, {}],
    ['db_memory_search (first: reads the vectors)', 'db_memory_search', { embedding: Array.from({ length: 1536 }, (_, i) => Math.sin(i)), limit: 12 }],
    ['db_search_messages_fts (a common word)', 'db_search_messages_fts', { query: 'report', limit: 12 }],
    ['db_vacuum', 'db_vacuum', {}],
    ['browser_profile_size', 'browser_profile_size', {}],
    ['browser_prune_cache', 'browser_prune_cache', {}],
  ];
  console.log(`window responsiveness: get_app_version every 16 ms while one long command runs (${messages} messages, ${chunks} x 1536 vectors)`);
  for (const [label, name, args] of longCommands) {
    const result = await app.execAsync(
      `const done = arguments[arguments.length - 1];
        const [name, args] = [arguments[0], arguments[1]];
        const bridge = window.__ORVANE__;
        const answers = [];
        let running = true;
        const t0 = performance.now();
        const long = name ? bridge.invoke(name, args).then(() => 'ok', (e) => String(e)) : new Promise((r) => setTimeout(() => r('ok'), 2000));
        long.then(() => { running = false; });
        (async () => {
          while (running) {
            const sent = performance.now();
            await bridge.invoke('get_app_version');
            answers.push(performance.now() - sent);
            const wait = 16 - (performance.now() - sent);
            if (wait > 0) await new Promise((r) => setTimeout(r, wait));
          }
          done({ outcome: await long, ms: performance.now() - t0, answers });
        })();`,
      [name, args],
    );
    if (!Array.isArray(result?.answers)) throw new Error(`the page did not answer: ${JSON.stringify(result)}`);
    const sorted = [...result.answers].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    console.log(`  ${label.padEnd(44)} ran ${result.ms.toFixed(0).padStart(6)} ms (${result.outcome})  small command: ` +
      `${sorted.length} answers, median ${at(0.5).toFixed(1)} ms, p99 ${at(0.99).toFixed(1)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms (goal p99 <= 50 ms)`);
  }
} finally {
  await app.close();
}
