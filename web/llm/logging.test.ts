// @vitest-environment node
// No log line carries a request address, a header or a body: keys travel in
// the query string (Gemini) or in headers, and error texts may quote either.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import { chat } from './client';
import { detectProvider } from './detect';
import { embedTexts } from './embeddings';
import { fetchModels } from './models';
import { logSafeMessage, redactForLog } from './redact';
import { startFakeProvider, type FakeProvider } from '@/test/fakes/fakeProviders';

const SECRET = 'sk-live-0123456789abcdef';
const GEMINI_SECRET = 'AIzaSyD-secret-4567';
const BODY_MARK = 'private answer text';

let servers: FakeProvider[] = [];

/** Every line the logger writes during `run`, debug lines included. */
async function logLines(run: () => Promise<unknown>): Promise<string[]> {
  const lines: string[] = [];
  const record = (...args: unknown[]) => void lines.push(args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' '));
  for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(record);
  // Debug lines are dropped in a release build; record what would be written.
  vi.spyOn(logger, 'debug').mockImplementation((message, context) => record(message, context));
  await run().catch(() => {});
  return lines;
}

function throwingFetch(message: string) {
  return vi.fn(async () => {
    throw new TypeError(message);
  });
}

afterEach(async () => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  await Promise.all(servers.map((s) => s.close()));
  servers = [];
});

describe('log lines', () => {
  const leakyMessage = `request to https://generativelanguage.googleapis.com/v1beta/models/x?alt=sse&key=${GEMINI_SECRET} failed (Authorization: Bearer ${SECRET})`;

  it.each<[string, () => Promise<unknown>]>([
    ['model listing, address in the error', () => fetchModels({ provider: 'openai', apiKey: SECRET, baseUrl: 'http://127.0.0.1:99999/v1' })],
    ['model listing, leaky runtime error', async () => {
      vi.stubGlobal('fetch', throwingFetch(leakyMessage));
      return fetchModels({ provider: 'groq', apiKey: SECRET });
    }],
    ['embeddings, leaky runtime error', async () => {
      vi.stubGlobal('fetch', throwingFetch(leakyMessage));
      return embedTexts({ provider: 'openai', apiKey: SECRET }, ['a']);
    }],
    ['local embeddings, address in the error', () => embedTexts({ provider: 'ollama', baseUrl: 'http://127.0.0.1:99999' }, ['a'])],
    ['vault failure quoting an address', async () => {
      // The local-server probe that follows finds nothing.
      vi.stubGlobal('fetch', throwingFetch('fetch failed'));
      return detectProvider({ resolveConfig: () => Promise.reject(new Error(leakyMessage)) });
    }],
  ])('%s', async (_name, run) => {
    const lines = await logLines(run);
    expect(lines.length).toBeGreaterThan(0);
    for (const line of lines) {
      expect(line).not.toContain(SECRET);
      expect(line).not.toContain(GEMINI_SECRET);
      expect(line).not.toContain('://');
      expect(line).not.toMatch(/key=(?!\[redacted\])/);
    }
  });

  it('a listing that is not JSON is logged without quoting it', async () => {
    const server = await startFakeProvider({ format: 'openai', respond: () => ({ status: 200, body: `<p>${BODY_MARK}` }) });
    servers.push(server);
    const lines = await logLines(() => fetchModels({ provider: 'openai', apiKey: SECRET, baseUrl: server.baseUrl }));
    expect(lines).toHaveLength(1);
    expect(lines[0]).toContain('the answer was not valid JSON');
    expect(lines[0]).not.toContain(BODY_MARK);
  });

  it('unparseable frames and failed chats log nothing of the frame, address or key', async () => {
    const server = await startFakeProvider({ format: 'google', apiKey: GEMINI_SECRET });
    servers.push(server);
    server.enqueue({ chunks: [`data: {"${BODY_MARK}\r\n\r\n`, 'data: {"candidates":[{"content":{"parts":[{"text":"ok"}]},"finishReason":"STOP"}]}\r\n\r\n'] });
    server.enqueue({ status: 500, body: BODY_MARK });
    const config = { provider: 'google' as const, apiKey: GEMINI_SECRET, baseUrl: server.baseUrl };
    const lines = await logLines(async () => {
      expect(await chat(config, [{ role: 'user', content: 'Hi' }])).toBe('ok');
      await expect(chat(config, [{ role: 'user', content: 'Hi' }])).rejects.toMatchObject({ status: 500 });
    });
    expect(lines).toEqual(['Skipped an unparseable Gemini frame {"provider":"google"}']);
  });
});

describe('redactForLog', () => {
  it.each([
    ['fetch failed', 'fetch failed'],
    ['Failed to parse URL from http://127.0.0.1:99999/v1/models', 'Failed to parse URL from [address]'],
    ['GET https://a.example/x?alt=sse&key=AIza123 → 500', 'GET [address] → 500'],
    ['query key=AIza123&alt=sse', 'query key=[redacted]&alt=sse'],
    ['header Authorization: Bearer sk-abc.def', 'header Authorization: Bearer [redacted]'],
    [`it was ${SECRET} again`, 'it was [redacted] again'],
    ['a token and a key word stay', 'a token and a key word stay'],
  ])('%s', (input, expected) => {
    expect(redactForLog(input, [SECRET, 'k'])).toBe(expected);
  });

  it('describes a JSON parse failure without the text it quotes', () => {
    let parseError: unknown;
    try {
      JSON.parse(`{${BODY_MARK}`);
    } catch (e) {
      parseError = e;
    }
    expect(logSafeMessage(parseError)).toBe('the answer was not valid JSON');
    expect(logSafeMessage('Credential not found')).toBe('Credential not found');
  });
});
