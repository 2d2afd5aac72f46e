// Local fake model providers on 127.0.0.1 for page tests. Each speaks one wire
// format exactly: streamed answers (optionally split across writes at any
// byte), in-stream error frames, error statuses, slow or stalled answers, model
// listing and embeddings. Chat requests are answered from a queue of scripted
// replies, so routing, planning and runner tests can replay a conversation.
import http from 'node:http';
import type { AddressInfo, Socket } from 'node:net';
import { setImmediate as nextTurn, setTimeout as sleep } from 'node:timers/promises';
import { errorBody, streamContentType, streamFrames, textPieces, type FakeFormat } from './wireFrames';

export type { FakeFormat } from './wireFrames';

/** One request as the fake saw it. Header names are lower-case. */
export interface FakeRequest {
  method: string;
  /** Path without the query string. */
  path: string;
  query: URLSearchParams;
  headers: Record<string, string>;
  body: string;
  /** The body parsed as JSON, or undefined. */
  json: unknown;
}

/** A streamed answer in the fake's wire format. */
export interface FakeStreamReply {
  /** The answer, cut into deltas of `deltaSize` characters (default 4). */
  text?: string;
  /** Or the deltas themselves. */
  pieces?: string[];
  deltaSize?: number;
  /** End with the provider's content-policy stop (openai, google). */
  filtered?: boolean;
  /** After the text, an in-stream error frame with this message (not google). */
  errorMessage?: string;
  /** Leave out the end marker. */
  omitEnd?: boolean;
  /** End with the format's output-limit stop reason. */
  cutAtLength?: boolean;
  /** Write the body in pieces of this many bytes, across frame and character boundaries. */
  splitBytes?: number;
  /** Pause before each write. */
  delayMs?: number;
  /** Write this many frames, then hold the connection open without ending it. */
  stallAfterFrames?: number;
}

/** A plain response: an error status with the format's error body, or any body. */
export interface FakeStatusReply {
  status: number;
  /** A text is sent as it stands; an object as JSON. Default: the format's error body. */
  body?: string | object;
  headers?: Record<string, string>;
}

/** Exact bytes, one write per chunk. */
export interface FakeBytesReply {
  chunks: Array<string | Uint8Array>;
  status?: number;
  contentType?: string;
  delayMs?: number;
  /** Awaited before each write: a test paces the body by its own events (see `pacer`). */
  gate?: () => Promise<void>;
  /** Cut the connection after the chunks instead of ending the response. */
  drop?: boolean;
}

/** Accept the request and never answer. */
export interface FakeStallReply {
  stall: true;
}

/** A text is shorthand for a streamed answer with that text. */
export type FakeReply = string | FakeStreamReply | FakeStatusReply | FakeBytesReply | FakeStallReply;

export interface FakeProviderOptions {
  format: FakeFormat;
  /** When set, requests must carry this key in the format's way, else 401. */
  apiKey?: string;
  /** Ids answered by the model listing (openai "/models", ollama "/api/tags"). */
  models?: string[];
  /** The vector for one embedded text. */
  embed?: (text: string, model: string) => number[];
  /** Answer for chat requests once the queue is empty (default: a 500 saying so). */
  reply?: FakeReply | ((request: FakeRequest) => FakeReply);
  /** Seen first for every request; answer undefined to fall through to the routes. */
  respond?: (request: FakeRequest) => FakeReply | undefined;
  /** Path before the format's own paths; defaults to the real services' ("/v1", "/v1beta", ""). */
  pathPrefix?: string;
}

export interface FakeProvider {
  format: FakeFormat;
  /** The address to put in an LLMConfig's baseUrl. */
  baseUrl: string;
  /** Every request received, in order. */
  requests: FakeRequest[];
  /** Queues replies for the next chat requests, in order. */
  enqueue(...replies: FakeReply[]): void;
  /** Scripted replies not yet used. */
  readonly pending: number;
  close(): Promise<void>;
}

/** Lets a gated reply's writes through one at a time, each when the test allows it. */
export interface Pacer {
  gate: () => Promise<void>;
  /** Lets the next write through, now or as soon as it is waiting. */
  allow: () => void;
}

export function pacer(): Pacer {
  let allowed = 0;
  const waiting: Array<() => void> = [];
  return {
    gate: () => {
      if (allowed > 0) {
        allowed -= 1;
        return Promise.resolve();
      }
      return new Promise<void>((resolve) => waiting.push(resolve));
    },
    allow: () => {
      const next = waiting.shift();
      if (next) next();
      else allowed += 1;
    },
  };
}

export const NO_SCRIPTED_REPLY = 'The fake provider has no scripted reply left.';

const DEFAULT_PREFIX: Record<FakeFormat, string> = { openai: '/v1', anthropic: '', google: '/v1beta', ollama: '' };
const DEFAULT_MODELS = ['fake-large', 'fake-small'];

function defaultEmbedding(text: string): number[] {
  let sum = 0;
  for (const ch of text) sum += ch.codePointAt(0) ?? 0;
  return [text.length, (sum % 97) / 97, text ? (text.codePointAt(0) ?? 0) / 1000 : 0, 1];
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

function field(value: unknown, key: string): unknown {
  return typeof value === 'object' && value !== null ? (value as Record<string, unknown>)[key] : undefined;
}

export async function startFakeProvider(options: FakeProviderOptions): Promise<FakeProvider> {
  const { format } = options;
  const prefix = options.pathPrefix ?? DEFAULT_PREFIX[format];
  const queue: FakeReply[] = [];
  const requests: FakeRequest[] = [];
  const sockets = new Set<Socket>();

  const chatModel = (req: FakeRequest): string | undefined => {
    if (req.method !== 'POST') return undefined;
    if (format === 'google') {
      const m = new RegExp(`^${prefix}/models/([^/]+):streamGenerateContent$`).exec(req.path);
      return m ? decodeURIComponent(m[1]) : undefined;
    }
    const path = { openai: `${prefix}/chat/completions`, anthropic: `${prefix}/v1/messages`, ollama: `${prefix}/api/chat` }[
      format
    ];
    if (req.path !== path) return undefined;
    const model = field(req.json, 'model');
    return typeof model === 'string' ? model : '';
  };

  const authorised = (req: FakeRequest): boolean => {
    const key = options.apiKey;
    if (key === undefined || format === 'ollama') return true;
    if (format === 'anthropic') return req.headers['x-api-key'] === key;
    if (format === 'google') return req.query.get('key') === key;
    return req.headers.authorization === `Bearer ${key}`;
  };

  const sendJson = (res: http.ServerResponse, status: number, body: unknown) => {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(body));
  };

  const writeAll = async (
    res: http.ServerResponse,
    chunks: Array<string | Uint8Array>,
    delayMs = 0,
    gate?: () => Promise<void>,
  ) => {
    for (const chunk of chunks) {
      if (gate) await gate();
      else if (delayMs > 0) await sleep(delayMs);
      else await nextTurn();
      if (res.destroyed) return;
      res.write(chunk);
    }
  };

  const sendReply = async (res: http.ServerResponse, reply: FakeReply, model: string) => {
    if (typeof reply === 'string') reply = { text: reply };
    if ('stall' in reply) return;
    if ('chunks' in reply) {
      res.writeHead(reply.status ?? 200, { 'Content-Type': reply.contentType ?? streamContentType(format) });
      res.flushHeaders();
      await writeAll(res, reply.chunks, reply.delayMs, reply.gate);
      if (reply.drop) {
        await nextTurn();
        res.destroy();
      } else res.end();
      return;
    }
    if ('status' in reply) {
      const body = reply.body ?? errorBody(format, reply.status, `Fake failure ${reply.status}`);
      const text = typeof body === 'string' ? body : JSON.stringify(body);
      res.writeHead(reply.status, { 'Content-Type': 'application/json', ...reply.headers });
      res.end(reply.status === 204 || reply.status === 304 ? undefined : text);
      return;
    }
    const pieces = reply.pieces ?? textPieces(reply.text ?? '', reply.deltaSize);
    let frames = streamFrames(format, {
      model,
      pieces,
      filtered: reply.filtered,
      errorMessage: reply.errorMessage,
      omitEnd: reply.omitEnd,
      cutAtLength: reply.cutAtLength,
    });
    const stall = reply.stallAfterFrames !== undefined;
    if (stall) frames = frames.slice(0, reply.stallAfterFrames);
    let chunks: Array<string | Uint8Array> = frames;
    if (reply.splitBytes) {
      const bytes = Buffer.from(frames.join(''), 'utf8');
      chunks = [];
      for (let i = 0; i < bytes.length; i += reply.splitBytes) chunks.push(bytes.subarray(i, i + reply.splitBytes));
    }
    res.writeHead(200, { 'Content-Type': streamContentType(format), 'Cache-Control': 'no-cache' });
    res.flushHeaders();
    await writeAll(res, chunks, reply.delayMs);
    if (!stall) res.end();
  };

  const route = async (req: FakeRequest, res: http.ServerResponse) => {
    const model = chatModel(req);
    const override = options.respond?.(req);
    if (override !== undefined) return sendReply(res, override, model ?? '');
    if (!authorised(req)) return sendJson(res, 401, errorBody(format, 401, 'Invalid API key.'));

    if (model !== undefined) {
      const fallback = typeof options.reply === 'function' ? options.reply(req) : options.reply;
      const next = queue.shift() ?? fallback ?? { status: 500, body: errorBody(format, 500, NO_SCRIPTED_REPLY) };
      return sendReply(res, next, model);
    }

    const ollama = format === 'ollama';
    const models = options.models ?? DEFAULT_MODELS;
    if (req.method === 'GET' && req.path === (ollama ? `${prefix}/api/tags` : `${prefix}/models`)) {
      return sendJson(
        res,
        200,
        ollama
          ? { models: models.map((name) => ({ name, model: name, modified_at: '2024-12-01T10:00:00Z', size: 1 })) }
          : { object: 'list', data: models.map((id) => ({ id, object: 'model', created: 1733000000, owned_by: 'fake' })) },
      );
    }

    const embed = options.embed ?? defaultEmbedding;
    if (req.method === 'POST' && req.path === (ollama ? `${prefix}/api/embeddings` : `${prefix}/embeddings`)) {
      const embedModel = String(field(req.json, 'model') ?? '');
      if (ollama) return sendJson(res, 200, { embedding: embed(String(field(req.json, 'prompt') ?? ''), embedModel) });
      const input = field(req.json, 'input');
      const texts = Array.isArray(input) ? input.map(String) : [String(input ?? '')];
      return sendJson(res, 200, {
        object: 'list',
        data: texts.map((t, index) => ({ object: 'embedding', index, embedding: embed(t, embedModel) })),
        model: embedModel,
      });
    }

    sendJson(res, 404, errorBody(format, 404, `No route for ${req.method} ${req.path}`));
  };

  const server = http.createServer((incoming, res) => {
    const parts: Buffer[] = [];
    incoming.on('data', (part: Buffer) => parts.push(part));
    incoming.on('end', () => {
      const url = new URL(incoming.url ?? '/', 'http://127.0.0.1');
      const headers: Record<string, string> = {};
      for (const [name, value] of Object.entries(incoming.headers)) {
        if (value !== undefined) headers[name] = Array.isArray(value) ? value.join(', ') : value;
      }
      const body = Buffer.concat(parts).toString('utf8');
      const request: FakeRequest = {
        method: incoming.method ?? 'GET',
        path: url.pathname,
        query: url.searchParams,
        headers,
        body,
        json: parseJson(body),
      };
      requests.push(request);
      route(request, res).catch(() => res.destroy());
    });
  });
  server.on('connection', (socket: Socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;

  return {
    format,
    baseUrl: `http://127.0.0.1:${port}${prefix}`,
    requests,
    enqueue: (...replies) => void queue.push(...replies),
    get pending() {
      return queue.length;
    },
    close: () =>
      new Promise<void>((resolve) => {
        for (const socket of sockets) socket.destroy();
        server.close(() => resolve());
      }),
  };
}

/** An address on 127.0.0.1 where nothing listens: a port just bound and released. */
export async function unreachableBaseUrl(): Promise<string> {
  const server = http.createServer();
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return `http://127.0.0.1:${port}`;
}
