// From Send to the first token of a chat answer in the real app, against the
// page's own streamed request to the same model server. Run under X (DISPLAY
// set):
//   node bench/first_token_bench.mjs [rounds] [messages...]
//   (ORVANE_BOT defaults to build-rel/orvane-bot; messages default 10000 100000)
// Per history size: the app starts with a fresh HOME and a local Ollama-format
// model server written here that answers at once (one piece) and embeds a text
// as 768 values; the history is that many stored messages, each with its
// chunk, written with the sqlite3 program. One untimed turn first (the memory
// copy is read after it, and searches are timed until one answers from it),
// then rounds of two arms in rotating order, both
// timed inside the page with performance.now():
// - floor: the page fetches the same server's streamed chat and reads the
//   first piece;
// - Send: the question typed into the Command Center's input, Send clicked,
//   until the answer's text is on screen (a DOM observer), then the turn is let
//   finish. The turns are questions; once the chat holds six messages each one
//   is routed by the model too, as a longer chat is;
// - chain, for reference: what a turn with memory cannot run side by side,
//   one after the other from a page script, with no rendering: the question's
//   embedding, the memory search with its answer, the answer's request to its
//   first piece. No Send can be faster than this.
// Goal: Send → first token ≤ 3× the floor (min and median).
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import path from 'node:path';
import { TYPE_MESSAGE, invokeHost, median, min, openShell, sleep, startApp, useLocalModel } from './app_session.mjs';

const rounds = Number(process.argv[2] ?? 15);
const sizes = process.argv.length > 3 ? process.argv.slice(3).map(Number) : [10_000, 100_000];
const MODEL = 'qwen2.5:7b';
const DIMS = 768;
const MARK = 'Answer-mark';
// A search this fast answers from the copy (a read of 10k rows takes several times longer).
const COPY_MS = 20;

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'authorization, content-type',
  'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
};

// A vector of DIMS values that depends on the text, so searches rank.
function vectorOf(text) {
  let state = 2166136261;
  for (const c of text) state = Math.imul(state ^ c.codePointAt(0), 16777619) >>> 0;
  const values = [];
  for (let i = 0; i < DIMS; i++) {
    state = Math.imul(state ^ (state >>> 15), 2246822507) >>> 0;
    values.push((state / 2 ** 32) * 2 - 1);
  }
  return values;
}

async function startModelServer() {
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      if (req.method === 'OPTIONS') return res.writeHead(204, CORS).end();
      const json = body ? JSON.parse(body) : {};
      const send = (value) => res.writeHead(200, { ...CORS, 'Content-Type': 'application/json' }).end(JSON.stringify(value));
      if (req.method === 'GET' && req.url === '/api/tags') return send({ models: [{ name: MODEL }] });
      if (req.method === 'POST' && req.url === '/api/embeddings') return send({ embedding: vectorOf(json.prompt ?? '') });
      if (req.method === 'POST' && req.url === '/api/chat') {
        const line = (content, done) => `${JSON.stringify({ model: MODEL, message: { role: 'assistant', content }, done })}\n`;
        res.writeHead(200, { ...CORS, 'Content-Type': 'application/x-ndjson' });
        // A routing call gets no JSON back and answers as chat, as a failed parse does.
        res.write(line(`${MARK} ${Math.random().toString(36).slice(2)}`, false));
        return res.end(line('', true));
      }
      res.writeHead(404, CORS).end();
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, baseUrl: `http://127.0.0.1:${server.address().port}` };
}

const hex = (values) => Buffer.from(new Float32Array(values).buffer).toString('hex');

// `count` stored messages of earlier chats, each with its chunk; 64 distinct vectors.
function fillHistory(db, count) {
  const vectors = Array.from({ length: 64 }, (_, k) => `(${k}, x'${hex(vectorOf(`history ${k}`))}')`).join(',');
  const sql = `
    PRAGMA busy_timeout = 10000;
    BEGIN;
    INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('history', 'Earlier', 1, 1);
    CREATE TEMP TABLE vecs (k INTEGER PRIMARY KEY, v BLOB);
    INSERT INTO vecs VALUES ${vectors};
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${count - 1})
      INSERT INTO messages (id, conversation_id, role, content, created_at)
      SELECT 'h' || i, 'history', CASE i % 2 WHEN 0 THEN 'user' ELSE 'assistant' END,
             'Earlier message ' || i || ' about deploying service ' || (i % 97) || ' and its settings', 1700000000000 + i FROM n;
    INSERT INTO memory_chunks (id, message_id, conversation_id, role, content, token_count, embedding, created_at)
      SELECT 'msg:' || m.id, m.id, 'history', m.role, m.content, 12, vecs.v, m.created_at
      FROM messages m JOIN vecs ON vecs.k = m.rowid % 64 WHERE m.conversation_id = 'history';
    COMMIT;`;
  execFileSync('sqlite3', [db], { input: sql });
}

// Sends one question; answers ms from the click to the answer's text on
// screen, after the turn has ended (Send back, input empty).
const SEND = `${TYPE_MESSAGE}
  const [mark, done] = [arguments[1], arguments[arguments.length - 1]];
  setTimeout(() => {
    let ms = null;
    // Only what changed is looked at: earlier answers stay as they are.
    const shows = (record) =>
      record.type === 'characterData'
        ? record.target.data.includes(mark)
        : [...record.addedNodes].some((node) => (node.textContent ?? '').includes(mark));
    const observer = new MutationObserver((records) => {
      if (ms === null && records.some(shows)) {
        ms = performance.now() - start;
        observer.disconnect();
      }
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    const start = performance.now();
    button('Send').click();
    const poll = () => (ms !== null && button('Send') && field.value === '' ? done(ms) : setTimeout(poll, 10));
    setTimeout(poll, 20);
  }, 0);`;

// The page's own streamed request to the same server: ms to the first piece.
const FLOOR = `
  const [base, model, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
  const start = performance.now();
  fetch(base + '/api/chat', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ model, stream: true, messages: [{ role: 'user', content: 'What is new?' }] }),
  })
    .then(async (response) => {
      const reader = response.body.getReader();
      await reader.read();
      const ms = performance.now() - start;
      while (!(await reader.read()).done) {}
      done(ms);
    })
    .catch((e) => done(String(e)));`;

// The turn's dependent steps alone: ms to the answer's first piece.
const CHAIN = `
  const [base, model, question, done] = [arguments[0], arguments[1], arguments[2], arguments[arguments.length - 1]];
  const post = (route, body) =>
    fetch(base + route, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ model, ...body }) });
  const start = performance.now();
  (async () => {
    const { embedding } = await (await post('/api/embeddings', { prompt: question })).json();
    await window.__ORVANE__.invoke('db_memory_search', { embedding, limit: 12 });
    const reader = (await post('/api/chat', { stream: true, messages: [{ role: 'user', content: question }] })).body.getReader();
    await reader.read();
    const ms = performance.now() - start;
    while (!(await reader.read()).done) {}
    return ms;
  })().then(done, (e) => done(String(e)));`;

async function measure(count, model) {
  const session = await startApp(process.env.ORVANE_BOT ?? 'build-rel/orvane-bot', 'return document.readyState === "complete";');
  try {
    await openShell(session);
    const call = (cmd, args) => invokeHost(session, cmd, args);
    await call('db_memory_status'); // makes the file and its tables
    fillHistory(path.join(session.home, 'data', 'OrvaneBot', 'database', 'orvane.db'), count);
    await useLocalModel(session, MODEL, model.baseUrl);
    const status = await call('db_memory_status');
    const send = (i) => session.execAsync(SEND, [`What did we decide about service ${i % 97}?`, MARK]);
    await send(0); // the first turn after start; its copy of the vectors is read after it
    // Until the copy is in, a search reads the rows again: wait for a search that answers from it.
    const probe = vectorOf('probe');
    for (const until = Date.now() + 60_000; ; await sleep(500)) {
      const ms = await session.execAsync(
        `const done = arguments[arguments.length - 1];
         const start = performance.now();
         window.__ORVANE__.invoke('db_memory_search', { embedding: arguments[0], limit: 12 }).then(() => done(performance.now() - start), (e) => done(String(e)));`,
        [probe],
      );
      if (typeof ms !== 'number') throw new Error(`the memory search failed: ${ms}`);
      if (ms < COPY_MS) break;
      if (Date.now() > until) throw new Error('the copy of the vectors was not read');
    }
    const arms = [
      { name: "floor: the page's streamed request", run: () => session.execAsync(FLOOR, [model.baseUrl, MODEL]), ms: [] },
      { name: 'Send → first token', run: (i) => send(i), ms: [] },
      {
        name: 'chain: embed, search, answer',
        run: (i) => session.execAsync(CHAIN, [model.baseUrl, MODEL, `What did we decide about service ${i % 97}?`]),
        ms: [],
        reference: true,
      },
    ];
    for (let r = 0; r < rounds; r++) {
      for (let j = 0; j < arms.length; j++) {
        const arm = arms[(r + j) % arms.length];
        const ms = await arm.run(r + 1);
        if (typeof ms !== 'number') throw new Error(`${arm.name} failed: ${ms}`);
        arm.ms.push(ms);
      }
    }
    console.log(`${count} stored messages (${status.v?.chunk_count} chunks), ${rounds} rounds, arms interleaved`);
    const [floor] = arms;
    for (const arm of arms) {
      console.log(`  ${arm.name.padEnd(36)} min ${min(arm.ms).toFixed(1).padStart(7)} ms  median ${median(arm.ms).toFixed(1).padStart(7)} ms` +
        `   x floor: min ${(min(arm.ms) / min(floor.ms)).toFixed(2)}  median ${(median(arm.ms) / median(floor.ms)).toFixed(2)}` +
        (arm.reference ? ' (reference)' : ' (goal ≤ 3)'));
    }
  } finally {
    await session.close();
  }
}

const model = await startModelServer();
try {
  for (const count of sizes) await measure(count, model);
} finally {
  model.server.close();
}
