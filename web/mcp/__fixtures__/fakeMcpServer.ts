// A local fake MCP server on 127.0.0.1 for page tests, speaking Streamable
// HTTP as real servers do: JSON-RPC over POST, answered as JSON or as an event
// stream (with a server notification before the reply, split across writes),
// a session id issued by initialize and required afterwards, an optional
// bearer, and any status, body or stall a test scripts.
import http from 'node:http';
import type { AddressInfo, Socket } from 'node:net';
import { setImmediate as nextTurn, setTimeout as sleep } from 'node:timers/promises';

/** One request as the fake saw it. Header names are lower-case. */
export interface FakeMcpRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: string;
  /** The body parsed as JSON, or undefined. */
  json: unknown;
  /** The JSON-RPC method, when the body has one. */
  rpcMethod?: string;
  /** Body bytes written so far for this request's answer. */
  bytesSent: number;
  /** Settles when the answer's connection has closed, by either side. */
  closed: Promise<void>;
}

/** A scripted answer. A body object is sent as JSON; chunks are written one by one. */
export interface FakeMcpAnswer {
  status?: number;
  headers?: Record<string, string>;
  contentType?: string;
  body?: string | object;
  chunks?: string[];
  delayMs?: number;
  /** Accept the request and never answer. */
  stall?: true;
  /** Write the chunks, then hold the connection open without ending the body. */
  hold?: true;
}

export interface FakeToolResult {
  content?: unknown[];
  isError?: boolean;
  [key: string]: unknown;
}

export interface FakeMcpOptions {
  /** How JSON-RPC replies travel: a JSON body (default) or an event stream. */
  style?: 'json' | 'sse';
  /** Write event-stream bodies in pieces of this many bytes. */
  splitBytes?: number;
  /** When set, requests must carry "Authorization: Bearer <bearer>", else 401. */
  bearer?: string;
  /** When set, initialize issues this session id and every later request must send it back, else 400. */
  sessionId?: string;
  /** Path of the endpoint (default "/mcp"). */
  path?: string;
  tools?: Array<{ name: string; description?: string; [key: string]: unknown }>;
  /** The result of tools/call; default: an echo of the arguments as text. */
  call?: (name: string, args: unknown) => FakeToolResult;
  /** Seen first for every request; answer undefined to fall through to the protocol. */
  respond?: (request: FakeMcpRequest) => FakeMcpAnswer | undefined;
}

export interface FakeMcpServer {
  /** The endpoint to configure. */
  url: string;
  port: number;
  requests: FakeMcpRequest[];
  /** The JSON-RPC methods received, in order. */
  readonly methods: string[];
  close(): Promise<void>;
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

function record(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};
}

/** An event-stream body carrying these messages, one "message" event each. */
export function eventStream(messages: unknown[]): string {
  return messages.map((message) => `event: message\ndata: ${JSON.stringify(message)}\n\n`).join('');
}

function splitText(text: string, size: number | undefined): string[] {
  if (!size) return [text];
  const bytes = Buffer.from(text, 'utf8');
  const pieces: string[] = [];
  // Pieces are byte slices sent as latin1 strings so a character may be cut in two.
  for (let i = 0; i < bytes.length; i += size) pieces.push(bytes.subarray(i, i + size).toString('latin1'));
  return pieces;
}

export async function startFakeMcpServer(options: FakeMcpOptions = {}): Promise<FakeMcpServer> {
  const endpoint = options.path ?? '/mcp';
  const requests: FakeMcpRequest[] = [];
  const sockets = new Set<Socket>();
  const tools = options.tools ?? [];

  // Waits until the client has taken what was written, so a long stream is
  // paced by its reader rather than piled up here.
  const drained = (res: http.ServerResponse) =>
    new Promise<void>((resolve) => {
      const done = () => {
        res.off('drain', done);
        res.off('close', done);
        resolve();
      };
      res.on('drain', done);
      res.on('close', done);
    });

  const send = async (res: http.ServerResponse, answer: FakeMcpAnswer, request: FakeMcpRequest) => {
    if (answer.stall) return;
    if (answer.delayMs) await sleep(answer.delayMs);
    if (res.destroyed) return;
    const status = answer.status ?? 200;
    const isText = typeof answer.body === 'string' || answer.chunks !== undefined;
    const contentType = answer.contentType ?? (isText ? 'text/plain' : 'application/json');
    res.writeHead(status, { 'Content-Type': contentType, ...answer.headers });
    if (answer.chunks) {
      res.flushHeaders();
      for (const chunk of answer.chunks) {
        await nextTurn();
        if (res.destroyed) return;
        const bytes = Buffer.from(chunk, 'latin1');
        request.bytesSent += bytes.byteLength;
        if (!res.write(bytes)) await drained(res);
      }
      if (!answer.hold) res.end();
      return;
    }
    if (answer.body === undefined) res.end();
    else res.end(typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body));
  };

  // A JSON-RPC reply in the server's style; the event stream first carries a log notification.
  const reply = (id: unknown, member: { result: unknown } | { error: unknown }, headers?: Record<string, string>) => {
    const message = { jsonrpc: '2.0', id, ...member };
    if (options.style !== 'sse') return { body: message, headers };
    const note = { jsonrpc: '2.0', method: 'notifications/message', params: { level: 'info', data: 'working' } };
    return {
      contentType: 'text/event-stream',
      headers,
      chunks: splitText(`: keep-alive\n\n${eventStream([note, message])}`, options.splitBytes),
    };
  };

  const protocol = (req: FakeMcpRequest): FakeMcpAnswer => {
    if (req.method !== 'POST' || req.path !== endpoint) return { status: 405, body: 'Method Not Allowed' };
    if (options.bearer !== undefined && req.headers.authorization !== `Bearer ${options.bearer}`) {
      return { status: 401, body: { error: 'invalid_token' } };
    }
    const message = record(req.json);
    const { id } = message;
    const params = record(message.params);
    if (req.rpcMethod === 'initialize') {
      const session = options.sessionId ? { 'Mcp-Session-Id': options.sessionId } : undefined;
      const result = {
        protocolVersion: params.protocolVersion,
        capabilities: { tools: {} },
        serverInfo: { name: 'fake-mcp', version: '1.0.0' },
      };
      return reply(id, { result }, session);
    }
    if (options.sessionId && req.headers['mcp-session-id'] !== options.sessionId) {
      return { status: 400, body: { jsonrpc: '2.0', id: null, error: { code: -32000, message: 'Bad Request: No valid session ID provided' } } };
    }
    if (req.rpcMethod === 'notifications/initialized') return { status: 202 };
    if (req.rpcMethod === 'tools/list') return reply(id, { result: { tools } });
    if (req.rpcMethod === 'tools/call') {
      const name = String(params.name);
      if (!tools.some((tool) => tool.name === name)) {
        return reply(id, { error: { code: -32602, message: `Unknown tool: ${name}` } });
      }
      const result = options.call?.(name, params.arguments) ?? {
        content: [{ type: 'text', text: `echo ${JSON.stringify(params.arguments)}` }],
      };
      return reply(id, { result });
    }
    return reply(id, { error: { code: -32601, message: 'Method not found' } });
  };

  const server = http.createServer((incoming, res) => {
    const parts: Buffer[] = [];
    incoming.on('data', (part: Buffer) => parts.push(part));
    incoming.on('end', () => {
      const headers: Record<string, string> = {};
      for (const [name, value] of Object.entries(incoming.headers)) {
        if (value !== undefined) headers[name] = Array.isArray(value) ? value.join(', ') : value;
      }
      const body = Buffer.concat(parts).toString('utf8');
      const json = parseJson(body);
      const method = record(json).method;
      const request: FakeMcpRequest = {
        method: incoming.method ?? 'GET',
        path: new URL(incoming.url ?? '/', 'http://127.0.0.1').pathname,
        headers,
        body,
        json,
        rpcMethod: typeof method === 'string' ? method : undefined,
        bytesSent: 0,
        closed: new Promise<void>((resolve) => res.on('close', () => resolve())),
      };
      requests.push(request);
      send(res, options.respond?.(request) ?? protocol(request), request).catch(() => res.destroy());
    });
  });
  server.on('connection', (socket: Socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;

  return {
    url: `http://127.0.0.1:${port}${endpoint}`,
    port,
    requests,
    get methods() {
      return requests.map((request) => request.rpcMethod ?? '');
    },
    close: () =>
      new Promise<void>((resolve) => {
        for (const socket of sockets) socket.destroy();
        server.close(() => resolve());
      }),
  };
}

/** An address on 127.0.0.1 where nothing listens: a port just bound and released. */
export async function unreachableUrl(): Promise<string> {
  const server = http.createServer();
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return `http://127.0.0.1:${port}/mcp`;
}
