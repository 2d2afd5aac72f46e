// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import { fetchModels, isOllamaRunning } from './models';
import { PROVIDERS, type ProviderId } from './providers';
import { startFakeProvider, unreachableBaseUrl } from '@/test/fakes/fakeProviders';
import { rejectionOf } from '@/test/streams';
import { closedAfterEach } from '@/test/fakes/closedAfterEach';

const fake = closedAfterEach(startFakeProvider);

afterEach(async () => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('fetchModels', () => {
  it.each(['anthropic', 'google', 'perplexity'] as const)('%s has no listing: the built-in list, no request', async (provider) => {
    const fetchSpy = vi.fn();
    vi.stubGlobal('fetch', fetchSpy);
    const models = await fetchModels({ provider, apiKey: 'k' });
    expect(models).toEqual(PROVIDERS[provider].models);
    expect(fetchSpy).not.toHaveBeenCalled();
    // A copy: the caller may change it without touching the table.
    models.push('mine');
    expect(PROVIDERS[provider].models).not.toContain('mine');
  });

  it('lists an OpenAI-format provider with its bearer key, ids sorted, blank ids dropped', async () => {
    const server = await fake({ format: 'openai', apiKey: 'gsk_list', models: ['zeta', '', 'Alpha', 'beta-2', 'beta-10'] });
    const models = await fetchModels({ provider: 'groq', apiKey: ' gsk_list ', baseUrl: `${server.baseUrl}/` });
    expect(models).toEqual(['Alpha', 'beta-10', 'beta-2', 'zeta']);
    expect(server.requests).toHaveLength(1);
    expect(server.requests[0]).toMatchObject({ method: 'GET', path: '/v1/models' });
    expect(server.requests[0].headers.authorization).toBe('Bearer gsk_list');
  });

  it('lists Ollama by name from /api/tags without a key', async () => {
    const server = await fake({ format: 'ollama', models: ['qwen2.5:7b', 'llama3.1:latest'] });
    await expect(fetchModels({ provider: 'ollama', apiKey: 'ignored', baseUrl: server.baseUrl })).resolves.toEqual([
      'llama3.1:latest',
      'qwen2.5:7b',
    ]);
    expect(server.requests[0].path).toBe('/api/tags');
    expect(server.requests[0].headers.authorization).toBeUndefined();
  });

  it('falls back to the built-in list on an empty listing or a failed status, without a warning', async () => {
    const warn = vi.spyOn(logger, 'warn').mockImplementation(() => {});
    const empty = await fake({ format: 'openai', models: [] });
    const failing = await fake({ format: 'openai', respond: () => ({ status: 500 }) });
    await expect(fetchModels({ provider: 'mistral', apiKey: 'k', baseUrl: empty.baseUrl })).resolves.toEqual(
      PROVIDERS.mistral.models,
    );
    await expect(fetchModels({ provider: 'mistral', apiKey: 'k', baseUrl: failing.baseUrl })).resolves.toEqual(
      PROVIDERS.mistral.models,
    );
    expect(warn).not.toHaveBeenCalled();
  });

  it.each([
    ['an unreachable host', async () => unreachableBaseUrl()],
    [
      'a body that is not JSON',
      async () => (await fake({ format: 'openai', respond: () => ({ status: 200, body: '<html>' }) })).baseUrl,
    ],
  ])('falls back with a warning on %s', async (_name, address) => {
    const warn = vi.spyOn(logger, 'warn').mockImplementation(() => {});
    const models = await fetchModels({ provider: 'deepseek', apiKey: 'k', baseUrl: await address() });
    expect(models).toEqual(PROVIDERS.deepseek.models);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe('Could not list models; using the built-in list');
    expect(warn.mock.calls[0][1]).toMatchObject({ provider: 'deepseek' });
  });

  it.each(['openai', 'openrouter', 'xai'] as ProviderId[])('%s without a key throws missing_key', async (provider) => {
    const fetchSpy = vi.fn();
    vi.stubGlobal('fetch', fetchSpy);
    const error = await rejectionOf(fetchModels({ provider, apiKey: '' }));
    expect(error).toMatchObject({ name: 'LLMError', code: 'missing_key', provider });
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it('uses the table address when none is given', async () => {
    const fetchSpy = vi.fn(async () => new Response(JSON.stringify({ data: [{ id: 'm' }] })));
    vi.stubGlobal('fetch', fetchSpy);
    await expect(fetchModels({ provider: 'openrouter', apiKey: 'k' })).resolves.toEqual(['m']);
    expect(fetchSpy).toHaveBeenCalledWith('https://openrouter.ai/api/v1/models', expect.anything());
  });
});

describe('isOllamaRunning', () => {
  it('answers true when the tags listing answers', async () => {
    const server = await fake({ format: 'ollama' });
    await expect(isOllamaRunning(`${server.baseUrl}//`)).resolves.toBe(true);
    expect(server.requests.map((r) => `${r.method} ${r.path}`)).toEqual(['GET /api/tags']);
  });

  it('answers false for a failed status and for a closed port', async () => {
    const server = await fake({ format: 'ollama', respond: () => ({ status: 500 }) });
    await expect(isOllamaRunning(server.baseUrl)).resolves.toBe(false);
    await expect(isOllamaRunning(await unreachableBaseUrl())).resolves.toBe(false);
  });

  it('probes the default address and gives up after 1.5 seconds', async () => {
    vi.useFakeTimers();
    const urls: string[] = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(
        (url: string, init: RequestInit) =>
          new Promise<Response>((_resolve, reject) => {
            urls.push(url);
            init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
          }),
      ),
    );
    let answer: boolean | undefined;
    void isOllamaRunning().then((running) => (answer = running));
    await vi.advanceTimersByTimeAsync(1499);
    expect(answer).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(answer).toBe(false);
    expect(urls).toEqual(['http://localhost:11434/api/tags']);
  });
});
