// The key vault of the desktop app: one host command per operation. The host's
// failures are bare sentences and pass through unchanged.
import { invoke } from '@/core/host';
import { KeyStoreError } from './errors';
import { isKeyEntry, isKnownProvider } from './keys';
import type { KeyRecord, KeySummary, KeyVault } from './types';

/** The host's summary of a saved key, as it arrives over the bridge. */
interface CredentialSummary {
  id: string;
  provider: string;
  label: string;
  preview: string;
  model: string | null;
  base_url: string | null;
  created_at: number;
  last_used_at: number | null;
  is_active: boolean;
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

/** Maps the host's record; a provider the page does not know is shown as openai. */
export function toKeySummary(raw: CredentialSummary): KeySummary {
  const summary: KeySummary = {
    id: String(raw.id),
    provider: isKnownProvider(raw.provider) ? raw.provider : 'openai',
    label: String(raw.label),
    preview: String(raw.preview),
    createdAt: Number(raw.created_at),
    isActive: raw.is_active === true,
  };
  const model = text(raw.model);
  const baseUrl = text(raw.base_url);
  if (model !== undefined) summary.model = model;
  if (baseUrl !== undefined) summary.baseUrl = baseUrl;
  if (typeof raw.last_used_at === 'number') summary.lastUsedAt = raw.last_used_at;
  return summary;
}

async function listAll(): Promise<CredentialSummary[]> {
  const reply = await invoke<CredentialSummary[]>('credentials_list');
  return Array.isArray(reply) ? reply : [];
}

export const nativeKeyVault: KeyVault = {
  secure: true,

  async list() {
    return (await listAll()).filter((raw) => isKeyEntry(raw.provider)).map(toKeySummary);
  },

  async listTokens(provider) {
    return (await listAll())
      .filter((raw) => raw.provider === provider)
      .map((raw) => ({ id: String(raw.id), label: String(raw.label), isActive: raw.is_active === true }));
  },

  async save(record: KeyRecord) {
    const reply = await invoke<CredentialSummary>('credentials_save', {
      input: {
        provider: record.provider,
        label: record.label,
        secret: record.secret,
        preview: record.preview,
        model: record.model ?? null,
        base_url: record.baseUrl ?? null,
      },
    });
    return toKeySummary(reply);
  },

  async remove(id) {
    await invoke('credentials_delete', { id });
  },

  async setActive(id) {
    await invoke('credentials_set_active', { id });
  },

  async setModel(id, model) {
    await invoke('credentials_set_model', { id, model });
  },

  async reveal(id) {
    const secret = await invoke<unknown>('credentials_reveal', { id });
    if (typeof secret !== 'string') throw new KeyStoreError('The key store answered without the key');
    return secret;
  },

  async secrets() {
    const reply = await invoke<unknown>('credentials_secrets');
    return Array.isArray(reply) ? reply.filter((secret): secret is string => typeof secret === 'string') : [];
  },
};
