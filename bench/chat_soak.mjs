// Soak run of the real app: one long chat of many messages (500 by default)
// typed through WebKitWebDriver into the Command Center and answered by a
// local Ollama-format fake, on an X server and D-Bus session of its own. It
// fails when the app or its web process dies, or a turn is not answered and
// stored; it prints the turn times and the memory of both processes as the
// chat grows. Outside CI: a run takes minutes.
//
//   ORVANE_BOT=build/orvane-bot ORVANE_INVOKE=build/orvane-invoke node bench/chat_soak.mjs [messages] [rounds]
//
// As root, WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 must be set (as scripts/test.sh does).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startFakeOllama, useModel } from '../tests/e2e/fake_models.mjs';
import { ask, createRun, hostCall, panelIdle, privateDesktop, waitFor, waitForShell, webProcessOf } from '../tests/e2e/harness.mjs';
import { median, min } from './app_session.mjs';

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');
assert.ok(process.env.ORVANE_INVOKE, 'ORVANE_INVOKE must name the orvane-invoke binary');
const MESSAGES = Number(process.argv[2] ?? 500);
const ROUNDS = Number(process.argv[3] ?? 1);
const MODEL = 'qwen2.5:7b';

// A reply of a few paragraphs with Markdown, streamed in small parts, as a model writes one.
const answerFor = (n) =>
  `Answer ${n}: here is what you asked about.\n\n` +
  `- **Point one** of reply ${n}, with \`code\` and a [link](https://example.org/${n}).\n` +
  `- Point two: ${'the quick brown fox jumps over the lazy dog '.repeat(3)}\n\n` +
  `A closing paragraph that runs on for a while, streamed in many parts. End ${n}.`;

// A turn that takes longer than this counts as stuck (the machine may be busy: it is generous).
const TURN_LIMIT_MS = 300000;

// Whether one of the last paragraphs on the page holds `arguments[0]`: reading
// the whole page's text at every poll would cost more than the turn itself.
const ANSWER_SHOWN = `
  const paragraphs = document.querySelectorAll('p');
  for (let i = paragraphs.length - 1; i >= Math.max(0, paragraphs.length - 8); i--) {
    if (paragraphs[i].textContent.includes(arguments[0])) return true;
  }
  return false;`;

const kib = (pid) => {
  try {
    const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
    return line ? Number(line.split(/\s+/)[1]) : 0;
  } catch {
    return 0;
  }
};

async function soak(round) {
  const run = createRun('orvane-soak-');
  const desktop = await privateDesktop(run.env, '1400x900x24');
  let fake = null;
  let service = null;
  const turnMs = [];
  const samples = [];
  let failure = null;
  try {
    fake = await startFakeOllama({
      models: ['nomic-embed-text:latest', MODEL],
      answer: (json) => {
        const system = json.messages[0]?.role === 'system' ? json.messages[0].content : '';
        if (system.startsWith('You classify a user message')) return '{"intent":"chat"}';
        const last = json.messages.at(-1)?.content ?? '';
        return answerFor(Number(/message (\d+)/.exec(last)?.[1] ?? 0));
      },
      piece: 24,
      pause: 1,
    });
    const opened = await run.openDriver(app);
    service = opened.service;
    const { driver } = opened;
    await waitForShell(driver, 'the page', 60000);
    await useModel(driver, { provider: 'ollama', label: 'Ollama (local)', secret: '', preview: '', model: null, base_url: fake.baseUrl });
    const [appPid] = run.appProcesses();
    const webPid = webProcessOf(appPid);
    assert.ok(appPid && webPid, 'the app and its web process are found');

    for (let n = 1; n <= MESSAGES; n++) {
      const started = performance.now();
      try {
        await ask(driver, `Tell me about message ${n}, please.`);
        await waitFor(() => driver.exec(ANSWER_SHOWN, [`End ${n}.`]), `answer ${n}`, TURN_LIMIT_MS);
        await panelIdle(driver, TURN_LIMIT_MS, `the panel after message ${n}`);
      } catch (error) {
        const alive = run.appProcesses().length > 0;
        const web = alive ? webProcessOf(appPid) : null;
        failure = `message ${n}: ${alive ? (web === webPid ? 'app alive' : 'web process gone') : 'app process gone'}: ${error.message}`;
        break;
      }
      turnMs.push(performance.now() - started);
      if (n === 1 || n % 50 === 0) {
        samples.push({ n, app: kib(appPid), web: kib(webPid) });
        process.stderr.write(`round ${round}: ${n} messages\n`);
      }
    }
    if (!failure) {
      const session = await driver.exec("return localStorage.getItem('orvane_session_id');");
      const stored = await hostCall(driver, 'db_get_messages', { conversationId: session, limit: MESSAGES * 2 + 10, offset: 0 });
      if (stored.length !== MESSAGES * 2) failure = `${stored.length} messages stored, ${MESSAGES * 2} expected`;
    }
    await driver.endSession().catch(() => {});
  } catch (error) {
    failure = `set-up: ${error.message}`;
  } finally {
    if (service && /pas panic|Alloc bit not set|crashed/.test(service.output)) {
      failure = `${failure ?? 'ran through'}; the app log says: ${service.output.split('\n').filter((l) => /pas panic|crash/i.test(l)).join(' | ')}`;
    }
    fake?.server.close();
    run.cleanup();
    desktop.stop();
  }

  console.log(`round ${round}: ${failure ? `FAILED (${failure})` : `ok, ${MESSAGES} messages answered and stored`}`);
  if (turnMs.length > 0) {
    const sorted = [...turnMs].sort((a, b) => a - b);
    const first = turnMs.slice(0, 10);
    const last = turnMs.slice(-10);
    console.log(
      `  turn ms: min ${min(turnMs).toFixed(0)}  median ${median(turnMs).toFixed(0)}  p95 ${sorted[Math.floor(sorted.length * 0.95)].toFixed(0)}` +
        `  max ${sorted.at(-1).toFixed(0)}   median of the first 10 ${median(first).toFixed(0)}, of the last 10 ${median(last).toFixed(0)}` +
        `  (x${(median(last) / median(first)).toFixed(2)})`,
    );
  }
  for (const s of samples) console.log(`  after ${String(s.n).padStart(3)} messages: app ${(s.app / 1024).toFixed(0)} MiB, web process ${(s.web / 1024).toFixed(0)} MiB`);
  return failure === null;
}

let passed = 0;
for (let round = 1; round <= ROUNDS; round++) if (await soak(round)) passed += 1;
console.log(`${passed} of ${ROUNDS} rounds passed`);
process.exit(passed === ROUNDS ? 0 : 1);
