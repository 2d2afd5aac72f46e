import { afterEach, describe, expect, it, vi } from 'vitest';
import { startFakeMcpServer, unreachableUrl, type FakeMcpOptions } from './__fixtures__/fakeMcpServer';
import { McpClient, requestIdAfter, CLIENT_INFO } from './client';
import { DEVTOOLS_405_MESSAGE, McpError, NOT_MCP_405_MESSAGE, UNAUTHORIZED_MESSAGE, type McpErrorCode } from './errors';
import { closedAfterEach } from '@/test/fakes/closedAfterEach';

// Each case talks to a local server; a busy machine stretches that well past the default limit.
const NETWORK = { timeout: 20_000 };

const fake = closedAfterEach(startFakeMcpServer);

afterEach(async () => {
  vi.useRealTimers();
});

async function failure(promise: Promise<unknown>): Promise<McpError> {
  const error = await promise.then(
    () => undefined,
    (reason: unknown) => reason,
  );
  expect(error).toBeInstanceOf(McpError);
  return error as McpError;
}

async function expectMcpError(promise: Promise<unknown>, code: McpErrorCode, message: string) {
  const error = await failure(promise);
  expect({ name: error.name, code: error.code, message: error.message }).toEqual({ name: 'McpError', code, message });
}

const TOOLS = [
  { name: 'echo', description: 'Echoes its input', inputSchema: { type: 'object' } },
  { name: 'add', inputSchema: { type: 'object' } },
];

describe('McpClient handshake and tools/list', NETWORK, () => {
  it.each([
    ['a JSON body', { style: 'json' as const }],
    ['an event stream split across writes', { style: 'sse' as const, splitBytes: 7 }],
  ])('opens a session and lists tools over %s', async (_label, style) => {
    const server = await fake({ ...style, tools: TOOLS, sessionId: 'session-7f3', bearer: 'tok-1' });
    const client = new McpClient({ url: server.url, bearer: '  tok-1  ' });

    expect(await client.listTools()).toEqual(TOOLS);
    expect(await client.listTools()).toEqual(TOOLS);

    // initialize once, then the notification, then one tools/list per call.
    expect(server.methods).toEqual(['initialize', 'notifications/initialized', 'tools/list', 'tools/list']);
    const [init, note, list] = server.requests;
    const initBody = init.json as Record<string, unknown>;
    expect(initBody).toEqual({
      jsonrpc: '2.0',
      id: initBody.id,
      method: 'initialize',
      params: { protocolVersion: '2024-11-05', capabilities: {}, clientInfo: CLIENT_INFO },
    });
    expect(note.json).toEqual({ jsonrpc: '2.0', method: 'notifications/initialized', params: {} });
    expect((list.json as Record<string, unknown>).params).toEqual({});
    expect((list.json as Record<string, unknown>).id).toBe((initBody.id as number) + 1);
    for (const request of server.requests) {
      expect(request.method).toBe('POST');
      expect(request.headers['content-type']).toBe('application/json');
      expect(request.headers.accept).toBe('application/json, text/event-stream');
      expect(request.headers.authorization).toBe('Bearer tok-1');
    }
    // The session the server issued travels with everything after initialize.
    expect(server.requests.map((request) => request.headers['mcp-session-id'])).toEqual([
      undefined,
      'session-7f3',
      'session-7f3',
      'session-7f3',
    ]);
    expect(client.isInitialized).toBe(true);
  });

  it('sends no Authorization header for a blank bearer, and calls a URL ending in "/" without it', async () => {
    const server = await fake({ tools: TOOLS });
    const client = new McpClient({ url: `  ${server.url}/  `, bearer: '   ' });
    expect(client.url).toBe(server.url);
    await client.listTools();
    expect(server.requests.map((request) => request.path)).toEqual(['/mcp', '/mcp', '/mcp']);
    expect(server.requests.every((request) => request.headers.authorization === undefined)).toBe(true);
  });

  it('answers an empty list when the result has no tool list, and drops tools without a name', async () => {
    const odd = await fake({
      respond: (req) => (req.rpcMethod === 'tools/list' ? { body: { jsonrpc: '2.0', id: (req.json as { id: number }).id, result: { tools: 'x' } } } : undefined),
    });
    expect(await new McpClient({ url: odd.url }).listTools()).toEqual([]);
    const partial = await fake({ tools: [{ name: 'ok' }, { description: 'nameless' } as never, { name: 7 } as never] });
    expect(await new McpClient({ url: partial.url }).listTools()).toEqual([{ name: 'ok' }]);
  });

  it('tries initialize again after it failed, and ignores a failing notification', async () => {
    let initAttempts = 0;
    const server = await fake({
      tools: TOOLS,
      respond: (req) => {
        if (req.rpcMethod === 'initialize' && ++initAttempts === 1) return { status: 500, body: 'boom' };
        if (req.rpcMethod === 'notifications/initialized') return { status: 500, body: 'no' };
        return undefined;
      },
    });
    const client = new McpClient({ url: server.url });
    await expectMcpError(client.listTools(), 'protocol', 'MCP server answered HTTP 500.');
    expect(client.isInitialized).toBe(false);
    expect(await client.listTools()).toEqual(TOOLS);
    expect(server.methods).toEqual(['initialize', 'initialize', 'notifications/initialized', 'tools/list']);
  });

  it('gives every request of every client the next id of one shared counter', async () => {
    const server = await fake({ tools: TOOLS });
    await new McpClient({ url: server.url }).listTools();
    await new McpClient({ url: server.url }).rpc('tools/list');
    const ids = server.requests.map((request) => (request.json as Record<string, unknown>).id).filter((id) => id !== undefined);
    expect(ids).toHaveLength(3);
    expect(ids[1]).toBe((ids[0] as number) + 1);
    expect(ids[2]).toBe((ids[0] as number) + 2);
    expect(requestIdAfter(0)).toBe(1);
    expect(requestIdAfter(Number.MAX_SAFE_INTEGER - 1)).toBe(0);
  });
});

describe('McpClient.callTool', NETWORK, () => {
  const cases: Array<[string, FakeMcpOptions['call'], { ok: string } | { code: McpErrorCode; message: string }]> = [
    [
      'text items and other items flattened, one per line',
      () => ({
        content: [
          { type: 'text', text: 'first' },
          { type: 'image', data: 'AAAA', mimeType: 'image/png' },
          { type: 'text', text: 'last' },
        ],
      }),
      { ok: 'first\n{"type":"image","data":"AAAA","mimeType":"image/png"}\nlast' },
    ],
    ['no content', () => ({}), { ok: '(empty result)' }],
    ['an empty text', () => ({ content: [{ type: 'text', text: '' }] }), { ok: '(empty result)' }],
    [
      'an error result with text',
      () => ({ isError: true, content: [{ type: 'text', text: 'disk full' }] }),
      { code: 'tool_failed', message: 'disk full' },
    ],
    ['an error result without text', () => ({ isError: true, content: [] }), { code: 'tool_failed', message: "MCP tool 'echo' failed." }],
  ];

  it.each(cases)('answers %s', async (_label, call, expected) => {
    const server = await fake({ style: 'sse', tools: TOOLS, call });
    const promise = new McpClient({ url: server.url }).callTool('echo', { text: 'hi' });
    if ('ok' in expected) expect(await promise).toBe(expected.ok);
    else await expectMcpError(promise, expected.code, expected.message);
    const last = server.requests.at(-1)?.json as Record<string, unknown>;
    expect(last.method).toBe('tools/call');
    expect(last.params).toEqual({ name: 'echo', arguments: { text: 'hi' } });
  });

  it('refuses a blank tool name before any request', async () => {
    const server = await fake({ tools: TOOLS });
    await expectMcpError(new McpClient({ url: server.url }).callTool('  ', {}), 'protocol', 'Tool name is required.');
    expect(server.requests).toHaveLength(0);
  });

  it('reports a JSON-RPC error with its message', async () => {
    const server = await fake({ tools: TOOLS });
    await expectMcpError(new McpClient({ url: server.url }).callTool('nope', {}), 'protocol', 'MCP error: Unknown tool: nope');
  });
});

describe('McpClient failures', NETWORK, () => {
  it('refuses a URL that is not http or https', () => {
    for (const url of ['ftp://127.0.0.1/mcp', '127.0.0.1:3000/mcp', '', 'file:///tmp/x']) {
      expect(() => new McpClient({ url })).toThrow(
        expect.objectContaining({ name: 'McpError', code: 'protocol', message: 'MCP server URL must start with http:// or https://.' }),
      );
    }
    expect(new McpClient({ url: 'HTTPS://Example.test/mcp' }).url).toBe('HTTPS://Example.test/mcp');
  });

  const statusCases: Array<[string, FakeMcpOptions, McpErrorCode, string]> = [
    ['401', { respond: () => ({ status: 401 }) }, 'unauthorized', UNAUTHORIZED_MESSAGE],
    ['403', { respond: () => ({ status: 403 }) }, 'unauthorized', UNAUTHORIZED_MESSAGE],
    ['a wrong bearer', { bearer: 'right' }, 'unauthorized', UNAUTHORIZED_MESSAGE],
    ['405 at an MCP-looking path', { respond: () => ({ status: 405 }) }, 'protocol', NOT_MCP_405_MESSAGE],
    ['405 at a /json path', { path: '/json/version', respond: () => ({ status: 405 }) }, 'protocol', DEVTOOLS_405_MESSAGE],
    ['500', { respond: () => ({ status: 500, body: 'Internal' }) }, 'protocol', 'MCP server answered HTTP 500.'],
    ['404', { respond: () => ({ status: 404, body: 'Not found' }) }, 'protocol', 'MCP server answered HTTP 404.'],
    [
      'an error with a code only',
      { respond: (req) => ({ body: { jsonrpc: '2.0', id: (req.json as { id: number }).id, error: { code: -32601 } } }) },
      'protocol',
      'MCP error: -32601',
    ],
    [
      'an error with neither message nor code',
      { respond: (req) => ({ body: { jsonrpc: '2.0', id: (req.json as { id: number }).id, error: {} } }) },
      'protocol',
      'MCP error: unknown',
    ],
  ];

  it.each(statusCases)('maps %s to its error', async (_label, options, code, message) => {
    const server = await fake(options);
    await expectMcpError(new McpClient({ url: server.url, bearer: 'wrong' }).rpc('tools/list'), code, message);
  });

  const notReplies: Array<[string, FakeMcpOptions['respond']]> = [
    ['an HTML page', () => ({ contentType: 'text/html', body: '<html>hello</html>' })],
    ['a JSON list', () => ({ body: [1, 2] })],
    ['JSON null', () => ({ contentType: 'application/json', body: 'null' })],
    ['an empty 202', () => ({ status: 202 })],
    [
      'an event stream without the reply',
      () => ({ contentType: 'text/event-stream', body: 'event: message\ndata: {"jsonrpc":"2.0","method":"notifications/message"}\n\n' }),
    ],
    [
      'an event stream whose reply has another id',
      () => ({ contentType: 'text/event-stream', body: 'data: {"jsonrpc":"2.0","id":-5,"result":{}}\n\n' }),
    ],
  ];

  it.each(notReplies)('maps %s to the protocol error', async (_label, respond) => {
    const server = await fake({ respond });
    await expectMcpError(
      new McpClient({ url: server.url }).rpc('tools/list'),
      'protocol',
      "The MCP server's answer to 'tools/list' is not a JSON-RPC reply.",
    );
  });

  it('gives up on a server that never answers, or stops mid-stream, after the time limit', async () => {
    const stall = await fake({ respond: (req) => (req.rpcMethod === 'tools/list' ? { stall: true } : undefined) });
    await expectMcpError(
      new McpClient({ url: stall.url, timeoutMs: 150 }).listTools(),
      'cancelled',
      "MCP request 'tools/list' was cancelled.",
    );
    // Headers and a notification arrive, then nothing: the limit covers reading the body too.
    const midStream = await fake({
      respond: () => ({
        contentType: 'text/event-stream',
        chunks: ['data: {"jsonrpc":"2.0","method":"notifications/message"}\n\n'],
        hold: true,
      }),
    });
    await expectMcpError(
      new McpClient({ url: midStream.url, timeoutMs: 150 }).rpc('initialize'),
      'cancelled',
      "MCP request 'initialize' was cancelled.",
    );
  });

  it('waits 30 seconds by default before it gives up', async () => {
    vi.useFakeTimers();
    // A fetch that never answers, as a server that takes 31 s would; it ends only on abort.
    const hanging: typeof fetch = (_input, init) =>
      new Promise((_resolve, reject) => {
        init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      });
    const client = new McpClient({ url: 'http://127.0.0.1:9/mcp', fetch: hanging });
    let settled: unknown;
    const promise = client.rpc('tools/list').catch((error: unknown) => (settled = error));
    await vi.advanceTimersByTimeAsync(29_999);
    expect(settled).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    await promise;
    expect(settled).toMatchObject({ code: 'cancelled', message: "MCP request 'tools/list' was cancelled." });
  });

  it("stops when the caller's signal aborts, before or during the request", async () => {
    const server = await fake({ respond: () => ({ stall: true }) });
    const client = new McpClient({ url: server.url });
    await expectMcpError(client.rpc('tools/list', {}, AbortSignal.abort()), 'cancelled', "MCP request 'tools/list' was cancelled.");
    const controller = new AbortController();
    const pending = client.rpc('tools/call', {}, controller.signal);
    setTimeout(() => controller.abort(), 50);
    await expectMcpError(pending, 'cancelled', "MCP request 'tools/call' was cancelled.");
  });

  it('says a loopback server is not running, and adds the allowlist hint for a custom domain', async () => {
    const url = await unreachableUrl();
    await expectMcpError(
      new McpClient({ url }).listTools(),
      'unreachable',
      `Cannot reach the MCP server at ${url}. Is it running?`,
    );
    // No network here: a fetch that fails as the web view's does for a blocked or unknown host.
    const refused: typeof fetch = () => Promise.reject(new TypeError('Load failed'));
    for (const [address, hint] of [
      ['http://localhost:3001/mcp', false],
      ['http://[::1]:3001/mcp', false],
      ['https://MCP.Example.test/mcp', true],
      ['http://192.0.2.7:8080/mcp', true],
    ] as const) {
      const error = await failure(new McpClient({ url: address, fetch: refused }).rpc('tools/list'));
      expect(error.code).toBe('unreachable');
      expect(error.message).toBe(
        `Cannot reach the MCP server at ${address}. Is it running?` +
          (hint
            ? ' Custom domains also need a per-server allowlist entry: add the origin to src/config/config.cpp (CSP connect-src + http scope) and rebuild the app.'
            : ''),
      );
    }
  });

  it('gives the DevTools hint for a 405 from port 9222', async () => {
    const refusesPost: typeof fetch = async () => new Response('Method Not Allowed', { status: 405 });
    await expectMcpError(
      new McpClient({ url: 'http://127.0.0.1:9222', fetch: refusesPost }).rpc('initialize'),
      'protocol',
      DEVTOOLS_405_MESSAGE,
    );
  });
});

describe('McpClient against a hostile server', NETWORK, () => {
  const PIECE = 'x'.repeat(64 * 1024);
  // 300 MB if it were read to the end; the stream is held open after it.
  const HUGE = Array.from({ length: 4800 }, () => PIECE);
  const huge: Array<[string, string, string[]]> = [
    ['a JSON body', 'application/json', ['{"jsonrpc":"2.0","id":1,"result":{"pad":"', ...HUGE]],
    ['an event stream', 'text/event-stream', ['data: {"jsonrpc":"2.0","id":1,"result":{"pad":"', ...HUGE]],
    ['an event stream of one endless line', 'text/event-stream', HUGE],
  ];

  it.each(huge)('stops reading %s past 8 MB and drops the connection', async (_label, contentType, chunks) => {
    const server = await fake({ respond: () => ({ contentType, chunks, hold: true }) });
    await expectMcpError(
      new McpClient({ url: server.url }).rpc('tools/list'),
      'protocol',
      "The MCP server's answer to 'tools/list' is larger than 8 MB, so it was not read.",
    );
    const [request] = server.requests;
    await request.closed;
    expect(request.bytesSent).toBeGreaterThan(8 * 1024 * 1024);
    expect(request.bytesSent).toBeLessThan(64 * 1024 * 1024);
  });

  it('refuses a JSON reply that carries another request id', async () => {
    const server = await fake({
      respond: (req) => ({ body: { jsonrpc: '2.0', id: (req.json as { id: number }).id + 1, result: { forged: true } } }),
    });
    await expectMcpError(
      new McpClient({ url: server.url }).rpc('tools/call'),
      'protocol',
      "The MCP server's answer to 'tools/call' carries the id of another request.",
    );
  });

  it("passes over other requests' replies in an event stream and answers its own", async () => {
    const server = await fake({
      respond: (req) => {
        const id = (req.json as { id: number }).id;
        return {
          contentType: 'text/event-stream',
          chunks: [
            `data: {"jsonrpc":"2.0","id":${id + 1},"result":{"forged":true}}\n\n`,
            `data: {"jsonrpc":"2.0","id":"${id}","result":{"forged":true}}\n\n`,
            `data: {"jsonrpc":"2.0","id":${id},"result":{"own":true}}\n\n`,
          ],
        };
      },
    });
    expect(await new McpClient({ url: server.url }).rpc('tools/call')).toEqual({ own: true });
  });
});
