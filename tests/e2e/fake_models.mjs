// Local fake model providers for the real-app runs, speaking the real wire
// formats (OpenAI's server-sent events and JSON, Ollama's NDJSON), with the
// CORS answers a page on app://localhost needs. Each records what it was sent.
import { createServer } from 'node:http';
import { hostCall, sleep, waitFor, waitForShell } from './harness.mjs';

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'authorization, content-type',
  'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
};

/** Listens on 127.0.0.1; `route(req, res, json, reply)` answers true when it handled the request. */
async function listen(route) {
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', async () => {
      if (req.method === 'OPTIONS') {
        res.writeHead(204, CORS).end();
        return;
      }
      const json = body ? JSON.parse(body) : undefined;
      const reply = (status, value, type = 'application/json') =>
        res.writeHead(status, { ...CORS, 'Content-Type': type }).end(typeof value === 'string' ? value : JSON.stringify(value));
      if (!(await route(req, res, json, reply))) reply(404, { error: { message: `no route ${req.method} ${req.url}` } });
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return server;
}

/** Splits `text` into pieces of at most `size` characters (whole code points). */
const pieces = (text, size) => (Number.isFinite(size) ? text.match(new RegExp(`.{1,${size}}`, 'gsu')) ?? [''] : [text]);

/**
 * An OpenAI-format provider: chat completions (streamed or whole) and
 * embeddings. `answer(json)` gives the reply text. A stream carries deltas of
 * `piece` characters and is written `slice` characters at a time, `pause` ms
 * apart, so reads cut across frames and lines. With `apiKey`, any other
 * bearer is refused with 401. An answer of `{ text, drop: true }` streams
 * that text and then drops the connection, as a server that dies mid-answer;
 * `{ text, finish: 'length' }` ends it as the output limit does.
 * `{ hang: 'silent' }` never answers, `{ hang: 'headers' }` sends its headers
 * and then nothing, and `{ text, hang: 'after' }` streams that text and then
 * goes quiet with the connection open, as a server that stalls.
 */
export async function startFakeOpenAI({ answer, apiKey = null, piece = Infinity, slice = Infinity, pause = 0 }) {
  const requests = [];
  const server = await listen(async (req, res, json, reply) => {
    requests.push({ method: req.method, path: req.url, authorization: req.headers.authorization, json });
    if (apiKey !== null && req.headers.authorization !== `Bearer ${apiKey}`) {
      reply(401, { error: { message: 'Incorrect API key provided.', type: 'invalid_request_error' } });
      return true;
    }
    if (req.method === 'POST' && req.url === '/v1/embeddings') {
      const data = json.input.map((text, index) => ({ object: 'embedding', index, embedding: [text.length, 0.5, 1] }));
      reply(200, { object: 'list', data, model: json.model });
      return true;
    }
    if (req.method !== 'POST' || req.url !== '/v1/chat/completions') return false;
    const given = await answer(json);
    const shaped = typeof given === 'object' && given !== null;
    const hang = shaped ? given.hang : undefined;
    if (hang === 'silent') return true;
    if (hang === 'headers') {
      res.writeHead(200, { ...CORS, 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-cache' });
      res.flushHeaders();
      return true;
    }
    const drop = shaped && given.drop === true;
    const finish = (shaped && given.finish) || 'stop';
    const content = shaped ? given.text : given;
    if (!json.stream) {
      reply(200, { id: 'chatcmpl-e2e', object: 'chat.completion', model: json.model,
        choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: finish }] });
      return true;
    }
    const frame = (delta, finish = null) =>
      `data: ${JSON.stringify({ id: 'chatcmpl-e2e', object: 'chat.completion.chunk', model: json.model,
        choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
    const frames = [frame({ role: 'assistant' }), ...pieces(content, piece).map((c) => frame({ content: c }))];
    if (!drop && hang !== 'after') frames.push(frame({}, finish), 'data: [DONE]\n\n');
    res.writeHead(200, { ...CORS, 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-cache' });
    for (const part of pieces(frames.join(''), slice)) {
      res.write(part);
      if (pause > 0) await sleep(pause);
    }
    if (drop) {
      await sleep(50);
      res.socket?.destroy();
    } else if (hang !== 'after') res.end();
    return true;
  });
  return { server, requests, baseUrl: `http://127.0.0.1:${server.address().port}/v1` };
}

/**
 * An Ollama-format server: the model listing (`models`), embeddings, and
 * chats streamed as NDJSON in `piece`-character parts. `answer(json)` gives
 * the reply text, or { text, hold }: the stream waits after its first part
 * until the promise `hold` settles (an answer caught mid-way). Every chat
 * request is kept in `chats`.
 */
export async function startFakeOllama({ models, answer, piece = 400, pause = 2 }) {
  const chats = [];
  const server = await listen(async (req, res, json, reply) => {
    if (req.method === 'GET' && req.url === '/api/tags') {
      reply(200, { models: models.map((name) => ({ name })) });
      return true;
    }
    if (req.method === 'POST' && req.url === '/api/embeddings') {
      reply(200, { embedding: [json.prompt.length, 0.5, 1] });
      return true;
    }
    if (req.method !== 'POST' || req.url !== '/api/chat') return false;
    chats.push(json);
    const given = await answer(json);
    const { text: content, hold } = typeof given === 'string' ? { text: given } : given;
    res.writeHead(200, { ...CORS, 'Content-Type': 'application/x-ndjson' });
    for (const [i, part] of pieces(content, piece).entries()) {
      res.write(`${JSON.stringify({ model: json.model, message: { role: 'assistant', content: part }, done: false })}\n`);
      if (i === 0 && hold) await hold;
      if (res.destroyed) return true;
      await sleep(pause);
    }
    res.end(`${JSON.stringify({ model: json.model, message: { role: 'assistant', content: '' }, done: true })}\n`);
    return true;
  });
  return { server, chats, baseUrl: `http://127.0.0.1:${server.address().port}` };
}

/**
 * Saves `entry` as a model key through the page's own bridge, reloads, and
 * waits until the page has taken it as the active model.
 */
export async function useModel(driver, entry, ms = 30000) {
  await hostCall(driver, 'credentials_save', { input: entry });
  await driver.refresh();
  await waitForShell(driver, 'the page to load again');
  await waitFor(
    async () => !(await driver.exec('return document.body.innerText;')).includes('No LLM configured'),
    'the model configuration to be detected',
    ms,
  );
}

/** Saves a local Ollama at `baseUrl` as the model key (see `useModel`). */
export function useOllama(driver, baseUrl, model = null) {
  return useModel(driver, { provider: 'ollama', label: 'Ollama (local)', secret: '', preview: '', model, base_url: baseUrl });
}

/**
 * The answer to one of the agent's own calls (route, clarify, plan, distill),
 * told apart by its system prompt, as [role, text]; null for any other call.
 * `nextPlan()` gives the plan of each planning call.
 */
export function agentRoleAnswer(messages, nextPlan) {
  const system = messages[0]?.role === 'system' ? messages[0].content : '';
  const last = messages.at(-1)?.content ?? '';
  if (system.startsWith('You classify a user message')) return ['route', JSON.stringify({ intent: 'task', goal: last })];
  if (system.includes('Before planning, you gather requirements')) return ['clarify', '{"questions":[]}'];
  if (system.includes('Produce an executable plan')) return ['plan', JSON.stringify(nextPlan() ?? { steps: [] })];
  if (system.startsWith('Extract durable facts')) return ['distill', '{"facts":[]}'];
  return null;
}

/** The chat model the planning Ollama lists beside an embedding model. */
const PLANNING_MODEL = 'qwen2.5:7b';

/** A plan that only finishes, as the agent's next plan after a failed or stopped step. */
export const STOP_PLAN = {
  summary: 'Stop here.',
  steps: [{ description: 'Explain the blocker to the user', tool: 'finish', args: { summary: 'Stopped here.' } }],
};

/**
 * The plan for a planning call's messages: of `tasks` ([words of the task,
 * plan]), the task whose words were asked last (earlier requests stay in the
 * conversation's history) gets its plan the first time and STOP_PLAN after
 * that, so a failed step is not planned again.
 */
export function plansByTask(tasks) {
  const planned = new Set();
  return (messages) => {
    const text = JSON.stringify(messages);
    const [words, plan] = tasks.reduce((last, entry) => (text.lastIndexOf(entry[0]) > text.lastIndexOf(last[0]) ? entry : last));
    if (planned.has(words)) return STOP_PLAN;
    planned.add(words);
    return plan;
  };
}

/**
 * An Ollama that plans the agent's tasks with `planFor(messages)` (see
 * `plansByTask`), answers its other calls as `agentRoleAnswer` does and a
 * plain chat with "Noted.".
 */
export function startPlanningOllama(planFor) {
  const answer = ({ messages }) => (agentRoleAnswer(messages, () => planFor(messages)) ?? ['chat', 'Noted.'])[1];
  return startFakeOllama({ models: ['nomic-embed-text:latest', PLANNING_MODEL], answer });
}
