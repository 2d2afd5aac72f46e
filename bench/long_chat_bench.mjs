// Memory of a long chat in the real app: the web process's resident memory
// after 300 chat messages against after 10, in the same app run. Run under X
// (DISPLAY set):
//   node bench/long_chat_bench.mjs [rounds] [messages]
//   (ORVANE_BOT defaults to build-rel/orvane-bot)
// Each round starts the app with a fresh HOME, a local Ollama-format fake
// model server (tests/e2e/fake_models.mjs) and that server as the model, and
// sends messages through the Command Center's input as the user does, one at
// a time, each answered with the same Markdown reply (a list, a code block, a
// table, a paragraph) streamed in pieces. At 10 messages and at the last it
// waits 3 s and reads the VmRSS of the app's WebKit web process three times
// 1 s apart, keeping the median, and counts the page's elements. The two
// points of one round are the two arms; the ratio is taken per round, and
// rounds are independent app runs. Goal: after 300 ≤ 1.5 × after 10.
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { TYPE_MESSAGE, median, min, openShell, processTree, readOr, sleep, startApp, useLocalModel } from './app_session.mjs';
import { startFakeOllama } from '../tests/e2e/fake_models.mjs';

const rounds = Number(process.argv[2] ?? 3);
const last = Number(process.argv[3] ?? 300);
const FIRST = 10;
const MODEL = 'qwen2.5:7b';

const reply = (i) =>
  `Here is answer **${i}**, with a [link](https://example.com/${i}).\n\n- the first point about ${i}\n- a second point\n- a third point\n\n` +
  `\`\`\`js\nconst value = ${i} * 2;\nconsole.log(value);\n\`\`\`\n\n| item | value |\n|---|---|\n| ${i} | ${i + 1} |\n\n` +
  'Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore. '.repeat(4);

// The app started with this HOME, then its web process(es).
function webProcesses(home) {
  const app = readdirSync('/proc').filter((p) => /^\d+$/.test(p)).find((pid) =>
    path.basename(readOr(`/proc/${pid}/cmdline`).split('\0')[0]) === 'orvane-bot' &&
    readOr(`/proc/${pid}/environ`).split('\0').includes(`HOME=${home}`));
  if (!app) throw new Error('the app process is gone');
  return processTree(Number(app)).filter((pid) => readOr(`/proc/${pid}/comm`).trim().startsWith('WebKitWebProces'));
}

const rssMiB = (pid) => Number(readOr(`/proc/${pid}/status`).match(/^VmRSS:\s+(\d+) kB/m)?.[1] ?? 0) / 1024;

async function sample(session) {
  await sleep(3000);
  const readings = [];
  for (let i = 0; i < 3; i++) {
    readings.push(webProcesses(session.home).reduce((sum, pid) => sum + rssMiB(pid), 0));
    await sleep(1000);
  }
  return { rss: median(readings), elements: await session.exec('return document.getElementsByTagName("*").length;') };
}

// Sends one message and resolves once the reply is in and Send is back.
const SEND = `${TYPE_MESSAGE}
  const done = arguments[arguments.length - 1];
  setTimeout(() => {
    button('Send').click();
    const poll = () => (button('Send') && field.value === '' ? done(true) : setTimeout(poll, 10));
    setTimeout(poll, 30);
  }, 0);`;

async function round(fake) {
  const session = await startApp(process.env.ORVANE_BOT ?? 'build-rel/orvane-bot', 'return document.readyState === "complete";');
  try {
    await openShell(session);
    await useLocalModel(session, MODEL, fake.baseUrl);
    const points = {};
    for (let i = 1; i <= last; i++) {
      await session.execAsync(SEND, [`Question ${i}: what about ${i}?`]);
      if (i === FIRST) points.first = await sample(session);
    }
    points.last = await sample(session);
    return points;
  } finally {
    await session.close();
  }
}

let n = 0;
const fake = await startFakeOllama({ models: [MODEL], answer: () => reply(n++), piece: 40, pause: 1 });
const results = [];
try {
  for (let r = 0; r < rounds; r++) {
    const points = await round(fake);
    results.push(points);
    console.log(`round ${r + 1}: after ${FIRST} ${points.first.rss.toFixed(0)} MiB (${points.first.elements} elements), ` +
      `after ${last} ${points.last.rss.toFixed(0)} MiB (${points.last.elements} elements), ratio ${(points.last.rss / points.first.rss).toFixed(2)}`);
  }
} finally {
  fake.server.close();
}
const arm = (pick) => results.map(pick);
const line = (label, values, unit) => console.log(`  ${label.padEnd(28)} min ${values === null ? '' : min(values).toFixed(unit ? 0 : 2).padStart(6)}${unit}  median ${median(values).toFixed(unit ? 0 : 2).padStart(6)}${unit}`);
console.log(`web process VmRSS, ${rounds} rounds`);
line(`after ${FIRST} messages`, arm((p) => p.first.rss), ' MiB');
line(`after ${last} messages`, arm((p) => p.last.rss), ' MiB');
line(`ratio ${last}/${FIRST} (goal ≤ 1.5)`, arm((p) => p.last.rss / p.first.rss), '');
line(`elements after ${last}`, arm((p) => p.last.elements), '');
