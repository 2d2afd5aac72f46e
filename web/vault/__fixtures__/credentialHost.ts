// An in-memory stand-in for the host's key store, answering the credentials_*
// commands through the fake bridge the way the host does: update in place by
// provider and label, first key active, the 50-key limit, "no longer saved".
import { installFakeBridge, type FakeBridge } from '@/test/fakeBridge';

export interface StoredCredential {
  id: string;
  provider: string;
  label: string;
  secret: string;
  preview: string;
  model: string | null;
  base_url: string | null;
  created_at: number;
  last_used_at: number | null;
}

export interface CredentialHost {
  bridge: FakeBridge;
  credentials: StoredCredential[];
  activeId: string | null;
}

export const LIMIT_SENTENCE = 'You have reached the limit of 50 saved keys. Delete one first.';
export const NOT_SAVED = 'That key is no longer saved';

export function installCredentialHost(
  seed: { credentials?: StoredCredential[]; activeId?: string | null } = {},
): CredentialHost {
  let clock = 1_000;
  const host = { credentials: [...(seed.credentials ?? [])], activeId: seed.activeId ?? null } as CredentialHost;
  const summary = (c: StoredCredential) => ({
    id: c.id,
    provider: c.provider,
    label: c.label,
    preview: c.preview,
    model: c.model,
    base_url: c.base_url,
    created_at: c.created_at,
    last_used_at: c.last_used_at,
    is_active: host.activeId !== null && host.activeId === c.id,
  });
  const find = (id: unknown) => {
    const found = host.credentials.find((c) => c.id === id);
    if (!found) throw NOT_SAVED;
    return found;
  };

  host.bridge = installFakeBridge({
    credentials_list: () => host.credentials.map(summary),
    credentials_save: (args) => {
      const input = args!.input as Omit<StoredCredential, 'id' | 'created_at' | 'last_used_at'>;
      let saved = host.credentials.find((c) => c.provider === input.provider && c.label === input.label);
      if (saved) {
        Object.assign(saved, { secret: input.secret, preview: input.preview, model: input.model, base_url: input.base_url });
      } else {
        if (host.credentials.length >= 50) throw LIMIT_SENTENCE;
        clock += 1;
        saved = { ...input, id: `${input.provider}-${clock}`, created_at: clock, last_used_at: null };
        host.credentials.push(saved);
      }
      if (host.activeId === null) host.activeId = saved.id;
      return summary(saved);
    },
    credentials_delete: (args) => {
      find(args!.id);
      host.credentials = host.credentials.filter((c) => c.id !== args!.id);
      if (host.activeId === args!.id) host.activeId = host.credentials[0]?.id ?? null;
      return null;
    },
    credentials_set_active: (args) => {
      host.activeId = find(args!.id).id;
      return null;
    },
    credentials_set_model: (args) => {
      const model = args!.model as string | null;
      find(args!.id).model = model && model.trim() ? model : null;
      return null;
    },
    credentials_reveal: (args) => {
      const found = find(args!.id);
      clock += 1;
      found.last_used_at = clock;
      return found.secret;
    },
    credentials_secrets: () => host.credentials.map((c) => c.secret),
  });
  return host;
}

/** A stored key with the given fields, the rest filled in. */
export function storedCredential(fields: Partial<StoredCredential> & Pick<StoredCredential, 'id' | 'provider'>): StoredCredential {
  return {
    label: fields.id,
    secret: `secret-of-${fields.id}`,
    preview: '••••',
    model: null,
    base_url: null,
    created_at: 1,
    last_used_at: null,
    ...fields,
  };
}
