// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import { EMBEDDING_INPUT_MAX_CHARS, embedTexts } from './embeddings';
import type { LLMConfig } from './types';
import { installFakeBridge } from '@/test/fakeBridge';
import { rememberTurn } from '@/memory/conversationMemory';
import { startFakeProvider, unreachableBaseUrl, type FakeProvider, type FakeProviderOptions, type FakeRequest } from '@/test/fakes/fakeProviders';

let servers: FakeProvider[] = [];
async function fake(options: FakeProviderOptions): Promise<FakeProvider> {
  const server = await startFakeProvider(options);
  servers.push(server);
  return server;
}

afterEach(async () => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  await Promise.all(servers.map((s) => s.close()));
  servers = [];
});

const texts = (n: number) => Array.from({ length: n }, (_, i) => `text ${i}`);
const byIndex = (text: string) => [Number(text.split(' ')[1]), 0.5];

function silenceWarnings() {
  return vi.spyOn(logger, 'warn').mockImplementation(() => {});
}

describe('embedTexts with an OpenAI-format provider', () => {
  it('sends batches of 64 in order and answers one 32-bit vector per text', async () => {
    const server = await fake({ format: 'openai', apiKey: 'sk-embed', embed: byIndex });
    const config: LLMConfig = { provider: 'openai', apiKey: ' sk-embed ', baseUrl: server.baseUrl };
    const vectors = await embedTexts(config, texts(130));

    const inputs = server.requests.map((r) => (r.json as { input: string[] }).input);
    expect(inputs.map((i) => i.length)).toEqual([64, 64, 2]);
    expect(inputs.flat()).toEqual(texts(130));
    for (const request of server.requests) {
      expect(request).toMatchObject({ method: 'POST', path: '/v1/embeddings' });
      expect(request.headers['content-type']).toBe('application/json');
      expect(request.headers.authorization).toBe('Bearer sk-embed');
      expect(Object.keys(request.json as object)).toEqual(['input', 'model']);
      expect((request.json as { model: string }).model).toBe('text-embedding-3-small');
    }
    expect(vectors).toHaveLength(130);
    expect(vectors!.every((v) => v instanceof Float32Array)).toBe(true);
    expect(vectors!.map((v) => v[0])).toEqual(texts(130).map((_, i) => i));
  });

  it('uses the given model, trimmed', async () => {
    const server = await fake({ format: 'openai' });
    await embedTexts({ provider: 'mistral', apiKey: 'k', baseUrl: server.baseUrl }, ['a'], { model: ' mistral-embed ' });
    expect((server.requests[0].json as { model: string }).model).toBe('mistral-embed');
  });

  it('answers an empty list for no texts, without a request', async () => {
    const fetchSpy = vi.fn();
    vi.stubGlobal('fetch', fetchSpy);
    await expect(embedTexts({ provider: 'openai', apiKey: 'k' }, [])).resolves.toEqual([]);
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it.each<[string, LLMConfig]>([
    ['Anthropic', { provider: 'anthropic', apiKey: 'k' }],
    ['Gemini', { provider: 'google', apiKey: 'k' }],
    ['a blank key', { provider: 'openai', apiKey: '  ' }],
  ])('answers null without a request for %s', async (_name, config) => {
    const fetchSpy = vi.fn();
    vi.stubGlobal('fetch', fetchSpy);
    await expect(embedTexts(config, ['a', 'b'])).resolves.toBeNull();
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  const data = (items: unknown[]) => ({ status: 200, body: { object: 'list', data: items } });
  it.each<[string, number, (req: FakeRequest) => FakeReply | undefined, string | null]>([
    ['a failed second batch', 66, (r) => (batchStart(r) === 'text 64' ? { status: 500 } : undefined), null],
    ['fewer vectors than texts', 2, () => data([{ embedding: [1] }]), null],
    ['data that is not a list', 2, () => ({ status: 200, body: { data: { embedding: [1] } } }), null],
    ['an item without an embedding list', 2, () => data([{ embedding: [1] }, { embedding: 'x' }]), 'bad embedding shape'],
    ['a non-numeric value', 2, () => data([{ embedding: [1] }, { embedding: [1, null] }]), 'non-finite embedding'],
  ])('answers null for %s', async (_name, count, respond, warning) => {
    const warn = silenceWarnings();
    const server = await fake({ format: 'openai', respond });
    await expect(embedTexts({ provider: 'openai', apiKey: 'k', baseUrl: server.baseUrl }, texts(count))).resolves.toBeNull();
    expect(server.requests).toHaveLength(Math.ceil(count / 64));
    if (warning) {
      expect(warn).toHaveBeenCalledWith('Embedding request failed; falling back to keyword retrieval', {
        provider: 'openai',
        message: warning,
      });
    } else expect(warn).not.toHaveBeenCalled();
  });

  it('answers null with a warning when the host is unreachable', async () => {
    const warn = silenceWarnings();
    await expect(embedTexts({ provider: 'groq', apiKey: 'k', baseUrl: await unreachableBaseUrl() }, ['a'])).resolves.toBeNull();
    expect(warn).toHaveBeenCalledWith('Embedding request failed; falling back to keyword retrieval', {
      provider: 'groq',
      message: 'fetch failed',
    });
  });
});

type FakeReply = NonNullable<ReturnType<NonNullable<FakeProviderOptions['respond']>>>;

function batchStart(request: FakeRequest): string | undefined {
  return (request.json as { input?: string[] } | undefined)?.input?.[0];
}

describe('embedTexts with Ollama', () => {
  it('embeds each text in turn with the default local model', async () => {
    const server = await fake({ format: 'ollama', embed: byIndex });
    const vectors = await embedTexts({ provider: 'ollama', apiKey: 'unused', baseUrl: `${server.baseUrl}/` }, texts(3));
    expect(server.requests.map((r) => r.json)).toEqual(texts(3).map((prompt) => ({ model: 'nomic-embed-text', prompt })));
    expect(server.requests.every((r) => r.path === '/api/embeddings' && r.headers.authorization === undefined)).toBe(true);
    expect(vectors!.map((v) => Array.from(v))).toEqual([[0, 0.5], [1, 0.5], [2, 0.5]]);
  });

  it('uses the given model, trimmed', async () => {
    const server = await fake({ format: 'ollama' });
    await embedTexts({ provider: 'ollama', baseUrl: server.baseUrl }, ['a'], { model: ' mxbai-embed-large ' });
    expect(server.requests[0].json).toEqual({ model: 'mxbai-embed-large', prompt: 'a' });
  });

  it.each<[string, FakeReply]>([
    ['a failed status', { status: 404 }],
    ['an answer without an embedding', { status: 200, body: { embeddings: [[1]] } }],
    ['a non-numeric value', { status: 200, body: { embedding: [1, '2'] } }],
  ])('answers null for %s, stopping at that text', async (_name, reply) => {
    const server = await fake({ format: 'ollama', respond: (r) => (r.json as { prompt: string }).prompt === 'text 1' ? reply : undefined });
    await expect(embedTexts({ provider: 'ollama', baseUrl: server.baseUrl }, texts(3))).resolves.toBeNull();
    expect(server.requests).toHaveLength(2);
  });

  it('answers null with a warning when the local server is down', async () => {
    const warn = silenceWarnings();
    await expect(embedTexts({ provider: 'ollama', baseUrl: await unreachableBaseUrl() }, ['a'])).resolves.toBeNull();
    expect(warn).toHaveBeenCalledWith('Local embedding request failed; falling back to keyword retrieval', {
      message: 'fetch failed',
    });
  });
});

describe('embedding input limit', () => {
  // A 50,000-character paste, with a character outside the BMP straddling the limit.
  const paste = `${'a'.repeat(EMBEDDING_INPUT_MAX_CHARS - 1)}🚀${'b'.repeat(50_000 - EMBEDDING_INPUT_MAX_CHARS)}`;
  const cut = `${'a'.repeat(EMBEDDING_INPUT_MAX_CHARS - 1)}🚀`;

  it.each<[string, 'ollama' | 'openai']>([
    ['Ollama', 'ollama'],
    ['an OpenAI-format provider', 'openai'],
  ])('%s gets a long text cut to the limit on a code point; short texts go whole', async (_name, format) => {
    const server = await fake({ format });
    const vectors = await embedTexts({ provider: format, apiKey: 'k', baseUrl: server.baseUrl }, [paste, 'short']);
    expect(vectors).toHaveLength(2);
    // Ollama takes one text per request; the OpenAI format one batch.
    const inputs =
      format === 'ollama'
        ? server.requests.map((r) => (r.json as { prompt: string }).prompt)
        : (server.requests[0].json as { input: string[] }).input;
    expect(inputs).toEqual([cut, 'short']);
  });
});

describe('texts that carry keys', () => {
  it('leave for the embedding service without the key when the memory step indexes a turn', async () => {
    const server = await fake({ format: 'openai', apiKey: 'sk-embed', embed: () => [0.5, 0.5] });
    const config: LLMConfig = { provider: 'openai', apiKey: 'sk-embed', baseUrl: server.baseUrl };
    const bridge = installFakeBridge({ db_memory_insert: () => null });
    const dashes = '-'.repeat(5);
    const shown = `Here is the key:\n${dashes}BEGIN OPENSSH PRIVATE KEY${dashes}\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n${dashes}END OPENSSH PRIVATE KEY${dashes}`;

    await rememberTurn(config, { messageId: 'c-m1', conversationId: 'c', role: 'assistant', content: shown });

    expect((server.requests[0].json as { input: string[] }).input).toEqual(['Here is the key:\n[private key removed]']);
    // The local store keeps what the user saw.
    expect(bridge.calls[0].args).toMatchObject({ content: shown });
  });
});
