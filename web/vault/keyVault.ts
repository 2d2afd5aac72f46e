// The page's key vault: the user's provider keys, kept by the host in the
// desktop app and in browser storage in the preview (chosen at every call, as
// the bridge may appear after load). Also resolves the model configuration
// that every model call uses. No React, no DOM.
import { isDesktop } from '@/core/host';
import { logger } from '@/core/logger';
import { PROVIDERS, findProvider, setKnownSecrets, type LLMConfig, type ProviderId } from '@/llm';
import { scrubSecret } from '@/llm/redact';
import { AmbiguousKeyError, KeyStoreError } from './errors';
import { defaultKeyLabel, detectKeyProvider, maskKey, MCP_TOKEN_PROVIDER, providerLabel, validateKey } from './keys';
import { nativeKeyVault } from './nativeKeyVault';
import { localStore } from '@/core/storage';
import type { KeyRecord, KeySummary, KeyVault } from './types';
import { webStorageKeyVault } from './webStorageKeyVault';
import { failureText } from '@/core/failure';

export const LEGACY_CONFIG_STORAGE_KEY = 'orvane_local_llm_config';

/** The vault in use right now. */
export function currentKeyVault(): KeyVault {
  return isDesktop() ? nativeKeyVault : webStorageKeyVault;
}

/** True when keys are kept by the host rather than in browser storage. */
export async function isSecureVault(): Promise<boolean> {
  return currentKeyVault().secure;
}

// ---------------------------------------------------------------------------
// Key-change listeners. Modules that latch a cloud provider off after a
// failure (the vision paths) register here when they load, so a new, removed
// or switched key gives them a fresh try. A module that never loaded has no
// latch to reset, which is why nothing is imported from here.

type KeysChangedListener = () => unknown;
const keysChangedListeners = new Set<KeysChangedListener>();

/** Calls the listener after every save, removal or switch of the active key. */
export function onKeysChanged(listener: KeysChangedListener): () => void {
  keysChangedListeners.add(listener);
  return () => keysChangedListeners.delete(listener);
}

// In the background: a listener's failure must never fail the key operation.
function announceKeysChanged(): void {
  for (const listener of keysChangedListeners) {
    void Promise.resolve()
      .then(listener)
      .catch(() => {});
  }
}

// ---------------------------------------------------------------------------

/** The saved keys: the active one first, then the newest first. */
export async function listKeys(): Promise<KeySummary[]> {
  const keys = await currentKeyVault().list();
  return [...keys].sort((a, b) => Number(b.isActive) - Number(a.isActive) || b.createdAt - a.createdAt);
}

export interface SaveKeyInput {
  key: string;
  provider?: ProviderId;
  label?: string;
  model?: string;
  baseUrl?: string;
}

function trimmedOrAbsent(value: string | undefined): string | undefined {
  const trimmed = value?.trim();
  return trimmed ? trimmed : undefined;
}

/**
 * Saves a key. Throws `AmbiguousKeyError` when no provider is given and the
 * key's shape does not settle it, `KeyStoreError` for a key that cannot be
 * right; the host's own refusals pass through as its sentences.
 */
export async function saveKey(input: SaveKeyInput): Promise<KeySummary> {
  const key = input.key.trim();
  const detection = detectKeyProvider(key);
  const provider = input.provider ?? (detection.confidence === 'certain' ? detection.provider : null);
  if (!provider) throw new AmbiguousKeyError(detection);

  const problem = validateKey(provider, key);
  if (problem) throw new KeyStoreError(problem);

  const vault = currentKeyVault();
  let label = input.label?.trim() ?? '';
  if (!label) label = defaultKeyLabel(provider, key, (await vault.list()).map((k) => k.label));

  const record: KeyRecord = { provider, label, secret: key, preview: maskKey(key) };
  const model = trimmedOrAbsent(input.model);
  const baseUrl = trimmedOrAbsent(input.baseUrl);
  if (model) record.model = model;
  if (baseUrl) record.baseUrl = baseUrl;

  let saved = await vault.save(record);
  if (!saved.isActive && (await activeOnToken(vault, saved.id))) saved = { ...saved, isActive: true };
  announceKeysChanged();
  return saved;
}

/**
 * The store makes its first entry active, and passes the mark on to the first
 * remaining one, whether key or MCP token; the mark belongs on a key. Moves it
 * to `keyId` when a token holds it; true when it moved.
 */
async function activeOnToken(vault: KeyVault, keyId: string): Promise<boolean> {
  // The key operation itself has succeeded; a failure here only leaves the mark where it was.
  try {
    const tokens = await vault.listTokens(MCP_TOKEN_PROVIDER);
    if (!tokens.some((token) => token.isActive)) return false;
    await vault.setActive(keyId);
    return true;
  } catch (error) {
    logger.warn('Could not move the active mark from an MCP token to a key', { reason: failureText(error, 'unknown') });
    return false;
  }
}

export async function removeKey(id: string): Promise<void> {
  const vault = currentKeyVault();
  await vault.remove(id);
  const first = await vault.list().then(
    ([key]) => key,
    () => undefined,
  );
  if (first) await activeOnToken(vault, first.id);
  announceKeysChanged();
}

export async function setActiveKey(id: string): Promise<void> {
  await currentKeyVault().setActive(id);
  announceKeysChanged();
}

/**
 * Hands every saved key and token to the secret filter, so none of them
 * leaves in a text bound for a model, whatever its shape; called at start and
 * after every key change. A failure keeps what the filter knew and is logged.
 */
export async function refreshKnownKeySecrets(): Promise<void> {
  try {
    setKnownSecrets('key vault', await currentKeyVault().secrets());
  } catch (error) {
    logger.warn('Could not hand the saved keys to the secret filter', { reason: failureText(error, 'unknown') });
  }
}

/** Sets the key's preferred model; a blank model means the provider's default. */
export async function setKeyModel(id: string, model: string | null | undefined): Promise<void> {
  await currentKeyVault().setModel(id, trimmedOrAbsent(model ?? undefined) ?? null);
}

/**
 * The model configuration of the key with the id, or without an id of the
 * active key (else the first one); null when there is no such key. Reveals the
 * secret only for a provider that needs one; a failed reveal propagates.
 */
export async function resolveConfig(keyId?: string): Promise<LLMConfig | null> {
  const vault = currentKeyVault();
  const keys = await vault.list();
  if (keys.length === 0) return null;
  const key = keyId !== undefined ? keys.find((k) => k.id === keyId) : (keys.find((k) => k.isActive) ?? keys[0]);
  if (!key) return null;

  const info = PROVIDERS[key.provider];
  const config: LLMConfig = {
    provider: key.provider,
    baseUrl: key.baseUrl || info.baseUrl,
    model: key.model || info.defaultModel,
    keyId: key.id,
    label: key.label,
  };
  if (info.requiresKey) config.apiKey = await vault.reveal(key.id);
  return config;
}

// ---------------------------------------------------------------------------
// The older page kept one configuration in browser storage; it moves into the
// vault once, and stays put when the move fails so the next start retries.

interface LegacyConfig {
  provider?: unknown;
  apiKey?: unknown;
  model?: unknown;
  baseUrl?: unknown;
}

function optionalText(value: unknown): string | undefined {
  return typeof value === 'string' ? trimmedOrAbsent(value) : undefined;
}

/** Moves the older single-key configuration into the vault; true when one was moved. */
export async function importLegacyKeyConfig(): Promise<boolean> {
  const store = localStore();
  const raw = store?.getItem(LEGACY_CONFIG_STORAGE_KEY);
  if (!store || raw == null) return false;

  let secret = '';
  try {
    const parsed: unknown = JSON.parse(raw);
    const legacy: LegacyConfig = typeof parsed === 'object' && parsed !== null ? parsed : {};
    const info = typeof legacy.provider === 'string' ? findProvider(legacy.provider) : undefined;
    secret = typeof legacy.apiKey === 'string' ? legacy.apiKey.trim() : '';
    if (!info || (info.requiresKey && secret === '')) {
      store.removeItem(LEGACY_CONFIG_STORAGE_KEY);
      return false;
    }

    const record: KeyRecord = {
      provider: info.id,
      label: `${providerLabel(info.id)} (imported)`,
      secret,
      preview: secret ? maskKey(secret) : '—',
    };
    const model = optionalText(legacy.model);
    const baseUrl = optionalText(legacy.baseUrl);
    if (model) record.model = model;
    if (baseUrl) record.baseUrl = baseUrl;
    await currentKeyVault().save(record);

    store.removeItem(LEGACY_CONFIG_STORAGE_KEY);
    logger.info('Imported the previously saved LLM key into the key vault', { provider: info.id });
    return true;
  } catch (error) {
    // A parse error quotes the entry, key included; the log gets neither.
    const reason = error instanceof SyntaxError ? 'the saved entry is not valid JSON' : failureText(error);
    logger.error('Could not import the legacy LLM config', scrubSecret(reason, secret));
    return false;
  }
}
