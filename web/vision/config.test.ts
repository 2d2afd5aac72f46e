// The vision settings and the cloud vision choice: loading field by field
// (each unreadable field falls back alone), saving, and resolving the choice
// into a model configuration through the key vault over the fake bridge.
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '@/test/fakeBridge';
import {
  CLOUD_VISION_CHOICE_KEY,
  DEFAULT_VISION_CONFIG,
  cloudVisionModels,
  loadCloudVisionChoice,
  loadVisionConfig,
  resolveCloudVisionConfig,
  saveCloudVisionChoice,
  saveVisionConfig,
} from './config';

afterEach(() => localStorage.clear());

describe('loadVisionConfig', () => {
  it.each<[string, (args: Record<string, unknown> | undefined) => unknown, Record<string, unknown>]>([
    [
      'each field judged on its own',
      () => JSON.stringify({ enabled: false, timeoutMs: 5000, maxEdgePx: 1024.6, preference: 'Cloud' }),
      { enabled: false, timeoutMs: 120_000, maxEdgePx: 1025, preference: 'auto' },
    ],
    [
      'every accepted value, numbers rounded',
      () =>
        JSON.stringify({ enabled: false, preference: 'local', cloudAllowed: true, timeoutMs: 10_000.4, maxImageBytes: 26_214_400, maxEdgePx: 256, ocrEnabled: false, screenshotEnabled: false }),
      { enabled: false, preference: 'local', cloudAllowed: true, timeoutMs: 10_000, maxImageBytes: 26_214_400, maxEdgePx: 256, ocrEnabled: false, screenshotEnabled: false },
    ],
    [
      'wrong types and ranges',
      () => JSON.stringify({ enabled: 'false', cloudAllowed: 1, maxImageBytes: 262_143, maxEdgePx: 2049, timeoutMs: '60000', ocrEnabled: null }),
      {},
    ],
    ['a text that is not JSON', () => '{not json', {}],
    ['JSON that is no object', () => '[true]', {}],
    ['no value', () => null, {}],
    ['a failing call', () => { throw 'cannot open database: locked'; }, {}],
  ])('%s', async (_name, handler, fields) => {
    const bridge = installFakeBridge({ db_get_setting: handler });
    expect(await loadVisionConfig()).toEqual({ ...DEFAULT_VISION_CONFIG, ...fields });
    expect(bridge.calls).toEqual([{ cmd: 'db_get_setting', args: { key: 'vision.config.v1' } }]);
  });

  it('saves the whole record as JSON text, and passes a refusal on', async () => {
    const bridge = installFakeBridge({ db_set_setting: () => null });
    await saveVisionConfig({ ...DEFAULT_VISION_CONFIG, cloudAllowed: true });
    expect(bridge.calls[0]).toEqual({ cmd: 'db_set_setting', args: { key: 'vision.config.v1', value: JSON.stringify({ ...DEFAULT_VISION_CONFIG, cloudAllowed: true }) } });
    bridge.handlers.db_set_setting = () => {
      throw 'cannot save setting: disk full';
    };
    await expect(saveVisionConfig(DEFAULT_VISION_CONFIG)).rejects.toBe('cannot save setting: disk full');
  });
});

describe('cloud vision choice', () => {
  it.each<[string, string | null, ReturnType<typeof loadCloudVisionChoice>]>([
    ['nothing stored', null, { provider: 'openai', model: 'gpt-4o', consented: false }],
    ['a model of another provider and a text for consent', '{"provider":"anthropic","model":"gpt-4o","consented":"yes"}', { provider: 'anthropic', model: 'claude-sonnet-4-5', consented: false }],
    ['a valid choice', '{"provider":"openrouter","model":"qwen/qwen2.5-vl-7b-instruct","consented":true}', { provider: 'openrouter', model: 'qwen/qwen2.5-vl-7b-instruct', consented: true }],
    ['a provider outside the table', '{"provider":"groq","model":"x","consented":true}', { provider: 'openai', model: 'gpt-4o', consented: false }],
    ['unreadable text', 'nope', { provider: 'openai', model: 'gpt-4o', consented: false }],
  ])('loads %s', (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem(CLOUD_VISION_CHOICE_KEY, stored);
    expect(loadCloudVisionChoice()).toEqual(expected);
  });

  it('saves the normalised choice and answers it', () => {
    expect(saveCloudVisionChoice({ provider: 'google', model: 'gpt-4o', consented: true })).toEqual({ provider: 'google', model: 'gemini-2.5-flash', consented: true });
    expect(JSON.parse(localStorage.getItem(CLOUD_VISION_CHOICE_KEY)!)).toEqual({ provider: 'google', model: 'gemini-2.5-flash', consented: true });
    expect(cloudVisionModels('google')).toEqual(['gemini-2.5-flash', 'gemini-2.0-flash']);
    expect(cloudVisionModels('groq')).toEqual([]);
  });
});

describe('resolveCloudVisionConfig', () => {
  const key = (id: string, provider: string, createdAt: number, isActive = false) => ({
    id, provider, label: id, preview: 'sk-…', is_active: isActive, created_at: createdAt, last_used_at: null, model: null, base_url: null,
  });

  it.each<[string, Parameters<typeof resolveCloudVisionConfig>[0], Record<string, string>, unknown]>([
    ['a model outside the table', { provider: 'openai', model: 'gpt-5', consented: true }, {}, { ok: false, reason: 'not_configured' }],
    ['no consent', { provider: 'openai', model: 'gpt-4o', consented: false }, { o1: 'sk-1' }, { ok: false, reason: 'not_consented' }],
    ['no key of that provider', { provider: 'anthropic', model: 'claude-haiku-4-5', consented: true }, { o1: 'sk-1' }, { ok: false, reason: 'no_key' }],
    ['a blank secret', { provider: 'openai', model: 'gpt-4o-mini', consented: true }, { o1: '  ', o2: 'sk-2' }, { ok: false, reason: 'no_key' }],
  ])('%s', async (_name, choice, secrets, expected) => {
    installFakeBridge({
      credentials_list: () => [key('o1', 'openai', 2), key('o2', 'openai', 1)],
      credentials_reveal: (args) => secrets[String(args?.id)],
    });
    expect(await resolveCloudVisionConfig(choice)).toEqual(expected);
  });

  it('resolves the first listed key of the provider with the chosen model', async () => {
    const bridge = installFakeBridge({
      credentials_list: () => [key('a1', 'anthropic', 9, true), key('o-old', 'openai', 1), key('o-new', 'openai', 5)],
      credentials_reveal: (args) => `secret-${String(args?.id)}`,
    });
    expect(await resolveCloudVisionConfig({ provider: 'openai', model: 'gpt-4o-mini', consented: true })).toEqual({
      ok: true,
      config: expect.objectContaining({ provider: 'openai', keyId: 'o-new', apiKey: 'secret-o-new', model: 'gpt-4o-mini' }),
    });
    expect(bridge.calls.filter((c) => c.cmd === 'credentials_reveal')).toEqual([{ cmd: 'credentials_reveal', args: { id: 'o-new' } }]);
  });
});
