// @vitest-environment node
// streamChat and chat against local fake providers over real sockets.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { chat, streamChat } from './client';
import { LLMError } from './errors';
import type { ProviderId } from './providers';
import type { StreamPart } from './stream';
import type { ChatMessage, LLMConfig } from './types';
import { pacer, startFakeProvider, unreachableBaseUrl, type FakeFormat } from '@/test/fakes/fakeProviders';
import { streamFrames } from '@/test/fakes/wireFrames';
import { collect, rejectionOf } from '@/test/streams';
import { closedAfterEach } from '@/test/fakes/closedAfterEach';

const fake = closedAfterEach(startFakeProvider);

const hello: ChatMessage[] = [{ role: 'user', content: 'Hello' }];

afterEach(() => {
  vi.useRealTimers();
});

// A format's frames grouped so each write carries one piece: the frames before
// the first piece go with it, those after the last with that one.
function onePiecePerWrite(frames: string[], pieces: string[]): string[] {
  const writes = pieces.map(() => '');
  let at = 0;
  for (const frame of frames) {
    const piece = pieces.findIndex((p) => frame.includes(p));
    if (piece >= 0) at = piece;
    writes[at] += frame;
  }
  return writes;
}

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

describe('a provider that goes quiet', () => {
  const limits = { firstByteMs: 300, stallMs: 300 };
  const label = { openai: 'OpenAI', anthropic: 'Anthropic', google: 'Google Gemini', ollama: 'Ollama' } as const;
  const checkLocal = {
    openai: 'Check that the model server on this computer is running, then try again.',
    anthropic: 'Check that the model server on this computer is running, then try again.',
    google: 'Check that the model server on this computer is running, then try again.',
    ollama: 'Check that it is running (`ollama serve`) and try again; a large model can take a while to load.',
  } as const;

  // Every fake listens on this computer, so the sentences are those of a local server.
  it.each([
    ...(['openai', 'anthropic', 'google', 'ollama'] as const).map((format) => ({ format, how: 'never answers', reply: { stall: true } as const })),
    ...(['openai', 'ollama'] as const).map((format) => ({ format, how: 'sends its headers, then nothing', reply: { text: 'x', stallAfterFrames: 0 } })),
  ])('$format $how: given up after the first-byte limit, naming the provider', async ({ format, reply }) => {
    const server = await fake({ format });
    server.enqueue(reply);
    const started = Date.now();
    const error = await rejectionOf(chat({ provider: format, apiKey: 'k', baseUrl: server.baseUrl }, hello, undefined, { limits }));
    expect(Date.now() - started).toBeGreaterThanOrEqual(limits.firstByteMs - 20);
    expect(error).toMatchObject({
      name: 'LLMError',
      code: 'provider_unreachable',
      retryable: true,
      message: `${label[format]} has not started answering after 1 second. ${checkLocal[format]}`,
    });
  });

  it.each(['openai', 'anthropic', 'google', 'ollama'] as const)(
    '%s: a reply that stops mid-way is ended after the stall limit, its start kept',
    async (format) => {
      // The clock moves only once the last piece is in, however slowly the machine got there.
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      const server = await fake({ format });
      // The frames before the first piece, then two of the three pieces.
      const lead = { openai: 1, anthropic: 3, google: 0, ollama: 0 }[format];
      server.enqueue({ pieces: ['Half ', 'an answer', ' never sent'], stallAfterFrames: lead + 2 });
      const seen: string[] = [];
      const error = await rejectionOf(
        (async () => {
          for await (const part of streamChat({ provider: format, apiKey: 'k', baseUrl: server.baseUrl }, hello, undefined, { limits })) {
            if (part.type === 'text-delta') seen.push(part.text);
            if (seen.length === 2) vi.advanceTimersByTime(limits.stallMs);
          }
        })(),
      );
      expect(seen.join('')).toBe('Half an answer');
      expect(error).toMatchObject({
        code: 'provider_unreachable',
        message: `${label[format]} stopped sending its reply for 1 second, so the reply was ended there. Check that the model server on this computer is still running, then try again.`,
      });
    },
  );

  it('a slow answer that keeps coming is never cut: the stall limit counts from the last piece', async () => {
    // The clock is the test's: every pause is just under the stall limit, ten of them far past it.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const server = await fake({ format: 'openai' });
    const pieces = Array.from({ length: 10 }, (_, i) => `piece ${i}; `);
    const pace = pacer();
    server.enqueue({ chunks: onePiecePerWrite(streamFrames('openai', { model: 'm', pieces }), pieces), gate: pace.gate });
    const seen: string[] = [];
    pace.allow();
    for await (const part of streamChat({ provider: 'openai', apiKey: 'k', baseUrl: server.baseUrl }, hello, undefined, { limits })) {
      if (part.type !== 'text-delta') continue;
      seen.push(part.text);
      vi.advanceTimersByTime(limits.stallMs - 1);
      pace.allow();
    }
    expect(seen).toEqual(pieces);
  });

  it('Stop while waiting is a cancel, not a silent provider', async () => {
    const server = await fake({ format: 'openai' });
    server.enqueue({ stall: true });
    const controller = new AbortController();
    setTimeout(() => controller.abort(), 50);
    const error = await rejectionOf(
      chat({ provider: 'openai', apiKey: 'k', baseUrl: server.baseUrl }, hello, controller.signal, { limits }),
    );
    expect(error).toMatchObject({ code: 'cancelled' });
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

describe("providers' own error bodies, in the user's words", () => {
  const json = (value: unknown) => JSON.stringify(value);
  const geminiKey = json({
    error: {
      code: 400,
      message: 'API key not valid. Please pass a valid API key.',
      status: 'INVALID_ARGUMENT',
      details: [
        { '@type': 'type.googleapis.com/google.rpc.ErrorInfo', reason: 'API_KEY_INVALID', domain: 'googleapis.com', metadata: { service: 'generativelanguage.googleapis.com' } },
        { '@type': 'type.googleapis.com/google.rpc.LocalizedMessage', locale: 'en-US', message: 'API key not valid. Please pass a valid API key.' },
      ],
    },
  });
  const geminiPerMinute = json([
    {
      error: {
        code: 429,
        message: 'You exceeded your current quota, please check your plan and billing details. For more information on this error, head to: https://ai.google.dev/gemini-api/docs/rate-limits.',
        status: 'RESOURCE_EXHAUSTED',
        details: [
          { '@type': 'type.googleapis.com/google.rpc.QuotaFailure', violations: [{ quotaId: 'GenerateRequestsPerMinutePerProjectPerModel-FreeTier' }] },
          { '@type': 'type.googleapis.com/google.rpc.RetryInfo', retryDelay: '37s' },
        ],
      },
    },
  ]);
  const cases: Array<{ name: string; provider: ProviderId; format: FakeFormat; status: number; body: string; headers?: Record<string, string>; code: string; message: string }> = [
    { name: 'Gemini refusing a wrong key with 400', provider: 'google', format: 'google', status: 400, body: geminiKey, code: 'invalid_key', message: 'Google Gemini rejected your API key. Check that it is still valid and was copied in full.' },
    { name: 'xAI refusing a wrong key with 400', provider: 'xai', format: 'openai', status: 400, body: json({ code: 'Client specified an invalid argument', error: 'Incorrect API key provided: xa***AA. You can obtain an API key from https://console.x.ai.' }), code: 'invalid_key', message: 'xAI (Grok) rejected your API key. Check that it is still valid and was copied in full.' },
    { name: 'a 429 with Retry-After: 20', provider: 'google', format: 'google', status: 429, body: json({ error: { code: 429, message: 'Resource has been exhausted (e.g. check quota).', status: 'RESOURCE_EXHAUSTED' } }), headers: { 'Retry-After': '20' }, code: 'rate_limited', message: 'Google Gemini is rate limiting this key. Try again in 20 seconds.' },
    { name: "Gemini's per-minute limit with its retry delay", provider: 'google', format: 'google', status: 429, body: geminiPerMinute, code: 'rate_limited', message: 'Google Gemini is rate limiting this key. Try again in 37 seconds.' },
    { name: "Anthropic's rate limit with Retry-After", provider: 'anthropic', format: 'anthropic', status: 429, body: json({ type: 'error', error: { type: 'rate_limit_error', message: 'This request would exceed the rate limit for your organization of 50 requests per minute.' } }), headers: { 'retry-after': '7' }, code: 'rate_limited', message: 'Anthropic is rate limiting this key. Try again in 7 seconds.' },
    { name: "Groq's rate limit, whose advert links a billing page", provider: 'groq', format: 'openai', status: 429, body: json({ error: { message: 'Rate limit reached for model `llama-3.3-70b-versatile` in organization `org_01` service tier `on_demand` on tokens per minute (TPM): Limit 6000, Used 5914, Requested 1200. Please try again in 11.14s. Need more tokens? Upgrade to Dev Tier today at https://console.groq.com/settings/billing', type: 'tokens', code: 'rate_limit_exceeded' } }), code: 'rate_limited', message: 'Groq is rate limiting this key. Try again in 11 seconds.' },
    { name: "OpenAI's rate limit in milliseconds", provider: 'openai', format: 'openai', status: 429, body: json({ error: { message: 'Rate limit reached for gpt-4o in organization org-x on requests per min (RPM): Limit 3, Used 3, Requested 1. Please try again in 450ms.', type: 'requests', code: 'rate_limit_exceeded' } }), code: 'rate_limited', message: 'OpenAI is rate limiting this key. Try again in 1 second.' },
    { name: "OpenAI's exhausted quota", provider: 'openai', format: 'openai', status: 429, body: json({ error: { message: 'You exceeded your current quota, please check your plan and billing details.', type: 'insufficient_quota', code: 'insufficient_quota' } }), code: 'quota_exceeded', message: 'Your OpenAI account is out of quota or credit.' },
    { name: "Anthropic's empty credit balance", provider: 'anthropic', format: 'anthropic', status: 400, body: json({ type: 'error', error: { type: 'invalid_request_error', message: 'Your credit balance is too low to access the Anthropic API. Please go to Plans & Billing to upgrade or purchase credits.' } }), code: 'quota_exceeded', message: 'Your Anthropic account is out of quota or credit.' },
    { name: "DeepSeek's empty balance", provider: 'deepseek', format: 'openai', status: 402, body: json({ error: { message: 'Insufficient Balance', type: 'unknown_error', param: null, code: 'invalid_request_error' } }), code: 'quota_exceeded', message: 'Your DeepSeek account is out of quota or credit.' },
    { name: "Ollama's refusal, as its sentence", provider: 'ollama', format: 'ollama', status: 400, body: json({ error: 'invalid model name' }), code: 'upstream_error', message: 'Ollama returned 400: invalid model name' },
    { name: "OpenAI's bad request, as its sentence", provider: 'openai', format: 'openai', status: 400, body: json({ error: { message: "Invalid value: 'robot'. Supported values are: 'system', 'assistant', 'user'.", type: 'invalid_request_error', param: 'messages[0].role', code: 'invalid_value' } }), code: 'upstream_error', message: "OpenAI returned 400: Invalid value: 'robot'. Supported values are: 'system', 'assistant', 'user'." },
    { name: "Mistral's bare message", provider: 'mistral', format: 'openai', status: 422, body: json({ object: 'error', message: 'Prompt contains 40000 tokens, too large for model', type: 'invalid_request_message_error', param: null, code: null }), code: 'upstream_error', message: 'Mistral returned 422: Prompt contains 40000 tokens, too large for model' },
    { name: "a gateway's HTML page, by its title", provider: 'perplexity', format: 'openai', status: 400, body: '<html>\r\n<head><title>400 Bad Request</title></head>\r\n<body>\r\n<center><h1>400 Bad Request</h1></center>\r\n<hr><center>openresty</center>\r\n</body>\r\n</html>', code: 'upstream_error', message: 'Perplexity returned 400: 400 Bad Request' },
    { name: "Perplexity's HTML refusal of a wrong key", provider: 'perplexity', format: 'openai', status: 401, body: '<html><head><title>401 Authorization Required</title></head><body></body></html>', code: 'invalid_key', message: 'Perplexity rejected your API key. Check that it is still valid and was copied in full.' },
    { name: 'an overloaded Anthropic asking for a pause', provider: 'anthropic', format: 'anthropic', status: 529, body: json({ type: 'error', error: { type: 'overloaded_error', message: 'Overloaded' } }), headers: { 'retry-after': '30' }, code: 'upstream_error', message: 'Anthropic is having trouble (529). Try again in 30 seconds.' },
  ];

  it.each(cases)('$name', async ({ provider, format, status, body, headers, code, message }) => {
    const server = await fake({ format });
    server.enqueue({ status, body, headers });
    const error = await rejectionOf(chat({ provider, apiKey: 'k-0123456789', baseUrl: server.baseUrl }, hello));
    expect(error).toMatchObject({ name: 'LLMError', provider, status, code, message });
    // No JSON or markup reaches the user.
    expect((error as LLMError).message).not.toMatch(/[{}<>]/);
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
