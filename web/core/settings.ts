// Every setting the page keeps, by its key and where it is kept: the page's
// local storage (this web view's own profile) or the host's settings table in
// the database. The features read and write them only through here, so each
// is read one way: unreadable storage, an absent value or one that does not
// parse reads as absent, and the feature falls back to its default. Keys and
// stored forms never change: what an older version stored must still read.
import { invoke } from './host';
import { localStore } from './storage';

/** Text as stored; null when absent. */
export interface SettingCodec<T> {
  decode(stored: string | null): T;
  encode(value: T): string;
}

export interface Setting<Place extends 'local storage' | 'database', T> extends SettingCodec<T> {
  readonly key: string;
  readonly place: Place;
}

export type LocalSetting<T> = Setting<'local storage', T>;
export type DatabaseSetting<T> = Setting<'database', T>;

/** The stored text itself. */
const text: SettingCodec<string | null> = { decode: (stored) => stored, encode: (value) => value ?? '' };

/** A JSON value; undefined when absent or not JSON. */
const json: SettingCodec<unknown> = {
  decode(stored) {
    if (stored === null) return undefined;
    try {
      return JSON.parse(stored) as unknown;
    } catch {
      return undefined;
    }
  },
  encode: (value) => JSON.stringify(value),
};

function local<T>(key: string, codec: SettingCodec<T>): LocalSetting<T> {
  return { key, place: 'local storage', ...codec };
}

function database<T>(key: string, codec: SettingCodec<T>): DatabaseSetting<T> {
  return { key, place: 'database', ...codec };
}

export const SETTINGS = {
  /** "true" or "false"; absent means on. */
  agentMode: local('orvane_agent_mode', text),
  agentAutonomy: local('orvane_agent_autonomy', text),
  /** "local" or "backend"; anything else is the automatic choice. */
  runMode: local('orvane_run_mode', text),
  browserDefaultProfile: local('orvane_browser_default_profile', text),
  /** "false" turns the question off. */
  browserAskProfile: local('orvane_browser_ask_profile', text),
  /** The MCP servers, a JSON list in the order added. */
  mcpServers: local('orvane_local_mcp_servers', json),
  /** The cloud vision choice of the grounding fallback, a JSON record. */
  cloudVisionChoice: local('orvane_vision_cloud_v1', json),
  /** Lowered provider wait limits ({ firstByteMs, stallMs }), for test runs. */
  providerWaitLimits: local('orvane_provider_wait_limits', json),
  /** The vision settings, a JSON record. */
  visionConfig: database('vision.config.v1', json),
} as const;

type StorageSource = () => Storage | undefined;
type HostCall = (cmd: 'db_get_setting' | 'db_set_setting', args: Record<string, unknown>) => Promise<unknown>;

function storedText(setting: LocalSetting<unknown>, storage: StorageSource): string | null {
  try {
    return storage()?.getItem(setting.key) ?? null;
  } catch {
    return null;
  }
}

/** A local-storage setting; unreadable storage reads as absent. */
export function readSetting<T>(setting: LocalSetting<T>, storage: StorageSource = localStore): T {
  return setting.decode(storedText(setting, storage));
}

/** Whether a local-storage setting holds any text at all. */
export function hasStoredSetting(setting: LocalSetting<unknown>, storage: StorageSource = localStore): boolean {
  return !!storedText(setting, storage);
}

/** Writes a local-storage setting; answers false when the storage is absent, full or refuses it. */
export function writeSetting<T>(setting: LocalSetting<T>, value: T, storage: StorageSource = localStore): boolean {
  try {
    const store = storage();
    if (!store) return false;
    store.setItem(setting.key, setting.encode(value));
    return true;
  } catch {
    return false;
  }
}

/** A database setting; a host that cannot answer reads as absent. */
export async function loadSetting<T>(setting: DatabaseSetting<T>, call: HostCall = invoke): Promise<T> {
  let stored: unknown;
  try {
    stored = await call('db_get_setting', { key: setting.key });
  } catch {
    stored = null;
  }
  return setting.decode(typeof stored === 'string' ? stored : null);
}

/** Stores a database setting; a refusal propagates as the host's sentence. */
export async function saveSetting<T>(setting: DatabaseSetting<T>, value: T, call: HostCall = invoke): Promise<void> {
  await call('db_set_setting', { key: setting.key, value: setting.encode(value) });
}
