// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import { startFakeProvider, type FakeProvider } from '@/test/fakes/fakeProviders';
import { detectProvider } from './detect';
import type { ConfigResolver, LLMConfig } from './types';

const OLLAMA_LOCAL: LLMConfig = {
  provider: 'ollama',
  baseUrl: 'http://localhost:11434',
  model: 'llama3.1',
  label: 'Ollama (local)',
};

type Probe = 'up' | 'down' | 'hangs';

/** Stubs fetch as the local server would answer the probe; answers the probed addresses. */
function stubProbe(probe: Probe): string[] {
  const urls: string[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn((url: string, init: RequestInit = {}) => {
      urls.push(url);
      if (probe === 'up') return Promise.resolve(new Response('{"models":[]}'));
      if (probe === 'down') return Promise.reject(new TypeError('fetch failed'));
      return new Promise<Response>((_resolve, reject) => {
        init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      });
    }),
  );
  return urls;
}

function vault(answer: () => Promise<LLMConfig | null>): ConfigResolver & { resolveConfig: ReturnType<typeof vi.fn> } {
  return { resolveConfig: vi.fn(answer) };
}

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('detectProvider', () => {
  const saved: LLMConfig = {
    provider: 'anthropic',
    apiKey: 'sk-ant-x',
    baseUrl: 'https://api.anthropic.com',
    model: 'claude-sonnet-4-5',
    keyId: 'k1',
    label: 'Work',
  };

  it('answers the vault configuration without probing the local server', async () => {
    const urls = stubProbe('up');
    const keys = vault(async () => saved);
    await expect(detectProvider(keys)).resolves.toEqual(saved);
    expect(keys.resolveConfig).toHaveBeenCalledWith();
    expect(urls).toEqual([]);
  });

  it.each<[string, ConfigResolver | undefined, Probe, LLMConfig | null]>([
    ['no saved key, local server up', vault(async () => null), 'up', OLLAMA_LOCAL],
    ['no saved key, no local server', vault(async () => null), 'down', null],
    ['no vault, local server up', undefined, 'up', OLLAMA_LOCAL],
    ['no vault, no local server', undefined, 'down', null],
  ])('%s', async (_name, keys, probe, expected) => {
    const urls = stubProbe(probe);
    await expect(detectProvider(keys)).resolves.toEqual(expected);
    expect(urls).toEqual(['http://localhost:11434/api/tags']);
  });

  it('logs a vault failure and goes on to the local server', async () => {
    const error = vi.spyOn(logger, 'error').mockImplementation(() => {});
    stubProbe('up');
    await expect(detectProvider(vault(() => Promise.reject('Credential store is locked')))).resolves.toEqual(OLLAMA_LOCAL);
    expect(error).toHaveBeenCalledWith('Could not read the saved API keys', 'Credential store is locked');
  });

  it('answers null once the probe times out after 1.5 seconds', async () => {
    vi.useFakeTimers();
    stubProbe('hangs');
    let answer: LLMConfig | null | undefined;
    void detectProvider(vault(async () => null)).then((config) => (answer = config));
    await vi.advanceTimersByTimeAsync(1499);
    expect(answer).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(answer).toBeNull();
  });
});

describe('detectProvider against a local server that lacks the default model', () => {
  let server: FakeProvider | null = null;
  afterEach(async () => {
    await server?.close();
    server = null;
  });

  it.each<[string, string[], string]>([
    ['an installed chat model, built-in names first', ['nomic-embed-text:latest', 'phi3:mini', 'qwen2.5:7b'], 'qwen2.5:7b'],
    ['the first chat model when no built-in name is there', ['all-minilm:l6-v2', 'nomic-embed-text:latest', 'phi3:mini'], 'phi3:mini'],
    ['the default when it is installed as ":latest"', ['llama3.1:latest', 'phi3:mini'], 'llama3.1'],
    ['the default when only embedding models are there', ['nomic-embed-text:latest'], 'llama3.1'],
    ['the default when nothing is listed', [], 'llama3.1'],
  ])('no saved key: %s', async (_name, models, model) => {
    server = await startFakeProvider({ format: 'ollama', models });
    await expect(detectProvider(vault(async () => null), server.baseUrl)).resolves.toEqual({
      provider: 'ollama',
      baseUrl: server.baseUrl,
      model,
      label: 'Ollama (local)',
    });
  });

  it.each<[string, string, string]>([
    ['a saved entry with the default model chats with an installed one', 'llama3.1', 'phi3:mini'],
    ['a model the user picked stays, installed or not', 'mistral', 'mistral'],
  ])('%s', async (_name, savedModel, model) => {
    server = await startFakeProvider({ format: 'ollama', models: ['phi3:mini'] });
    const saved: LLMConfig = { provider: 'ollama', baseUrl: server.baseUrl, model: savedModel, keyId: 'k9', label: 'Ollama (local)' };
    await expect(detectProvider(vault(async () => saved))).resolves.toEqual({ ...saved, model });
  });
});
