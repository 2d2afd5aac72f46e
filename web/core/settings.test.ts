import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '@/test/fakeBridge';
import { hasStoredSetting, loadSetting, readSetting, saveSetting, SETTINGS, writeSetting } from './settings';

afterEach(() => localStorage.clear());

const refusing = () =>
  ({
    getItem: () => {
      throw new Error('denied');
    },
    setItem: () => {
      throw new Error('full');
    },
  }) as unknown as Storage;

describe('the settings', () => {
  // What older versions stored under these keys must still be read: a key or a place never changes.
  it.each([
    ['agentMode', 'orvane_agent_mode', 'local storage'],
    ['agentAutonomy', 'orvane_agent_autonomy', 'local storage'],
    ['runMode', 'orvane_run_mode', 'local storage'],
    ['browserDefaultProfile', 'orvane_browser_default_profile', 'local storage'],
    ['browserAskProfile', 'orvane_browser_ask_profile', 'local storage'],
    ['mcpServers', 'orvane_local_mcp_servers', 'local storage'],
    ['cloudVisionChoice', 'orvane_vision_cloud_v1', 'local storage'],
    ['providerWaitLimits', 'orvane_provider_wait_limits', 'local storage'],
    ['visionConfig', 'vision.config.v1', 'database'],
  ] as const)('keeps %s under %s in the %s', (name, key, place) => {
    expect(SETTINGS[name]).toMatchObject({ key, place });
  });

  it('lists each key once', () => {
    const keys = Object.values(SETTINGS).map((setting) => setting.key);
    expect(new Set(keys).size).toBe(keys.length);
  });
});

describe('a local-storage setting', () => {
  it.each([
    ['text as stored', SETTINGS.runMode, 'backend', 'backend'],
    ['absent text', SETTINGS.runMode, null, null],
    ['a JSON value', SETTINGS.mcpServers, '[{"id":"a"}]', [{ id: 'a' }]],
    ['absent JSON', SETTINGS.mcpServers, null, undefined],
    ['text that is no JSON', SETTINGS.mcpServers, '[{', undefined],
  ] as const)('reads %s', (_name, setting, stored, value) => {
    if (stored !== null) localStorage.setItem(setting.key, stored);
    expect(readSetting(setting as typeof SETTINGS.mcpServers)).toEqual(value);
  });

  it('writes the stored form the reader reads back', () => {
    expect(writeSetting(SETTINGS.cloudVisionChoice, { provider: 'openai', consented: true })).toBe(true);
    expect(localStorage.getItem('orvane_vision_cloud_v1')).toBe('{"provider":"openai","consented":true}');
    expect(readSetting(SETTINGS.cloudVisionChoice)).toEqual({ provider: 'openai', consented: true });
    expect(writeSetting(SETTINGS.agentMode, 'false')).toBe(true);
    expect(localStorage.getItem('orvane_agent_mode')).toBe('false');
  });

  it('reads a refusing or missing storage as absent and reports the write as not kept', () => {
    for (const storage of [refusing, () => undefined]) {
      expect(readSetting(SETTINGS.agentMode, storage)).toBeNull();
      expect(readSetting(SETTINGS.mcpServers, storage)).toBeUndefined();
      expect(hasStoredSetting(SETTINGS.cloudVisionChoice, storage)).toBe(false);
      expect(writeSetting(SETTINGS.agentMode, 'true', storage)).toBe(false);
    }
  });

  it('counts any text, even one that does not parse, as stored, and empty text as not', () => {
    expect(hasStoredSetting(SETTINGS.cloudVisionChoice)).toBe(false);
    localStorage.setItem('orvane_vision_cloud_v1', '');
    expect(hasStoredSetting(SETTINGS.cloudVisionChoice)).toBe(false);
    localStorage.setItem('orvane_vision_cloud_v1', 'not json');
    expect(hasStoredSetting(SETTINGS.cloudVisionChoice)).toBe(true);
  });
});

describe('a database setting', () => {
  it.each([
    ['the stored JSON', () => '{"enabled":false}', { enabled: false }],
    ['nothing stored', () => null, undefined],
    ['a reply that is no text', () => 42, undefined],
    ['text that is no JSON', () => '{', undefined],
    [
      'a host that refuses',
      () => {
        throw 'database is locked';
      },
      undefined,
    ],
  ])('reads %s', async (_name, answer, value) => {
    const bridge = installFakeBridge({ db_get_setting: answer });
    await expect(loadSetting(SETTINGS.visionConfig)).resolves.toEqual(value);
    expect(bridge.calls).toEqual([{ cmd: 'db_get_setting', args: { key: 'vision.config.v1' } }]);
  });

  it('stores the JSON form and passes a refusal on', async () => {
    const bridge = installFakeBridge({ db_set_setting: () => null });
    await saveSetting(SETTINGS.visionConfig, { enabled: true });
    expect(bridge.calls).toEqual([{ cmd: 'db_set_setting', args: { key: 'vision.config.v1', value: '{"enabled":true}' } }]);
    installFakeBridge({
      db_set_setting: () => {
        throw 'disk full';
      },
    });
    await expect(saveSetting(SETTINGS.visionConfig, {})).rejects.toBe('disk full');
  });
});
