// The hosted backend's REST client: bearer authentication from the session
// vault and one shared recovery of expired sessions. Requests refused with 401
// while a recovery runs wait for it instead of starting their own, so a burst
// of refusals costs one refresh. Nothing here logs a token, a password or a
// request body: errors keep the status and the answer's `detail` only.
import { logger } from '@/core/logger';
import * as pageVault from '@/vault/sessionVault';
import { backendBaseUrl } from './baseUrl';
import { createAccountCalls } from './accountCalls';

export type * from './accountCalls';

export const SESSION_EXPIRED_EVENT = 'orvane:session-expired';
export const RECOVERY_FAILED = 'Authentication recovery failed';
export const LOGOUT_TIMEOUT_MS = 5000;

/** A refused or failed backend request. `status` is absent when no answer came. */
export class BackendRequestError extends Error {
  override name = 'BackendRequestError';
  constructor(
    message: string,
    readonly status?: number,
    /** The answer's body: parsed JSON, or its text when it is not JSON. */
    readonly body?: unknown,
    /** "ECONNABORTED" when the request ran out of time. */
    readonly code?: string,
  ) {
    super(message);
  }
}

/** The parts of the session vault the client reads and writes. */
export interface TokenVault {
  getAccessToken(): string | null;
  getRefreshToken(): string | null;
  saveSession(accessToken: string, refreshToken?: string | null): Promise<void>;
  clearSession(): Promise<void>;
}

export interface BackendClientOptions {
  baseUrl?: () => string;
  vault?: TokenVault;
  fetch?: typeof fetch;
  /** Announces the end of a session; the window event by default. */
  onSessionExpired?: () => void;
}

export interface RequestOptions {
  body?: unknown;
  query?: Record<string, string>;
  timeoutMs?: number;
  /** Sent without the shared recovery (the auth calls themselves). */
  direct?: boolean;
  /** The bearer to send instead of the vault's current token. */
  token?: string | null;
}

export interface AuthAnswer {
  access_token?: string;
  refresh_token?: string;
  [key: string]: unknown;
}

export interface BackendKeySummary {
  provider: string;
  key_preview: string;
}

export interface TaskRecord {
  status?: string;
  result?: string | null;
  error?: string | null;
  finished_at?: string | null;
  artifacts?: Array<{ download_url?: string }>;
  deliverable?: { download_url?: string; file_name?: string } | null;
  [key: string]: unknown;
}

export interface SandboxAnswer {
  stdout?: string;
  stderr?: string;
  exit_code?: number;
  timed_out?: boolean;
}

function dispatchExpiry(): void {
  if (typeof window !== 'undefined') window.dispatchEvent(new Event(SESSION_EXPIRED_EVENT));
}

async function readBody(response: Response): Promise<unknown> {
  const text = await response.text().catch(() => '');
  if (text === '') return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return text;
  }
}

/** The answer's `detail` when it is a text. */
export function detailOf(body: unknown): string | undefined {
  if (typeof body !== 'object' || body === null) return undefined;
  const detail = (body as { detail?: unknown }).detail;
  return typeof detail === 'string' ? detail : undefined;
}

interface Waiter {
  resolve: (token: string) => void;
  reject: (error: unknown) => void;
}

export function createBackendClient(options: BackendClientOptions = {}) {
  const baseUrl = options.baseUrl ?? backendBaseUrl;
  const vault: TokenVault = options.vault ?? pageVault;
  const doFetch = options.fetch ?? ((input, init) => fetch(input, init));
  const expire = options.onSessionExpired ?? dispatchExpiry;

  let recovering = false;
  let waiting: Waiter[] = [];

  function url(path: string, query?: Record<string, string>): string {
    const search = query ? `?${new URLSearchParams(query).toString()}` : '';
    return `${baseUrl()}${path}${search}`;
  }

  /** One request, without recovery; a refusal becomes a `BackendRequestError`. */
  async function send<T>(method: string, path: string, opts: RequestOptions): Promise<T> {
    const token = opts.token === undefined ? vault.getAccessToken() : opts.token;
    const headers: Record<string, string> = { 'Content-Type': 'application/json' };
    if (token) headers.Authorization = `Bearer ${token}`;
    const controller = opts.timeoutMs === undefined ? undefined : new AbortController();
    const timer = controller ? setTimeout(() => controller.abort(), opts.timeoutMs) : undefined;
    let response: Response;
    try {
      response = await doFetch(url(path, opts.query), {
        method,
        headers,
        body: opts.body === undefined ? undefined : JSON.stringify(opts.body),
        signal: controller?.signal,
        credentials: 'omit',
        cache: 'no-store',
      });
    } catch (error) {
      if (controller?.signal.aborted) {
        throw new BackendRequestError(`timeout of ${opts.timeoutMs}ms exceeded`, undefined, undefined, 'ECONNABORTED');
      }
      throw new BackendRequestError(error instanceof Error ? error.message : 'Network Error');
    } finally {
      if (timer !== undefined) clearTimeout(timer);
    }
    const body = await readBody(response);
    if (!response.ok) {
      throw new BackendRequestError(
        detailOf(body) ?? `Request failed with status code ${response.status}`,
        response.status,
        body,
      );
    }
    return body as T;
  }

  function endSession(): Promise<void> {
    return vault.clearSession().finally(expire);
  }

  /** Waits for the running recovery, or runs one; answers the token to retry with. */
  async function recoverFor(refusal: unknown): Promise<string> {
    if (recovering) {
      return new Promise<string>((resolve, reject) => waiting.push({ resolve, reject }));
    }
    recovering = true;
    const release = (settle: (w: Waiter) => void) => {
      const queued = waiting;
      waiting = [];
      queued.forEach(settle);
    };
    try {
      const kept = await recoverSession();
      const token = vault.getAccessToken();
      if (kept && token) {
        release((w) => w.resolve(token));
        return token;
      }
      release((w) => w.reject(new BackendRequestError(RECOVERY_FAILED)));
      await endSession();
      throw refusal;
    } catch (error) {
      if (error !== refusal) {
        release((w) => w.reject(error));
        await endSession();
      }
      throw error;
    } finally {
      recovering = false;
    }
  }

  /** A REST call; a 401 is recovered once, shared with every other refused call. */
  async function request<T>(method: string, path: string, opts: RequestOptions = {}): Promise<T> {
    try {
      return await send<T>(method, path, opts);
    } catch (error) {
      if (opts.direct || !(error instanceof BackendRequestError) || error.status !== 401) throw error;
      const token = await recoverFor(error);
      return send<T>(method, path, { ...opts, token, direct: true });
    }
  }

  /** True when the session could be kept alive: a refresh, else a still-valid access token. */
  async function recoverSession(): Promise<boolean> {
    const refresh = vault.getRefreshToken();
    const access = vault.getAccessToken();
    if (refresh) {
      try {
        const answer = await send<AuthAnswer | undefined>('POST', '/api/auth/refresh', {
          body: { refresh_token: refresh },
          token: null,
        });
        if (answer && typeof answer.access_token === 'string' && answer.access_token) {
          await vault.saveSession(answer.access_token, answer.refresh_token ?? refresh);
          return true;
        }
      } catch (error) {
        logger.info('Session refresh refused', { status: error instanceof BackendRequestError ? error.status : undefined });
      }
    }
    if (access) {
      try {
        await send('GET', '/api/auth/me', { token: access });
        return true;
      } catch {
        // A refused token: nothing left to try.
      }
    }
    return false;
  }

  async function storeTokens(answer: AuthAnswer | undefined): Promise<AuthAnswer> {
    const result = answer ?? {};
    if (typeof result.access_token === 'string' && result.access_token) {
      await vault.saveSession(result.access_token, result.refresh_token ?? null);
    }
    return result;
  }

  return {
    request,
    recoverSession,
    getAccessToken: () => vault.getAccessToken(),
    /** The base address, for the stream and the socket. */
    baseUrl,
    fetch: doFetch,
    vault,
    endSession,

    login: async (email: string, password: string) =>
      storeTokens(await request<AuthAnswer>('POST', '/api/auth/login', { body: { email, password } })),
    signup: async (email: string, password: string, username: string) =>
      storeTokens(await request<AuthAnswer>('POST', '/api/auth/signup', { body: { email, password, username } })),
    /** Whether the backend accepts the token (status 2xx). */
    me: async (token: string) => {
      await send('GET', '/api/auth/me', { token });
      return true;
    },
    /** Ends the session here whether or not the backend answers. */
    async logout(): Promise<void> {
      const token = vault.getAccessToken();
      if (token) {
        await send('POST', '/api/auth/logout', { body: {}, token, timeoutMs: LOGOUT_TIMEOUT_MS }).catch(() => undefined);
      }
      await endSession();
    },

    listBackendKeys: async () =>
      (await request<{ keys?: BackendKeySummary[] }>('GET', '/api/auth/api-keys'))?.keys ?? [],
    saveBackendKey: async (provider: string, apiKey: string) => {
      await request('POST', '/api/auth/api-keys', { body: { provider, api_key: apiKey } });
    },
    deleteBackendKey: async (provider: string) => {
      await request('DELETE', `/api/auth/api-keys/${encodeURIComponent(provider)}`);
    },

    getTask: (taskId: string) => request<TaskRecord>('GET', `/api/agent/task/${encodeURIComponent(taskId)}`),
    taskHistory: async () => {
      const answer = await request<{ tasks?: TaskRecord[] } | TaskRecord[]>('GET', '/api/agent/history');
      return Array.isArray(answer) ? answer : (answer?.tasks ?? []);
    },
    cancelTask: async (taskId: string) => {
      await request('POST', `/api/agent/cancel/${encodeURIComponent(taskId)}`);
    },
    sandboxExecute: (body: Record<string, unknown>) => request<SandboxAnswer>('POST', '/api/sandbox/execute', { body }),

    ...createAccountCalls(request),
  };
}

export type BackendClient = ReturnType<typeof createBackendClient>;

let pageClient: BackendClient | undefined;

/** The page's one client, made on first use. */
export function backendClient(): BackendClient {
  pageClient ??= createBackendClient();
  return pageClient;
}

/** True when the session could be kept alive. */
export const recoverSession = (): Promise<boolean> => backendClient().recoverSession();
/** The current access token, or none. */
export const getAccessToken = (): string | null => backendClient().getAccessToken();
