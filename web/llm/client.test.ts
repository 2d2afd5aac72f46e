// @vitest-environment node
// streamChat and chat against local fake providers over real sockets.
import { afterEach, describe, expect, it } from 'vitest';
import { chat, streamChat } from './client';
import { LLMError } from './errors';
import type { ProviderId } from './providers';
import type { StreamPart } from './stream';
import type { ChatMessage, LLMConfig } from './types';
import { startFakeProvider, unreachableBaseUrl, type FakeFormat, type FakeProvider, type FakeProviderOptions } from '@/test/fakes/fakeProviders';
import { collect, rejectionOf } from '@/test/streams';

let servers: FakeProvider[] = [];

async function fake(options: FakeProviderOptions): Promise<FakeProvider> {
  const server = await startFakeProvider(options);
  servers.push(server);
  return server;
}

afterEach(async () => {
  await Promise.all(servers.map((s) => s.close()));
  servers = [];
});

const hello: ChatMessage[] = [{ role: 'user', content: 'Hello' }];

async function waitFor(condition: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !condition(); i++) await new Promise((r) => setTimeout(r, 5));
  expect(condition()).toBe(true);
}

const FORMATS: Array<{ provider: ProviderId; format: FakeFormat; key?: string; pathPrefix?: string }> = [
  { provider: 'openai', format: 'openai', key: 'sk-wire-test' },
  { provider: 'openrouter', format: 'openai', key: 'sk-or-wire', pathPrefix: '/api/v1' },
  { provider: 'anthropic', format: 'anthropic', key: 'sk-ant-wire' },
  { provider: 'google', format: 'google', key: 'AIza wire+key' },
  { provider: 'ollama', format: 'ollama' },
];

describe('over the wire', () => {
  const answer = 'Grüße aus 東京 🚀 — fin';

  it.each(FORMATS)('$provider: streams an answer written in 3-byte pieces', async ({ provider, format, key, pathPrefix }) => {
    const server = await fake({ format, apiKey: key, pathPrefix });
    server.enqueue({ text: answer, deltaSize: 3, splitBytes: 3 });
    const config: LLMConfig = { provider, apiKey: key, baseUrl: server.baseUrl, model: 'wire-model' };

    const chunks = await collect(streamChat(config, [{ role: 'system', content: 'Sys' }, ...hello]));
    const texts = chunks.flatMap((c) => (c.type === 'text-delta' ? [c.text] : []));
    expect(texts.join('')).toBe(answer);
    expect(texts.length).toBe(Math.ceil(Array.from(answer).length / 3));
    expect(chunks.at(-1)).toEqual({ type: 'finish' });

    expect(server.requests).toHaveLength(1);
    const [request] = server.requests;
    expect(request.method).toBe('POST');
    expect(request.headers['content-type']).toBe('application/json');
    const body = request.json as Record<string, unknown>;
    if (format === 'google') {
      expect(request.path).toBe('/v1beta/models/wire-model:streamGenerateContent');
      expect([...request.query.keys()]).toEqual(['alt', 'key']);
      expect(request.query.get('key')).toBe(key);
      expect(body.systemInstruction).toEqual({ parts: [{ text: 'Sys' }] });
    } else {
      expect(body.model).toBe('wire-model');
      expect(body.stream).toBe(true);
    }
    if (format === 'ollama') expect(request.headers.authorization).toBeUndefined();
  });

  it.each(FORMATS)('$provider: an answer the output limit cut keeps its text and ends marked cut at length', async ({ provider, format, key, pathPrefix }) => {
    const server = await fake({ format, apiKey: key, pathPrefix });
    server.enqueue({ text: answer, cutAtLength: true, splitBytes: 7 });
    const config: LLMConfig = { provider, apiKey: key, baseUrl: server.baseUrl, model: 'wire-model' };
    const chunks = await collect(streamChat(config, hello));
    expect(chunks.flatMap((c) => (c.type === 'text-delta' ? [c.text] : [])).join('')).toBe(answer);
    expect(chunks.filter((c) => c.type === 'finish')).toEqual([{ type: 'finish', reason: 'length' }]);
    expect(chunks.at(-1)?.type).toBe('finish');
  });

  it('reads an answer written slowly, one frame at a time', async () => {
    const server = await fake({ format: 'anthropic' });
    server.enqueue({ text: 'slow but whole', deltaSize: 2, delayMs: 15 });
    await expect(chat({ provider: 'anthropic', apiKey: 'k', baseUrl: server.baseUrl }, hello)).resolves.toBe(
      'slow but whole',
    );
  });

  // A web view may end a dropped connection as a normal end of the body.
  it.each([
    ['openai', 'OpenAI'],
    ['anthropic', 'Anthropic'],
    ['google', 'Google Gemini'],
    ['ollama', 'Ollama'],
  ] as const)('%s: a body that ends before its final frame is a cut answer, never a finished one', async (format, label) => {
    const server = await fake({ format });
    server.enqueue({ text: 'cut short', omitEnd: true });
    const seen: string[] = [];
    const error = await rejectionOf(
      (async () => {
        for await (const chunk of streamChat({ provider: format, apiKey: 'k', baseUrl: server.baseUrl }, hello)) {
          if (chunk.type === 'text-delta') seen.push(chunk.text);
          else seen.push('<done>');
        }
      })(),
    );
    expect(seen.join('')).toBe('cut short');
    expect(error).toMatchObject({
      code: 'provider_unreachable',
      message: `The connection to ${label} was lost before the reply finished.`,
    });
  });

  it.each([
    ['openai', 'OpenAI reported an error mid-stream: The server had an error'],
    ['anthropic', 'The server had an error'],
    ['ollama', 'The server had an error'],
  ] as const)('%s: an in-stream error frame ends the answer with upstream_error', async (format, message) => {
    const server = await fake({ format });
    server.enqueue({ text: 'partial', errorMessage: 'The server had an error' });
    const seen: string[] = [];
    const error = await rejectionOf(
      (async () => {
        for await (const chunk of streamChat({ provider: format, apiKey: 'k', baseUrl: server.baseUrl }, hello)) {
          if (chunk.type === 'text-delta') seen.push(chunk.text);
        }
      })(),
    );
    expect(seen.join('')).toBe('partial');
    expect(error).toMatchObject({ name: 'LLMError', code: 'upstream_error', message, retryable: false });
  });

  it.each([
    ['openai', 'The provider blocked this response under its content policy.'],
    ['google', 'Gemini blocked this response under its safety policy.'],
  ] as const)('%s: a content-policy stop is content_filtered', async (format, message) => {
    const server = await fake({ format });
    server.enqueue({ text: 'no', filtered: true });
    const error = await rejectionOf(chat({ provider: format, apiKey: 'k', baseUrl: server.baseUrl }, hello));
    expect(error).toMatchObject({ code: 'content_filtered', message, retryable: false });
  });

  it('a connection cut mid-answer is provider_unreachable, saying the connection was lost', async () => {
    const server = await fake({ format: 'openai' });
    const frame = `data: ${JSON.stringify({ choices: [{ delta: { content: 'Hi' } }] })}\n\n`;
    server.enqueue({ chunks: [frame], drop: true });
    const error = await rejectionOf(chat({ provider: 'openai', apiKey: 'k', baseUrl: server.baseUrl }, hello));
    expect(error).toMatchObject({
      code: 'provider_unreachable',
      retryable: true,
      message: 'The connection to OpenAI was lost before the reply finished.',
    });
  });
});

describe('empty answers', () => {
  it('a response without a body is upstream_error', async () => {
    const server = await fake({ format: 'openai' });
    server.enqueue({ status: 204 });
    const error = await rejectionOf(chat({ provider: 'openai', apiKey: 'k', baseUrl: server.baseUrl }, hello));
    expect(error).toMatchObject({
      code: 'upstream_error',
      message: 'The provider returned an empty response.',
      retryable: false,
    });
  });

  it('an empty body is an empty response; a final frame alone is an empty answer', async () => {
    const server = await fake({ format: 'ollama' });
    server.enqueue({ chunks: [] }, { chunks: [`${JSON.stringify({ message: { content: '' }, done: true })}\n`] });
    const config: LLMConfig = { provider: 'ollama', baseUrl: server.baseUrl };
    expect(await rejectionOf(collect(streamChat(config, hello)))).toMatchObject({
      code: 'upstream_error',
      message: 'The provider returned an empty response.',
    });
    expect(await chat(config, hello)).toBe('');
  });

  it('chat trims the joined answer', async () => {
    const server = await fake({ format: 'google' });
    server.enqueue({ pieces: ['  \n', ' Hello', ' there ', '\n '] });
    await expect(chat({ provider: 'google', apiKey: 'k', baseUrl: server.baseUrl }, hello)).resolves.toBe('Hello there');
  });
});

describe('status errors', () => {
  const long = `${'word  '.repeat(30)}\n${'x'.repeat(200)}`;
  const longDetail = long.replace(/\s+/g, ' ').trim();
  const cases: Array<{ status: number; body: string; code: string; message: string; retryable?: boolean }> = [
    { status: 401, body: 'bad key', code: 'invalid_key', message: 'OpenAI rejected your API key. Check that it is still valid and was copied in full.' },
    { status: 403, body: '', code: 'forbidden', message: 'OpenAI refused this request. Your key may lack access to this model.' },
    { status: 404, body: 'The model `gpt-9` does not exist', code: 'model_not_found', message: 'OpenAI does not have the model "gpt-4o". Pick a different one in Settings.' },
    { status: 402, body: 'Payment required', code: 'quota_exceeded', message: 'Your OpenAI account is out of quota or credit.' },
    { status: 429, body: 'You exceeded your current QUOTA.', code: 'quota_exceeded', message: 'Your OpenAI account is out of quota or credit.' },
    { status: 429, body: '{"error":{"code":"insufficient_quota"}}', code: 'quota_exceeded', message: 'Your OpenAI account is out of quota or credit.' },
    { status: 429, body: 'Check your billing details', code: 'quota_exceeded', message: 'Your OpenAI account is out of quota or credit.' },
    { status: 429, body: 'No credits left', code: 'quota_exceeded', message: 'Your OpenAI account is out of quota or credit.' },
    { status: 429, body: 'Rate limit reached for requests', code: 'rate_limited', message: 'OpenAI is rate limiting this key.', retryable: true },
    { status: 400, body: "This model's maximum context length is 128000 tokens.", code: 'context_too_long', message: 'This conversation is too long for the selected model. Start a new chat or choose a model with a larger context.' },
    { status: 400, body: 'prompt is Too Long: 210000 tokens', code: 'context_too_long', message: 'This conversation is too long for the selected model. Start a new chat or choose a model with a larger context.' },
    { status: 400, body: 'context_length_exceeded', code: 'context_too_long', message: 'This conversation is too long for the selected model. Start a new chat or choose a model with a larger context.' },
    { status: 400, body: 'Invalid  value\n\tfor "role"', code: 'upstream_error', message: 'OpenAI returned 400: Invalid value for "role"' },
    { status: 413, body: 'request too long', code: 'upstream_error', message: 'OpenAI returned 413: request too long' },
    { status: 500, body: 'oops', code: 'upstream_error', message: 'OpenAI is having trouble (500).', retryable: true },
    { status: 503, body: 'The context is overloaded', code: 'upstream_error', message: 'OpenAI is having trouble (503).', retryable: true },
    { status: 418, body: long, code: 'upstream_error', message: `OpenAI returned 418: ${longDetail.slice(0, 240)}…` },
    { status: 418, body: 'é'.repeat(240), code: 'upstream_error', message: `OpenAI returned 418: ${'é'.repeat(240)}` },
    { status: 409, body: ' \n ', code: 'upstream_error', message: 'OpenAI returned 409.' },
  ];

  it.each(cases)('$status "$body" → $code', async ({ status, body, code, message, retryable = false }) => {
    const server = await fake({ format: 'openai' });
    server.enqueue({ status, body });
    const error = await rejectionOf(chat({ provider: 'openai', apiKey: 'k', baseUrl: server.baseUrl }, hello));
    expect(error).toBeInstanceOf(LLMError);
    expect(error).toBeInstanceOf(Error);
    expect(error).toMatchObject({ name: 'LLMError', code, message, retryable, status, provider: 'openai' });
  });

  it.each([
    ['anthropic', 'anthropic', 401, 'Anthropic rejected your API key. Check that it is still valid and was copied in full.'],
    ['google', 'google', 404, 'Google Gemini does not have the model "gemini-2.5-flash". Pick a different one in Settings.'],
    ['ollama', 'ollama', 404, 'Ollama does not have the model "llama3.1". Pick a different one in Settings.'],
    ['xai', 'openai', 429, 'xAI (Grok) is rate limiting this key.'],
    ['ollama', 'ollama', 502, 'Ollama is having trouble (502).'],
  ] as const)('%s: messages carry the provider label', async (provider, format, status, message) => {
    const server = await fake({ format });
    server.enqueue({ status });
    const error = await rejectionOf(chat({ provider, apiKey: 'k', baseUrl: server.baseUrl }, hello));
    expect(error).toMatchObject({ message, status, provider });
  });

  it('a key echoed in an error body does not reach the message', async () => {
    const server = await fake({ format: 'openai' });
    server.enqueue({ status: 418, body: 'Key sk-echoed-123 is not a teapot' });
    const error = await rejectionOf(chat({ provider: 'openai', apiKey: 'sk-echoed-123', baseUrl: server.baseUrl }, hello));
    expect((error as LLMError).message).toBe('OpenAI returned 418: Key [redacted] is not a teapot');
  });
});

describe('failures before the answer', () => {
  it.each([
    ['openai', 'No OpenAI API key saved. Add one in Settings → Agent.'],
    ['anthropic', 'No Anthropic API key saved. Add one in Settings → Agent.'],
    ['google', 'No Google Gemini API key saved. Add one in Settings → Agent.'],
    ['xai', 'No xAI (Grok) API key saved. Add one in Settings → Agent.'],
  ] as const)('%s with a blank key: missing_key and no request', async (provider, message) => {
    const server = await fake({ format: provider === 'xai' ? 'openai' : provider });
    const error = await rejectionOf(chat({ provider, apiKey: ' \t', baseUrl: server.baseUrl }, hello));
    expect(error).toMatchObject({ code: 'missing_key', message, provider, retryable: false, status: undefined });
    expect(server.requests).toHaveLength(0);
  });

  it('Ollama needs no key', async () => {
    const server = await fake({ format: 'ollama' });
    server.enqueue('local answer');
    await expect(chat({ provider: 'ollama', baseUrl: server.baseUrl }, hello)).resolves.toBe('local answer');
  });

  it.each([
    ['openai', 'Could not reach OpenAI. Check your internet connection.'],
    ['perplexity', 'Could not reach Perplexity. Check your internet connection.'],
    ['ollama', 'Could not reach Ollama. Make sure it is running: `ollama serve`.'],
  ] as const)('%s on a closed port: provider_unreachable, retryable', async (provider, message) => {
    const baseUrl = await unreachableBaseUrl();
    const error = await rejectionOf(chat({ provider, apiKey: 'k', baseUrl }, hello));
    expect(error).toMatchObject({ code: 'provider_unreachable', message, retryable: true, status: undefined });
  });

  it('an unknown provider is upstream_error', async () => {
    const config = { provider: 'acme', apiKey: 'k' } as unknown as LLMConfig;
    const error = await rejectionOf(chat(config, hello));
    expect(error).toMatchObject({ code: 'upstream_error', message: 'Unknown model provider: acme.' });
  });
});

describe('cancellation', () => {
  const cancelled = { name: 'LLMError', code: 'cancelled', message: 'Request cancelled.', retryable: false };

  it('an aborted signal cancels before anything is sent', async () => {
    const server = await fake({ format: 'openai' });
    const controller = new AbortController();
    controller.abort();
    const error = await rejectionOf(chat({ provider: 'openai', apiKey: 'k', baseUrl: server.baseUrl }, hello, controller.signal));
    expect(error).toMatchObject(cancelled);
    expect(server.requests).toHaveLength(0);
  });

  it('an abort while waiting for the answer cancels the request', async () => {
    const server = await fake({ format: 'anthropic' });
    server.enqueue({ stall: true });
    const controller = new AbortController();
    const pending = rejectionOf(chat({ provider: 'anthropic', apiKey: 'k', baseUrl: server.baseUrl }, hello, controller.signal));
    await waitFor(() => server.requests.length === 1);
    controller.abort();
    expect(await pending).toMatchObject(cancelled);
  });

  it.each(['openai', 'anthropic', 'google', 'ollama'] as const)(
    '%s: an abort during a pending read cancels the running stream',
    async (format) => {
      const server = await fake({ format });
      // The first frames, then the connection stays open with nothing more to read.
      server.enqueue({ pieces: ['one', 'two', 'three'], stallAfterFrames: format === 'ollama' ? 1 : 4 });
      const controller = new AbortController();
      const seen: StreamPart[] = [];
      const run = (async () => {
        for await (const chunk of streamChat({ provider: format, apiKey: 'k', baseUrl: server.baseUrl }, hello, controller.signal)) {
          seen.push(chunk);
          setTimeout(() => controller.abort(), 20);
        }
      })();
      expect(await rejectionOf(run)).toMatchObject(cancelled);
      expect(seen[0]).toEqual({ type: 'text-delta', text: 'one' });
      expect(seen.some((c) => c.type === 'finish')).toBe(false);
    },
  );

  it('an abort between chunks fails the next one, even when it was already read', async () => {
    const server = await fake({ format: 'openai' });
    server.enqueue({ chunks: [['a', 'b', 'c'].map((t) => `data: {"choices":[{"delta":{"content":"${t}"}}]}\n\n`).join('')] });
    const controller = new AbortController();
    const seen: StreamPart[] = [];
    const run = (async () => {
      for await (const chunk of streamChat({ provider: 'openai', apiKey: 'k', baseUrl: server.baseUrl }, hello, controller.signal)) {
        seen.push(chunk);
        controller.abort();
      }
    })();
    expect(await rejectionOf(run)).toMatchObject(cancelled);
    expect(seen).toEqual([{ type: 'text-delta', text: 'a' }]);
  });
});
