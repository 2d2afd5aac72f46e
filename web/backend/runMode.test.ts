import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import type { LLMConfig } from '@/llm';
import { installCredentialHost, NOT_SAVED, storedCredential } from '@/vault/__fixtures__/credentialHost';
import { LEGACY_CONFIG_STORAGE_KEY } from '@/vault/keyVault';
import { BACKEND_PROBE_TIMEOUT_MS, createRunModeStore, currentPlane, RUN_MODE_STORAGE_KEY } from './runMode';

const BACKEND = 'http://127.0.0.1:9';
const OLLAMA_TAGS = 'http://localhost:11434/api/tags';

type Answer = 'up' | 'down' | 'hangs' | 'error' | { failAfterMs: number };

/** Stubs fetch: the backend's two health paths and the local Ollama probe; answers the requested URLs. */
function stubNetwork(answers: { health?: Answer; apiHealth?: Answer; ollama?: Answer }): string[] {
  const urls: string[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn((url: string, init: RequestInit = {}) => {
      urls.push(url);
      const answer =
        url === `${BACKEND}/health` ? answers.health : url === `${BACKEND}/api/health` ? answers.apiHealth : answers.ollama;
      if (answer === 'up') return Promise.resolve(new Response('{"status":"ok"}'));
      if (answer === 'error') return Promise.resolve(new Response('nope', { status: 503 }));
      if (answer === 'hangs' || typeof answer === 'object') {
        return new Promise<Response>((_resolve, reject) => {
          init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
          if (typeof answer === 'object') setTimeout(() => reject(new TypeError('fetch failed')), answer.failAfterMs);
        });
      }
      return Promise.reject(new TypeError('fetch failed'));
    }),
  );
  return urls;
}

const backendRequests = (urls: string[]) => urls.filter((u) => u.startsWith(BACKEND)).map((u) => u.slice(BACKEND.length));

const newStore = () => createRunModeStore({ backendUrl: () => BACKEND });

let logs: { info: ReturnType<typeof vi.spyOn>; error: ReturnType<typeof vi.spyOn> };

beforeEach(() => {
  localStorage.clear();
  logs = {
    info: vi.spyOn(logger, 'info').mockImplementation(() => {}),
    error: vi.spyOn(logger, 'error').mockImplementation(() => {}),
  };
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const savedGroq = () => storedCredential({ id: 'groq-1', provider: 'groq', label: 'Groq ····WXYZ' });

describe('runModeStore.detect', () => {
  it('starts undetected', () => {
    expect(newStore().getState()).toMatchObject({ mode: null, detecting: true, llmConfig: null, llmAvailable: false, keys: [], error: null });
  });

  it.each<[string, string | null, boolean, { health: Answer; apiHealth: Answer; ollama: Answer }, string, string[]]>([
    ['auto with a saved key is local even when the backend answers', null, true, { health: 'up', apiHealth: 'up', ollama: 'down' }, 'local', ['/health']],
    ['auto without a model follows a healthy backend', null, false, { health: 'up', apiHealth: 'up', ollama: 'down' }, 'backend', ['/health']],
    ['auto tries /api/health after a failing /health', 'auto', false, { health: 'error', apiHealth: 'up', ollama: 'down' }, 'backend', ['/health', '/api/health']],
    ['auto tries /api/health after an unreachable /health', 'auto', false, { health: 'down', apiHealth: 'up', ollama: 'down' }, 'backend', ['/health', '/api/health']],
    ['auto with no model and no backend is local', null, false, { health: 'down', apiHealth: 'error', ollama: 'down' }, 'local', ['/health', '/api/health']],
    ['auto with a local model server is local', null, false, { health: 'up', apiHealth: 'up', ollama: 'up' }, 'local', ['/health']],
    ['backend whatever keys exist, without a probe', 'backend', true, { health: 'down', apiHealth: 'down', ollama: 'down' }, 'backend', []],
    ['local without a probe', 'local', false, { health: 'up', apiHealth: 'up', ollama: 'down' }, 'local', []],
    ['an unknown preference counts as auto', 'remote', false, { health: 'up', apiHealth: 'up', ollama: 'down' }, 'backend', ['/health']],
  ])('%s', async (_name, preference, withKey, answers, mode, probed) => {
    if (preference !== null) localStorage.setItem(RUN_MODE_STORAGE_KEY, preference);
    installCredentialHost({ credentials: withKey ? [savedGroq()] : [] });
    const urls = stubNetwork(answers);
    const store = newStore();
    await store.getState().detect();
    const state = store.getState();
    expect(state.mode).toBe(mode);
    expect(state.detecting).toBe(false);
    expect(state.error).toBeNull();
    expect(state.keys.map((k) => k.id)).toEqual(withKey ? ['groq-1'] : []);
    expect(state.llmAvailable).toBe(state.llmConfig !== null);
    expect(backendRequests(urls)).toEqual(probed);
  });

  it('holds the resolved configuration and keys', async () => {
    installCredentialHost({ credentials: [savedGroq()], activeId: 'groq-1' });
    stubNetwork({ health: 'down', apiHealth: 'down', ollama: 'down' });
    const store = newStore();
    await store.getState().detect();
    expect(store.getState().llmConfig).toEqual({
      provider: 'groq',
      apiKey: 'secret-of-groq-1',
      baseUrl: 'https://api.groq.com/openai/v1',
      model: 'groq-compound-mini',
      keyId: 'groq-1',
      label: 'Groq ····WXYZ',
    });
    expect(store.getState().llmAvailable).toBe(true);
  });

  it('imports the older key entry before listing the keys', async () => {
    const host = installCredentialHost();
    localStorage.setItem(LEGACY_CONFIG_STORAGE_KEY, JSON.stringify({ provider: 'xai', apiKey: 'xai-abcdefghijklmnop' }));
    stubNetwork({ health: 'down', apiHealth: 'down', ollama: 'down' });
    const store = newStore();
    await store.getState().detect();
    const cmds = host.bridge.calls.map((c) => c.cmd);
    expect(cmds.indexOf('credentials_save')).toBeLessThan(cmds.lastIndexOf('credentials_list'));
    expect(store.getState().keys.map((k) => k.label)).toEqual(['xAI (Grok) (imported)']);
    expect(store.getState().mode).toBe('local');
  });

  describe('with a backend that does not answer in time', () => {
    beforeEach(() => {
      vi.useFakeTimers();
      installCredentialHost();
    });

    it.each<[string, Answer, string[]]>([
      ['a hanging /health', 'hangs', ['/health']],
      ['a slow failing /health and a hanging /api/health', { failAfterMs: 2000 }, ['/health', '/api/health']],
    ])('gives up after 3 seconds in all: %s', async (_name, health, probed) => {
      const urls = stubNetwork({ health, apiHealth: 'hangs', ollama: 'down' });
      const store = newStore();
      const done = store.getState().detect();
      await vi.advanceTimersByTimeAsync(BACKEND_PROBE_TIMEOUT_MS - 1);
      expect(store.getState().detecting).toBe(true);
      await vi.advanceTimersByTimeAsync(1);
      await done;
      expect(store.getState()).toMatchObject({ mode: 'local', detecting: false, error: null });
      expect(backendRequests(urls)).toEqual(probed);
    });
  });

  it("falls back to local with the host's sentence when the keys cannot be read", async () => {
    installCredentialHost().bridge.handlers.credentials_list = () => {
      throw 'Could not access the key store: Permission denied';
    };
    stubNetwork({ health: 'up', apiHealth: 'up', ollama: 'down' });
    const store = newStore();
    await store.getState().detect();
    expect(store.getState()).toMatchObject({
      mode: 'local',
      detecting: false,
      error: 'Could not access the key store: Permission denied',
    });
    expect(logs.error).toHaveBeenCalledWith('Run mode detection failed', 'Could not access the key store: Permission denied');
  });

  it('uses the fallback text for a failure without a message', async () => {
    installCredentialHost();
    stubNetwork({ health: 'down', apiHealth: 'down' });
    const store = createRunModeStore({ backendUrl: () => BACKEND, detectConfig: () => Promise.reject(undefined) });
    await store.getState().detect();
    expect(store.getState()).toMatchObject({ mode: 'local', error: 'Could not detect the run mode' });
  });

  it("keeps the user's choice made while detection runs", async () => {
    installCredentialHost();
    stubNetwork({ health: 'up', apiHealth: 'up', ollama: 'down' });
    const store = newStore();
    const done = store.getState().detect();
    store.getState().setMode('local');
    await done;
    expect(store.getState().mode).toBe('local');
  });
});

describe('runModeStore.setMode', () => {
  it('stores the preference, sets the mode and logs it', async () => {
    const store = newStore();
    store.getState().setMode('backend');
    expect(store.getState().mode).toBe('backend');
    expect(localStorage.getItem(RUN_MODE_STORAGE_KEY)).toBe('backend');
    expect(logs.info).toHaveBeenCalledWith('Run mode changed', { mode: 'backend' });

    // The next detection honours it without a probe.
    installCredentialHost({ credentials: [savedGroq()] });
    const urls = stubNetwork({ health: 'down', apiHealth: 'down', ollama: 'down' });
    await store.getState().detect();
    expect(store.getState().mode).toBe('backend');
    expect(backendRequests(urls)).toEqual([]);
  });
});

describe('runModeStore.refreshKeys and selectKey', () => {
  const keys = () => [
    storedCredential({ id: 'groq-1', provider: 'groq', label: 'Groq', created_at: 1 }),
    storedCredential({ id: 'xai-2', provider: 'xai', label: 'Grok', created_at: 2 }),
  ];

  async function detected() {
    const host = installCredentialHost({ credentials: keys(), activeId: 'groq-1' });
    stubNetwork({ health: 'down', apiHealth: 'down', ollama: 'down' });
    const store = newStore();
    await store.getState().detect();
    return { host, store };
  }

  it('switches the active key and reloads keys and configuration', async () => {
    const { store } = await detected();
    await store.getState().selectKey('xai-2');
    const state = store.getState();
    expect(state.keys.map((k) => [k.id, k.isActive])).toEqual([
      ['xai-2', true],
      ['groq-1', false],
    ]);
    expect(state.llmConfig).toMatchObject({ keyId: 'xai-2', provider: 'xai' });
    expect(state.error).toBeNull();
  });

  it("keeps keys and configuration when the key is gone, with the vault's sentence", async () => {
    const { store } = await detected();
    const before = { keys: store.getState().keys, llmConfig: store.getState().llmConfig };
    await store.getState().selectKey('gone');
    expect(store.getState()).toMatchObject({ ...before, error: NOT_SAVED });
    expect(logs.error).toHaveBeenCalledWith('Could not switch the active API key', NOT_SAVED);
  });

  it('reloads after a change elsewhere and clears an earlier error', async () => {
    const { host, store } = await detected();
    await store.getState().selectKey('gone');
    host.credentials.push(storedCredential({ id: 'new', provider: 'openai', created_at: 3 }));
    await store.getState().refreshKeys();
    expect(store.getState().keys.map((k) => k.id)).toEqual(['groq-1', 'new', 'xai-2']);
    expect(store.getState().error).toBeNull();
  });

  it("keeps the last keys when reloading fails, with the host's sentence", async () => {
    const { host, store } = await detected();
    const keysBefore = store.getState().keys;
    host.bridge.handlers.credentials_list = () => {
      throw 'Could not access the key store: Input/output error';
    };
    await store.getState().refreshKeys();
    expect(store.getState().keys).toBe(keysBefore);
    expect(store.getState().error).toBe('Could not access the key store: Input/output error');
    expect(logs.error).toHaveBeenCalledWith('Could not reload the saved API keys', 'Could not access the key store: Input/output error');
  });

  it('uses the configuration the detector answers', async () => {
    installCredentialHost();
    const ollama: LLMConfig = { provider: 'ollama', baseUrl: 'http://localhost:11434', model: 'llama3.1', label: 'Ollama (local)' };
    const store = createRunModeStore({ backendUrl: () => BACKEND, detectConfig: async () => ollama });
    await store.getState().refreshKeys();
    expect(store.getState()).toMatchObject({ llmConfig: ollama, llmAvailable: true, keys: [] });
  });
});

describe('the mode follows the keys while the user has made no choice', () => {
  // The page started with no key and a backend that answers: the backend plane.
  async function startedWithoutKey(preference: string | null = null) {
    if (preference !== null) localStorage.setItem(RUN_MODE_STORAGE_KEY, preference);
    const host = installCredentialHost();
    const urls = stubNetwork({ health: 'up', apiHealth: 'up', ollama: 'down' });
    const store = newStore();
    await store.getState().detect();
    return { host, store, urls };
  }

  it('turns local when a key is saved, and back when the last key is removed', async () => {
    const { host, store, urls } = await startedWithoutKey();
    expect(store.getState()).toMatchObject({ mode: 'backend', preference: 'auto', backendReachable: true });
    host.credentials.push(savedGroq());
    await store.getState().refreshKeys();
    expect(store.getState()).toMatchObject({ mode: 'local', llmAvailable: true });
    expect(logs.info).toHaveBeenCalledWith('Run mode follows the saved keys', { mode: 'local' });
    host.credentials.length = 0;
    await store.getState().refreshKeys();
    expect(store.getState().mode).toBe('backend');
    // The probe's answer is kept: no second probe for a key change.
    expect(backendRequests(urls)).toEqual(['/health']);
  });

  it.each([
    ['local', 'stored'],
    ['local', 'made now'],
    ['backend', 'stored'],
    ['backend', 'made now'],
  ] as const)('never overrides a choice of %s, %s', async (choice, when) => {
    const { host, store } = await startedWithoutKey(when === 'stored' ? choice : null);
    if (when === 'made now') store.getState().setMode(choice);
    expect(store.getState().mode).toBe(choice);
    host.credentials.push(savedGroq());
    await store.getState().refreshKeys();
    expect(store.getState()).toMatchObject({ mode: choice, preference: choice, llmAvailable: true });
    host.credentials.length = 0;
    await store.getState().refreshKeys();
    expect(store.getState().mode).toBe(choice);
  });

  it('asks the backend once when the last key goes and it was never asked', async () => {
    installCredentialHost({ credentials: [savedGroq()] });
    const urls = stubNetwork({ health: 'up', apiHealth: 'up', ollama: 'down' });
    const store = createRunModeStore({ backendUrl: () => BACKEND });
    store.setState({ mode: 'local', preference: 'auto', backendReachable: null, detecting: false });
    installCredentialHost();
    await store.getState().refreshKeys();
    expect(store.getState()).toMatchObject({ mode: 'backend', backendReachable: true });
    expect(backendRequests(urls)).toEqual(['/health']);
  });

  it('keeps keys saved while the detection ran, and decides the mode by them', async () => {
    const host = installCredentialHost();
    stubNetwork({ health: 'up', apiHealth: 'up', ollama: 'down' });
    let release!: () => void;
    const detectConfig = vi.fn(async () => {
      // The first detection of the configuration waits until the key is saved and reloaded.
      if (detectConfig.mock.calls.length === 1) await new Promise<void>((r) => (release = r));
      return host.credentials.length > 0 ? ({ provider: 'groq', apiKey: 'k' } as LLMConfig) : null;
    });
    const store = createRunModeStore({ backendUrl: () => BACKEND, detectConfig });
    const detecting = store.getState().detect();
    await vi.waitFor(() => expect(detectConfig).toHaveBeenCalledTimes(1));
    host.credentials.push(savedGroq());
    await store.getState().refreshKeys();
    release();
    await detecting;
    expect(store.getState()).toMatchObject({ mode: 'local', llmAvailable: true });
    expect(store.getState().keys.map((k) => k.id)).toEqual(['groq-1']);
  });
});

describe('currentPlane', () => {
  it.each([
    [null, 'auto', 'local'],
    [null, 'local', 'local'],
    [null, 'backend', 'backend'],
    ['local', 'backend', 'local'],
    ['backend', 'auto', 'backend'],
  ] as const)('mode %s with preference %s sends to %s', (mode, preference, plane) => {
    expect(currentPlane({ mode, preference })).toBe(plane);
  });
});
