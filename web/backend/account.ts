// What the hosted backend keeps for the account and the settings page shows:
// the sandbox quota, the long-term memories and the provider keys, through the
// REST client's calls, asked only while a session is held.
import {
  BackendRequestError,
  backendClient,
  detailOf,
  type BackendClient,
  type BackendKeySummary,
  type BackendMemory,
  type SandboxQuota,
} from './client';

export type { BackendMemory, SandboxQuota };

/** The calls the backend settings cards make. */
export interface AccountApi {
  listBackendKeys(): Promise<BackendKeySummary[]>;
  saveBackendKey(provider: string, apiKey: string): Promise<void>;
  deleteBackendKey(provider: string): Promise<void>;
  sandboxQuota(): Promise<SandboxQuota>;
  listMemories(): Promise<BackendMemory[]>;
  deleteMemory(type: string, key: string): Promise<void>;
  deleteAllMemories(): Promise<void>;
}

export const NOT_SIGNED_IN = 'Not signed in to the backend.';

/**
 * Refuses before any request when no session is held: a refused request would
 * run the session recovery, and its failure ends the session, which would
 * send a user working locally back to the login screen.
 */
export function signedIn<A extends unknown[], T>(client: Pick<BackendClient, 'getAccessToken'>, call: (...args: A) => Promise<T>) {
  return (...args: A): Promise<T> =>
    client.getAccessToken() ? call(...args) : Promise.reject(new BackendRequestError(NOT_SIGNED_IN));
}

export function accountApi(client: BackendClient = backendClient()): AccountApi {
  const api: AccountApi = {
    listBackendKeys: () => client.listBackendKeys(),
    saveBackendKey: (provider, apiKey) => client.saveBackendKey(provider, apiKey),
    deleteBackendKey: (provider) => client.deleteBackendKey(provider),
    sandboxQuota: () => client.sandboxQuota(),
    listMemories: () => client.listMemories(),
    deleteMemory: (type, key) => client.deleteMemory(type, key),
    deleteAllMemories: () => client.deleteAllMemories(),
  };
  return guarded(client, api);
}

/** Every call of `api` behind `signedIn`. */
export function guarded<T extends object>(client: Pick<BackendClient, 'getAccessToken'>, api: T): T {
  const out = {} as Record<string, unknown>;
  for (const [name, call] of Object.entries(api)) {
    out[name] = typeof call === 'function' ? signedIn(client, call as (...args: unknown[]) => Promise<unknown>) : call;
  }
  return out as T;
}

/**
 * The sentence of a failed backend call: the answer's `detail` text, the
 * `detail` inside an object `detail` (unless `nested` is false), "Request
 * failed (HTTP {})" when an answer came, else the error's own message.
 */
export function backendErrorText(error: unknown, nested = true): string | undefined {
  if (error instanceof BackendRequestError) {
    const body = error.body;
    const detail = detailOf(body);
    if (detail !== undefined) return detail;
    if (nested && typeof body === 'object' && body !== null) {
      const inner = detailOf((body as { detail?: unknown }).detail);
      if (inner !== undefined) return inner;
    }
    if (error.status !== undefined) return `Request failed (HTTP ${error.status})`;
    return error.message || undefined;
  }
  if (error instanceof Error) return error.message || undefined;
  return typeof error === 'string' && error !== '' ? error : undefined;
}
