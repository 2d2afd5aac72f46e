// @vitest-environment node
// The streamed agent reply from a local fake backend that splits its frames
// anywhere, and the refusals that become one "error" event.
import type { ServerResponse } from 'node:http';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBackendClient } from './client';
import { streamAgentCommand, type StreamEvent } from './stream';
import { type FakeBackend, json, memoryVault, startFakeBackend } from './__fixtures__/fakeBackend';

let backend: FakeBackend;
beforeEach(async () => {
  backend = await startFakeBackend();
});
afterEach(async () => {
  await backend.close();
});

const pause = () => new Promise((resolve) => setTimeout(resolve, 15));

/** Answers with the pieces written one at a time, each its own read. */
function streamPieces(pieces: string[]) {
  return async (_req: unknown, res: ServerResponse) => {
    res.writeHead(200, { 'Content-Type': 'text/event-stream' });
    for (const piece of pieces) {
      res.write(piece);
      await pause();
    }
    res.end();
  };
}

async function collect(events: AsyncIterable<StreamEvent>): Promise<StreamEvent[]> {
  const out: StreamEvent[] = [];
  for await (const event of events) out.push(event);
  return out;
}

function client(vault = memoryVault('acc', 'ref')) {
  const expired = vi.fn();
  return { vault, expired, api: createBackendClient({ baseUrl: () => backend.baseUrl, vault, onSessionExpired: expired }) };
}

const PATH = 'POST /api/agent/execute/stream';

describe('streamAgentCommand', () => {
  it('carries the event name and unfinished lines across reads, skips bad data and clears the name', async () => {
    backend.routes.set(
      PATH,
      streamPieces([
        'event: task_cre',
        'ated\ndata: {"task_id":"t-1","session_',
        'id":"s-9"}\n\n',
        'data: not json\n',
        'data: {"delta":"H\u00e9',
        'llo"}\n\nevent: text_delta\n\ndata: {"delta":"!"}\n',
        'event: status_update\r\ndata: {"x":1}\r\n',
      ]),
    );
    const { api } = client();
    const events = await collect(streamAgentCommand('do it', 'sess-1', api));
    expect(events).toEqual([
      { event: 'task_created', data: { task_id: 't-1', session_id: 's-9' } },
      { event: '', data: { delta: 'Héllo' } },
      // The empty line after "event: text_delta" cleared the name.
      { event: '', data: { delta: '!' } },
      { event: 'status_update', data: { x: 1 } },
    ]);
    expect(backend.requests[0]).toMatchObject({ authorization: 'Bearer acc', body: { command: 'do it', session_id: 'sess-1' } });
  });

  it('leaves out an empty session id', async () => {
    backend.routes.set(PATH, streamPieces(['data: {}\n']));
    await collect(streamAgentCommand('hi', '', client().api));
    expect(backend.requests[0].body).toEqual({ command: 'hi' });
  });

  it('retries once with the recovered token after a 401', async () => {
    backend.routes.set(PATH, (req, res) =>
      req.authorization === 'Bearer fresh' ? streamPieces(['event: token\ndata: {"text":"ok"}\n'])(req, res) : json(res, 401, {}),
    );
    backend.routes.set('POST /api/auth/refresh', (_req, res) => json(res, 200, { access_token: 'fresh' }));
    const { api, expired } = client();
    expect(await collect(streamAgentCommand('hi', 's', api))).toEqual([{ event: 'token', data: { text: 'ok' } }]);
    expect(expired).not.toHaveBeenCalled();
  });

  it.each<[string, number, unknown, string, boolean]>([
    ['a refused session after a failed recovery ends it', 401, { detail: 'Not authenticated' }, 'Not authenticated', true],
    ['a server error with a detail', 500, { detail: 'Agent crashed' }, 'Agent crashed', false],
    ['an answer that is not JSON', 502, 'Bad gateway', 'Request failed', false],
  ])('%s', async (_name, status, body, message, ends) => {
    backend.routes.set(PATH, (_req, res) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(typeof body === 'string' ? body : JSON.stringify(body));
    });
    backend.routes.set('POST /api/auth/refresh', (_req, res) => json(res, 401, {}));
    backend.routes.set('GET /api/auth/me', (_req, res) => json(res, 401, {}));
    const { api, vault, expired } = client();
    expect(await collect(streamAgentCommand('hi', 's', api))).toEqual([{ event: 'error', data: { message } }]);
    expect(expired).toHaveBeenCalledTimes(ends ? 1 : 0);
    expect(vault.access === null).toBe(ends);
  });

  it('throws when the backend cannot be reached', async () => {
    const { api } = client();
    await backend.close();
    await expect(collect(streamAgentCommand('hi', 's', api))).rejects.toThrow();
    backend = await startFakeBackend();
  });
});
