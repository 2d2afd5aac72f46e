import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import { installFakeBridge } from '@/test/fakeBridge';
import { installCredentialHost, LIMIT_SENTENCE, NOT_SAVED, storedCredential } from './__fixtures__/credentialHost';
import { AmbiguousKeyError, KeyStoreError } from './errors';
import {
  importLegacyKeyConfig,
  isSecureVault,
  LEGACY_CONFIG_STORAGE_KEY,
  listKeys,
  onKeysChanged,
  refreshKnownKeySecrets,
  removeKey,
  resolveConfig,
  saveKey,
  setActiveKey,
  setKeyModel,
} from './keyVault';
import { redactSecrets, SECRET_PLACEHOLDER as SECRET, setKnownSecrets } from '@/llm/secretFilter';
import { nativeKeyVault } from './nativeKeyVault';
import { WEB_KEYS_STORAGE_KEY, webStorageKeyVault } from './webStorageKeyVault';

const ANTHROPIC_KEY = 'sk-ant-api03-abcdefWXYZ';

beforeEach(() => {
  localStorage.clear();
});

afterEach(() => {
  vi.restoreAllMocks();
});

function quietLogs() {
  return {
    info: vi.spyOn(logger, 'info').mockImplementation(() => {}),
    warn: vi.spyOn(logger, 'warn').mockImplementation(() => {}),
    error: vi.spyOn(logger, 'error').mockImplementation(() => {}),
  };
}

describe('nativeKeyVault', () => {
  const hostSummary = {
    id: 'openai-1',
    provider: 'openai',
    label: 'Work',
    preview: 'sk-••••WXYZ',
    model: null,
    base_url: null,
    created_at: 5,
    last_used_at: null,
    is_active: true,
  };

  it('makes one host command per operation with the exact arguments', async () => {
    const fake = installFakeBridge({
      credentials_list: () => [hostSummary],
      credentials_save: () => hostSummary,
      credentials_delete: () => null,
      credentials_set_active: () => null,
      credentials_set_model: () => null,
      credentials_reveal: () => 'sk-secret',
    });
    await nativeKeyVault.list();
    await nativeKeyVault.save({ provider: 'openai', label: 'Work', secret: 'sk-secret', preview: 'sk-••••cret' });
    await nativeKeyVault.save({
      provider: 'openai',
      label: 'Work',
      secret: 'sk-secret',
      preview: 'p',
      model: 'gpt-4o',
      baseUrl: 'http://127.0.0.1:9/v1',
    });
    await nativeKeyVault.remove('openai-1');
    await nativeKeyVault.setActive('openai-1');
    await nativeKeyVault.setModel('openai-1', null);
    await nativeKeyVault.setModel('openai-1', 'o3-mini');
    await expect(nativeKeyVault.reveal('openai-1')).resolves.toBe('sk-secret');

    expect(fake.calls).toEqual([
      { cmd: 'credentials_list', args: undefined },
      {
        cmd: 'credentials_save',
        args: {
          input: { provider: 'openai', label: 'Work', secret: 'sk-secret', preview: 'sk-••••cret', model: null, base_url: null },
        },
      },
      {
        cmd: 'credentials_save',
        args: {
          input: {
            provider: 'openai',
            label: 'Work',
            secret: 'sk-secret',
            preview: 'p',
            model: 'gpt-4o',
            base_url: 'http://127.0.0.1:9/v1',
          },
        },
      },
      { cmd: 'credentials_delete', args: { id: 'openai-1' } },
      { cmd: 'credentials_set_active', args: { id: 'openai-1' } },
      { cmd: 'credentials_set_model', args: { id: 'openai-1', model: null } },
      { cmd: 'credentials_set_model', args: { id: 'openai-1', model: 'o3-mini' } },
      { cmd: 'credentials_reveal', args: { id: 'openai-1' } },
    ]);
  });

  it('maps the host summary: nulls become absent, unknown providers show as openai', async () => {
    installFakeBridge({
      credentials_list: () => [
        { ...hostSummary, id: 'a', provider: 'acme', model: 'm', base_url: 'http://127.0.0.1:1', last_used_at: 9 },
        { ...hostSummary, id: 'b', provider: 'groq', is_active: false },
      ],
    });
    expect(await nativeKeyVault.list()).toEqual([
      {
        id: 'a',
        provider: 'openai',
        label: 'Work',
        preview: 'sk-••••WXYZ',
        model: 'm',
        baseUrl: 'http://127.0.0.1:1',
        createdAt: 5,
        lastUsedAt: 9,
        isActive: true,
      },
      { id: 'b', provider: 'groq', label: 'Work', preview: 'sk-••••WXYZ', createdAt: 5, isActive: false },
    ]);
  });

  it("passes the host's sentence on unchanged", async () => {
    installFakeBridge({
      credentials_delete: () => {
        throw NOT_SAVED;
      },
    });
    await expect(nativeKeyVault.remove('gone')).rejects.toBe(NOT_SAVED);
  });
});

describe('webStorageKeyVault', () => {
  const record = (provider: string, label: string) => ({ provider, label, secret: `${label}-secret`, preview: 'p' });
  const stored = () => JSON.parse(localStorage.getItem(WEB_KEYS_STORAGE_KEY)!) as Array<Record<string, unknown>>;

  it('appends every save, makes only the first active and logs each write', async () => {
    const logs = quietLogs();
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000);
    const first = await webStorageKeyVault.save(record('openai', 'A'));
    const second = await webStorageKeyVault.save(record('openai', 'A'));

    // Same provider, same millisecond: ids must still differ.
    expect(first.id).toBe('openai-1700000000000');
    expect(second.id).not.toBe(first.id);
    expect(stored().map((k) => [k.label, k.isActive, k.secret])).toEqual([
      ['A', true, 'A-secret'],
      ['A', false, 'A-secret'],
    ]);
    expect(stored()[0]).toEqual({
      id: first.id,
      provider: 'openai',
      label: 'A',
      preview: 'p',
      model: null,
      baseUrl: null,
      createdAt: 1_700_000_000_000,
      isActive: true,
      secret: 'A-secret',
    });
    expect(logs.warn.mock.calls).toEqual([
      ['Storing an API key in browser storage (development fallback)', { count: 1 }],
      ['Storing an API key in browser storage (development fallback)', { count: 2 }],
    ]);
    expect(await webStorageKeyVault.list()).toEqual([
      { id: first.id, provider: 'openai', label: 'A', preview: 'p', createdAt: 1_700_000_000_000, isActive: true },
      { id: second.id, provider: 'openai', label: 'A', preview: 'p', createdAt: 1_700_000_000_001, isActive: false },
    ]);
  });

  it('switches, sets models and passes the active mark on when the active key goes', async () => {
    quietLogs();
    const a = await webStorageKeyVault.save(record('openai', 'A'));
    const b = await webStorageKeyVault.save(record('groq', 'B'));
    const c = await webStorageKeyVault.save(record('xai', 'C'));

    await webStorageKeyVault.setActive(c.id);
    expect(stored().map((k) => k.isActive)).toEqual([false, false, true]);

    await webStorageKeyVault.setModel(b.id, 'openai/gpt-oss-20b');
    expect(stored()[1].model).toBe('openai/gpt-oss-20b');
    await webStorageKeyVault.setModel(b.id, null);
    expect(stored()[1].model).toBeNull();

    await webStorageKeyVault.remove(c.id);
    expect(stored().map((k) => [k.id, k.isActive])).toEqual([
      [a.id, true],
      [b.id, false],
    ]);
    await expect(webStorageKeyVault.reveal(b.id)).resolves.toBe('B-secret');
  });

  it.each([
    ['reveal', () => webStorageKeyVault.reveal('nope')],
    ['setActive', () => webStorageKeyVault.setActive('nope')],
    ['setModel', () => webStorageKeyVault.setModel('nope', 'x')],
    ['remove', () => webStorageKeyVault.remove('nope')],
  ])('%s of an unknown id fails and leaves the keys alone', async (_name, operation) => {
    quietLogs();
    await webStorageKeyVault.save(record('openai', 'A'));
    const before = localStorage.getItem(WEB_KEYS_STORAGE_KEY);
    const failure = await operation().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(KeyStoreError);
    expect((failure as Error).message).toBe(NOT_SAVED);
    expect(localStorage.getItem(WEB_KEYS_STORAGE_KEY)).toBe(before);
  });

  it.each([
    ['missing', null],
    ['unparsable', '{not json'],
    ['not an array', '{"id":"x"}'],
  ])('reads a %s entry as no keys', async (_name, raw) => {
    if (raw !== null) localStorage.setItem(WEB_KEYS_STORAGE_KEY, raw);
    expect(await webStorageKeyVault.list()).toEqual([]);
  });
});

describe('the key vault over the host', () => {
  it('is secure only with the bridge present, judged at each call', async () => {
    expect(await isSecureVault()).toBe(false);
    installCredentialHost();
    expect(await isSecureVault()).toBe(true);
  });

  it('lists the active key first, then the newest first', async () => {
    installCredentialHost({
      credentials: [
        storedCredential({ id: 'old', provider: 'openai', created_at: 1 }),
        storedCredential({ id: 'mid', provider: 'groq', created_at: 2 }),
        storedCredential({ id: 'new', provider: 'xai', created_at: 3 }),
      ],
      activeId: 'mid',
    });
    expect((await listKeys()).map((k) => k.id)).toEqual(['mid', 'new', 'old']);
  });

  it('saves a recognised key with a default label, mask and trimmed fields', async () => {
    const host = installCredentialHost();
    const saved = await saveKey({ key: `  ${ANTHROPIC_KEY} `, model: ' claude-haiku-4-5 ', baseUrl: '   ' });
    expect(host.bridge.calls.map((c) => c.cmd)).toEqual(['credentials_list', 'credentials_save']);
    expect(host.bridge.calls[1].args).toEqual({
      input: {
        provider: 'anthropic',
        label: 'Anthropic ····WXYZ',
        secret: ANTHROPIC_KEY,
        preview: 'sk-ant-••••WXYZ',
        model: 'claude-haiku-4-5',
        base_url: null,
      },
    });
    expect(saved).toMatchObject({ provider: 'anthropic', label: 'Anthropic ····WXYZ', isActive: true });
  });

  it('numbers the default label when it is taken', async () => {
    const host = installCredentialHost();
    await saveKey({ key: ANTHROPIC_KEY });
    await saveKey({ key: ANTHROPIC_KEY });
    expect(host.credentials.map((c) => c.label)).toEqual(['Anthropic ····WXYZ', 'Anthropic ····WXYZ (2)']);
  });

  it('keeps a given label and provider', async () => {
    const host = installCredentialHost();
    await saveKey({ key: 'sk-abcdefghijklmnop', provider: 'deepseek', label: '  Reasoning  ' });
    expect(host.credentials[0]).toMatchObject({ provider: 'deepseek', label: 'Reasoning' });
  });

  it.each<[string, string, string | undefined, () => unknown]>([
    ['a likely key without a provider', 'sk-abcdefghijklmnop', undefined, () => AmbiguousKeyError],
    ['an unknown key without a provider', 'some-gateway-token-1234', undefined, () => AmbiguousKeyError],
    ['an invalid key', 'sk-ant-short', 'anthropic', () => KeyStoreError],
  ])('refuses %s before reaching the host', async (_name, key, provider, errorClass) => {
    const host = installCredentialHost();
    const failure = await saveKey({ key, provider: provider as never }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(errorClass());
    expect(host.bridge.calls).toEqual([]);
  });

  it('carries the detection in AmbiguousKeyError', async () => {
    installCredentialHost();
    const failure = (await saveKey({ key: 'sk-abcdefghijklmnop' }).catch((e: unknown) => e)) as AmbiguousKeyError;
    expect(failure.name).toBe('AmbiguousKeyError');
    expect(failure.message).toBe('Could not tell which provider issued this key');
    expect(failure.detection).toEqual({ provider: 'openai', confidence: 'likely', candidates: ['openai', 'deepseek'] });
  });

  it('gives the validation sentence in KeyStoreError', async () => {
    const failure = (await saveKey({ key: 'gsk_a b c d e f g h' }).catch((e: unknown) => e)) as KeyStoreError;
    expect(failure.name).toBe('KeyStoreError');
    expect(failure.message).toBe('That key contains spaces or line breaks. Copy just the key itself.');
  });

  it("passes on the host's limit sentence", async () => {
    const host = installCredentialHost({
      credentials: Array.from({ length: 50 }, (_, i) => storedCredential({ id: `k${i}`, provider: 'openai' })),
    });
    await expect(saveKey({ key: ANTHROPIC_KEY })).rejects.toBe(LIMIT_SENTENCE);
    expect(host.credentials).toHaveLength(50);
  });

  it('saves local Ollama without a key, and a second press updates the same entry', async () => {
    const host = installCredentialHost();
    await saveKey({ key: '', provider: 'ollama', label: 'Ollama (local)' });
    await saveKey({ key: '', provider: 'ollama', label: 'Ollama (local)' });
    expect(host.credentials).toHaveLength(1);
    expect(host.credentials[0]).toMatchObject({ provider: 'ollama', secret: '', preview: '••••••' });
    expect(host.activeId).toBe(host.credentials[0].id);
  });

  it('sends a trimmed model, or null for a blank one', async () => {
    const host = installCredentialHost({ credentials: [storedCredential({ id: 'k', provider: 'openai' })] });
    await setKeyModel('k', '  gpt-4.1 ');
    await setKeyModel('k', '   ');
    await setKeyModel('k', null);
    expect(host.bridge.calls.map((c) => c.args)).toEqual([
      { id: 'k', model: 'gpt-4.1' },
      { id: 'k', model: null },
      { id: 'k', model: null },
    ]);
  });

  it('tells key-change listeners after save, remove and switch, never after a model change', async () => {
    installCredentialHost({ credentials: [storedCredential({ id: 'k', provider: 'openai' })] });
    const listener = vi.fn();
    const broken = vi.fn(() => {
      throw new Error('latch module failed');
    });
    const stop = onKeysChanged(listener);
    const stopBroken = onKeysChanged(broken);
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

    await saveKey({ key: ANTHROPIC_KEY });
    await settle();
    expect(listener).toHaveBeenCalledTimes(1);
    await setKeyModel('k', 'gpt-4o');
    await setActiveKey('k');
    await removeKey('k');
    await settle();
    expect(listener).toHaveBeenCalledTimes(3);
    expect(broken).toHaveBeenCalledTimes(3);

    stop();
    stopBroken();
    await saveKey({ key: 'gsk_abcdefghijklmnop' });
    await settle();
    expect(listener).toHaveBeenCalledTimes(3);
  });
});

describe('resolveConfig', () => {
  const keys = [
    storedCredential({ id: 'first', provider: 'openai', label: 'First', created_at: 1 }),
    storedCredential({
      id: 'tuned',
      provider: 'groq',
      label: 'Tuned',
      model: 'openai/gpt-oss-20b',
      base_url: 'http://127.0.0.1:8080/v1',
      created_at: 2,
    }),
    storedCredential({ id: 'local', provider: 'ollama', label: 'Ollama (local)', secret: '', created_at: 3 }),
  ];

  it.each<[string, string | null, string | undefined, Record<string, unknown> | null]>([
    [
      'the active key, with its own model and address',
      'tuned',
      undefined,
      {
        provider: 'groq',
        apiKey: 'secret-of-tuned',
        baseUrl: 'http://127.0.0.1:8080/v1',
        model: 'openai/gpt-oss-20b',
        keyId: 'tuned',
        label: 'Tuned',
      },
    ],
    [
      'the first stored key when none is active, with provider defaults',
      null,
      undefined,
      {
        provider: 'openai',
        apiKey: 'secret-of-first',
        baseUrl: 'https://api.openai.com/v1',
        model: 'gpt-4o',
        keyId: 'first',
        label: 'First',
      },
    ],
    ['the first stored key when the active id names no key', 'deleted', undefined, expect.objectContaining({ keyId: 'first' })],
    ['the key asked for by id, active or not', 'tuned', 'first', expect.objectContaining({ keyId: 'first', apiKey: 'secret-of-first' })],
    ['null for an id that no longer exists', 'tuned', 'gone', null],
  ])('%s', async (_name, activeId, keyId, expected) => {
    installCredentialHost({ credentials: keys.map((k) => ({ ...k })), activeId });
    expect(await resolveConfig(keyId)).toEqual(expected);
  });

  it('answers null for an empty vault', async () => {
    installCredentialHost();
    expect(await resolveConfig()).toBeNull();
  });

  it('reveals nothing for Ollama and answers no key', async () => {
    const host = installCredentialHost({ credentials: keys.map((k) => ({ ...k })), activeId: 'local' });
    expect(await resolveConfig()).toEqual({
      provider: 'ollama',
      baseUrl: 'http://localhost:11434',
      model: 'llama3.1',
      keyId: 'local',
      label: 'Ollama (local)',
    });
    expect(host.bridge.calls.map((c) => c.cmd)).toEqual(['credentials_list']);
  });

  it('stamps the revealed key as used on the host', async () => {
    const host = installCredentialHost({ credentials: keys.map((k) => ({ ...k })), activeId: 'first' });
    await resolveConfig();
    expect(host.credentials[0].last_used_at).not.toBeNull();
  });

  it('lets a failed reveal propagate', async () => {
    installFakeBridge({
      credentials_list: () => [
        { id: 'k', provider: 'openai', label: 'K', preview: 'p', model: null, base_url: null, created_at: 1, last_used_at: null, is_active: true },
      ],
      credentials_reveal: () => {
        throw 'Could not access the key store: permission denied';
      },
    });
    await expect(resolveConfig()).rejects.toBe('Could not access the key store: permission denied');
  });

  it('resolves from browser storage without the bridge', async () => {
    quietLogs();
    await saveKey({ key: 'xai-abcdefghijklmnop' });
    expect(await resolveConfig()).toMatchObject({ provider: 'xai', apiKey: 'xai-abcdefghijklmnop', model: 'grok-4' });
  });
});

describe('importLegacyKeyConfig', () => {
  const legacy = (value: unknown) => localStorage.setItem(LEGACY_CONFIG_STORAGE_KEY, JSON.stringify(value));

  it('imports the older entry once, trimmed, and removes it', async () => {
    const logs = quietLogs();
    const host = installCredentialHost();
    legacy({ provider: 'openai', apiKey: '  sk-legacyabcdefWXYZ ', model: ' gpt-4.1 ', baseUrl: '' });
    await expect(importLegacyKeyConfig()).resolves.toBe(true);
    expect(host.bridge.calls.at(-1)).toEqual({
      cmd: 'credentials_save',
      args: {
        input: {
          provider: 'openai',
          label: 'OpenAI (imported)',
          secret: 'sk-legacyabcdefWXYZ',
          preview: 'sk-••••WXYZ',
          model: 'gpt-4.1',
          base_url: null,
        },
      },
    });
    expect(localStorage.getItem(LEGACY_CONFIG_STORAGE_KEY)).toBeNull();
    expect(logs.info).toHaveBeenCalledWith('Imported the previously saved LLM key into the key vault', { provider: 'openai' });
    await expect(importLegacyKeyConfig()).resolves.toBe(false);
  });

  it('imports an Ollama entry without a key and without validating', async () => {
    quietLogs();
    const host = installCredentialHost();
    legacy({ provider: 'ollama', baseUrl: 'http://127.0.0.1:11434' });
    await expect(importLegacyKeyConfig()).resolves.toBe(true);
    expect(host.credentials[0]).toMatchObject({
      provider: 'ollama',
      label: 'Ollama (imported)',
      secret: '',
      preview: '—',
      base_url: 'http://127.0.0.1:11434',
    });
  });

  it.each([
    ['no provider', { apiKey: 'sk-abcdefghijklmnop' }],
    ['an unknown provider', { provider: 'acme', apiKey: 'sk-abcdefghijklmnop' }],
    ['a keyed provider without a key', { provider: 'groq', apiKey: '   ' }],
    ['not an object', ['openai']],
  ])('drops an entry with %s', async (_name, value) => {
    const host = installCredentialHost();
    legacy(value);
    await expect(importLegacyKeyConfig()).resolves.toBe(false);
    expect(localStorage.getItem(LEGACY_CONFIG_STORAGE_KEY)).toBeNull();
    expect(host.bridge.calls).toEqual([]);
  });

  it('answers false when there is no entry', async () => {
    const host = installCredentialHost();
    await expect(importLegacyKeyConfig()).resolves.toBe(false);
    expect(host.bridge.calls).toEqual([]);
  });

  it('keeps an unparsable entry and never logs its content', async () => {
    const logs = quietLogs();
    localStorage.setItem(LEGACY_CONFIG_STORAGE_KEY, '{"provider":"openai","apiKey":"sk-SECRETabcdefghij"');
    await expect(importLegacyKeyConfig()).resolves.toBe(false);
    expect(localStorage.getItem(LEGACY_CONFIG_STORAGE_KEY)).not.toBeNull();
    expect(logs.error).toHaveBeenCalledWith('Could not import the legacy LLM config', 'the saved entry is not valid JSON');
  });

  it("keeps the entry when the host refuses it, logging the host's sentence", async () => {
    const logs = quietLogs();
    installCredentialHost({
      credentials: Array.from({ length: 50 }, (_, i) => storedCredential({ id: `k${i}`, provider: 'openai' })),
    });
    legacy({ provider: 'openai', apiKey: 'sk-legacyabcdefWXYZ' });
    await expect(importLegacyKeyConfig()).resolves.toBe(false);
    expect(localStorage.getItem(LEGACY_CONFIG_STORAGE_KEY)).not.toBeNull();
    expect(logs.error).toHaveBeenCalledWith('Could not import the legacy LLM config', LIMIT_SENTENCE);
  });
});

describe('the key vault and the secret filter', () => {
  const MISTRAL = 'Q7w8E9r0T1y2U3i4O5p6A7s8D9f0G1h2';
  const TOKEN = 'wiki-server-token-42';

  afterEach(() => setKnownSecrets('key vault', []));

  it('hands every saved key and token to the filter without marking one as used, and follows removals', async () => {
    const host = installCredentialHost({
      credentials: [
        storedCredential({ id: 'm', provider: 'mistral', secret: MISTRAL }),
        storedCredential({ id: 't', provider: 'mcp-bearer', secret: TOKEN }),
      ],
    });
    expect(redactSecrets(`${MISTRAL} ${TOKEN}`)).toBe(`${MISTRAL} ${TOKEN}`);
    await refreshKnownKeySecrets();
    expect(redactSecrets(`${MISTRAL} ${TOKEN}`)).toBe(`${SECRET} ${SECRET}`);
    expect(host.bridge.calls.map((c) => c.cmd)).toEqual(['credentials_secrets']);
    expect(host.credentials.map((c) => c.last_used_at)).toEqual([null, null]);

    await removeKey('m');
    await refreshKnownKeySecrets();
    expect(redactSecrets(`${MISTRAL} ${TOKEN}`)).toBe(`${MISTRAL} ${SECRET}`);
  });

  it('keeps what it knew when the host cannot answer, and says so in the log', async () => {
    const logs = quietLogs();
    installCredentialHost({ credentials: [storedCredential({ id: 'm', provider: 'mistral', secret: MISTRAL })] });
    await refreshKnownKeySecrets();
    installFakeBridge({ credentials_secrets: () => {
      throw 'Could not access the key store: Permission denied (os error 13)';
    } });
    await refreshKnownKeySecrets();
    expect(redactSecrets(MISTRAL)).toBe(SECRET);
    expect(logs.warn).toHaveBeenCalledWith('Could not hand the saved keys to the secret filter', {
      reason: 'Could not access the key store: Permission denied (os error 13)',
    });
  });

  it('reads the keys kept in browser storage in the preview', async () => {
    quietLogs();
    await webStorageKeyVault.save({ provider: 'mistral', label: 'M', secret: MISTRAL, preview: 'p' });
    await refreshKnownKeySecrets();
    expect(redactSecrets(`k=${MISTRAL}`)).toBe(`k=${SECRET}`);
  });
});
