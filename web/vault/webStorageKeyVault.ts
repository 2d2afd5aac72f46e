// The key vault of the browser preview, where the host cannot be reached: one
// JSON array in local storage. Development only; every write says so in the log.
import { logger } from '@/core/logger';
import { KeyStoreError } from './errors';
import { isKeyEntry, isKnownProvider } from './keys';
import { localStore } from '@/core/storage';
import type { KeyRecord, KeySummary, KeyVault } from './types';

export const WEB_KEYS_STORAGE_KEY = 'orvane_llm_keys_dev';

interface StoredKey {
  id: string;
  provider: string;
  label: string;
  preview: string;
  model: string | null;
  baseUrl: string | null;
  createdAt: number;
  isActive: boolean;
  secret: string;
}

const NOT_SAVED = 'That key is no longer saved';

function isStoredKey(value: unknown): value is StoredKey {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return typeof v.id === 'string' && typeof v.provider === 'string' && typeof v.label === 'string';
}

function readAll(): StoredKey[] {
  const raw = localStore()?.getItem(WEB_KEYS_STORAGE_KEY);
  if (!raw) return [];
  try {
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed.filter(isStoredKey) : [];
  } catch {
    return [];
  }
}

function writeAll(keys: StoredKey[]): void {
  const store = localStore();
  if (!store) throw new KeyStoreError('This browser has no storage for keys');
  logger.warn('Storing an API key in browser storage (development fallback)', { count: keys.length });
  store.setItem(WEB_KEYS_STORAGE_KEY, JSON.stringify(keys));
}

function summary(key: StoredKey): KeySummary {
  const out: KeySummary = {
    id: key.id,
    provider: isKnownProvider(key.provider) ? key.provider : 'openai',
    label: key.label,
    preview: typeof key.preview === 'string' ? key.preview : '',
    createdAt: typeof key.createdAt === 'number' ? key.createdAt : 0,
    isActive: key.isActive === true,
  };
  if (typeof key.model === 'string') out.model = key.model;
  if (typeof key.baseUrl === 'string') out.baseUrl = key.baseUrl;
  return out;
}

/** The elements with the id; none is a failure, as on the host. */
function requireId(keys: StoredKey[], id: string): void {
  if (!keys.some((key) => key.id === id)) throw new KeyStoreError(NOT_SAVED);
}

// Two saves within one millisecond would otherwise share an id, and every
// later operation on one would hit both.
function freshStamp(keys: StoredKey[], provider: string): number {
  const taken = new Set(keys.map((key) => key.id));
  let stamp = Date.now();
  while (taken.has(`${provider}-${stamp}`)) stamp += 1;
  return stamp;
}

export const webStorageKeyVault: KeyVault = {
  secure: false,

  async list() {
    return readAll()
      .filter((key) => isKeyEntry(key.provider))
      .map(summary);
  },

  async listTokens(provider) {
    return readAll()
      .filter((key) => key.provider === provider)
      .map((key) => ({ id: key.id, label: key.label, isActive: key.isActive === true }));
  },

  async save(record: KeyRecord) {
    const keys = readAll();
    const stamp = freshStamp(keys, record.provider);
    const stored: StoredKey = {
      id: `${record.provider}-${stamp}`,
      provider: record.provider,
      label: record.label,
      preview: record.preview,
      model: record.model ?? null,
      baseUrl: record.baseUrl ?? null,
      createdAt: stamp,
      isActive: keys.length === 0,
      secret: record.secret,
    };
    keys.push(stored);
    writeAll(keys);
    return summary(stored);
  },

  async remove(id) {
    const all = readAll();
    requireId(all, id);
    const keys = all.filter((key) => key.id !== id);
    if (keys.length > 0 && !keys.some((key) => key.isActive)) keys[0].isActive = true;
    writeAll(keys);
  },

  async setActive(id) {
    const keys = readAll();
    requireId(keys, id);
    for (const key of keys) key.isActive = key.id === id;
    writeAll(keys);
  },

  async setModel(id, model) {
    const keys = readAll();
    requireId(keys, id);
    for (const key of keys) if (key.id === id) key.model = model;
    writeAll(keys);
  },

  async reveal(id) {
    const key = readAll().find((k) => k.id === id);
    if (!key) throw new KeyStoreError(NOT_SAVED);
    return typeof key.secret === 'string' ? key.secret : '';
  },

  async secrets() {
    return readAll().flatMap((key) => (typeof key.secret === 'string' ? [key.secret] : []));
  },
};
