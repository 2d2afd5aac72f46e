// The hosted backend's login tokens. In the desktop app the host keeps them in
// its session file; the browser preview, which cannot reach the host, keeps
// them in local storage. Tokens from an older page version that used local
// storage move into the host once. In the desktop app a failing host never
// sends tokens to local storage in the clear: they stay in memory until the
// page reloads. No caller ever sees a failure. No React.
import { invoke, isDesktop } from '@/core/host';
import { logger } from '@/core/logger';
import { localStore } from '@/core/storage';
import { failureText } from '@/core/failure';
import { setKnownSecrets } from '@/llm/secretFilter';

export const ACCESS_TOKEN_KEY = 'orvane_access_token';
export const REFRESH_TOKEN_KEY = 'orvane_refresh_token';
export const OLDER_ACCESS_TOKEN_KEY = 'auth_token';
export const OLDER_REFRESH_TOKEN_KEY = 'refresh_token';

const ALL_TOKEN_KEYS = [ACCESS_TOKEN_KEY, REFRESH_TOKEN_KEY, OLDER_ACCESS_TOKEN_KEY, OLDER_REFRESH_TOKEN_KEY];
const MISSING_COMMAND = /not found|unknown command|no such command/i;

interface Tokens {
  accessToken: string;
  refreshToken: string | null;
}

interface SessionTokensReply {
  access_token: string | null;
  refresh_token: string | null;
}

export interface SessionVault {
  /** Fills the memory once per page life. */
  loadSession(): Promise<void>;
  saveSession(accessToken: string, refreshToken?: string | null): Promise<void>;
  clearSession(): Promise<void>;
  getAccessToken(): string | null;
  getRefreshToken(): string | null;
}

// --- web storage -----------------------------------------------------------

function webStorage(): Storage | undefined {
  const store = localStore();
  if (!store) return undefined;
  try {
    store.getItem(ACCESS_TOKEN_KEY);
    return store;
  } catch {
    return undefined;
  }
}

/** The token under the key, else under the older key (copied forward, which may fail). */
function readWebToken(key: string, olderKey: string): string | null {
  const store = webStorage();
  if (!store) return null;
  try {
    const value = store.getItem(key);
    if (value !== null) return value;
    const older = store.getItem(olderKey);
    if (older === null) return null;
    try {
      store.setItem(key, older);
    } catch {
      // The copy is a convenience; the token is still answered.
    }
    return older;
  } catch {
    return null;
  }
}

function readWebTokens(): { accessToken: string | null; refreshToken: string | null } {
  return {
    accessToken: readWebToken(ACCESS_TOKEN_KEY, OLDER_ACCESS_TOKEN_KEY),
    refreshToken: readWebToken(REFRESH_TOKEN_KEY, OLDER_REFRESH_TOKEN_KEY),
  };
}

// An absent refresh token leaves a stored one in place.
function writeWebTokens(accessToken: string, refreshToken: string | null): void {
  const store = webStorage();
  if (!store) return;
  try {
    store.setItem(ACCESS_TOKEN_KEY, accessToken);
    if (refreshToken) store.setItem(REFRESH_TOKEN_KEY, refreshToken);
  } catch {
    // Nothing more to do: the tokens are still held in memory.
  }
}

function clearWebTokens(): void {
  const store = webStorage();
  if (!store) return;
  for (const key of ALL_TOKEN_KEYS) {
    try {
      store.removeItem(key);
    } catch {
      // Keep clearing the others.
    }
  }
}

// --- the host ----------------------------------------------------------------

async function loadFromHost(): Promise<Tokens | null> {
  const reply = await invoke<SessionTokensReply | null>('session_token_load');
  const accessToken = reply?.access_token;
  if (typeof accessToken !== 'string' || accessToken === '') return null;
  return { accessToken, refreshToken: typeof reply?.refresh_token === 'string' ? reply.refresh_token : null };
}

async function saveToHost(accessToken: string, refreshToken: string | null): Promise<void> {
  await invoke('session_token_save', { accessToken, refreshToken });
}

async function clearHost(): Promise<void> {
  await invoke('session_token_clear');
}

// --- the vault ---------------------------------------------------------------

/** A session vault with its own memory; the page uses the one below. */
export function createSessionVault(): SessionVault {
  let accessToken: string | null = null;
  let refreshToken: string | null = null;
  let loaded = false;
  // The load under way: the start-up check and an early start share one host read.
  let loading: Promise<void> | null = null;
  // Set once the host lacks the session commands; lasts for the page's life.
  let nativeDisabled = false;

  const nativeAccess = () => isDesktop() && !nativeDisabled;

  /** The failure's text for the log; a missing command turns the host road off. */
  function noteFailure(error: unknown): string {
    const reason = failureText(error);
    if (MISSING_COMMAND.test(reason)) nativeDisabled = true;
    return reason;
  }

  // The login tokens never leave in a text bound for a model.
  function tellFilter(): void {
    setKnownSecrets('session', [accessToken, refreshToken]);
  }

  function takeWebTokens(): void {
    ({ accessToken, refreshToken } = readWebTokens());
    tellFilter();
  }

  async function loadOnce(): Promise<void> {
    if (!nativeAccess()) {
      takeWebTokens();
      loaded = true;
      return;
    }
    try {
      const fromHost = await loadFromHost();
      // A save that finished while the host was answering is newer.
      if (loaded) return;
      if (fromHost) {
        ({ accessToken, refreshToken } = fromHost);
        tellFilter();
        clearWebTokens();
      } else {
        takeWebTokens();
        if (accessToken) {
          await saveToHost(accessToken, refreshToken);
          clearWebTokens();
        }
      }
    } catch (error) {
      logger.warn('Session vault unavailable, using web storage', { reason: noteFailure(error) });
      if (!loaded) takeWebTokens();
    }
    loaded = true;
  }

  return {
    async loadSession() {
      if (loaded) return;
      loading ??= loadOnce().finally(() => {
        loading = null;
      });
      return loading;
    },

    async saveSession(access, refresh) {
      accessToken = access;
      refreshToken = refresh ?? null;
      tellFilter();
      loaded = true;
      if (!isDesktop()) {
        writeWebTokens(access, refreshToken);
        return;
      }
      if (nativeDisabled) return;
      try {
        await saveToHost(access, refreshToken);
        clearWebTokens();
      } catch (error) {
        logger.warn('Session vault write failed, keeping the session in memory', { reason: noteFailure(error) });
      }
    },

    async clearSession() {
      accessToken = null;
      refreshToken = null;
      tellFilter();
      clearWebTokens();
      if (!nativeAccess()) return;
      try {
        await clearHost();
      } catch (error) {
        logger.warn('Session vault clear failed', { reason: noteFailure(error) });
      }
    },

    getAccessToken() {
      return accessToken ?? readWebToken(ACCESS_TOKEN_KEY, OLDER_ACCESS_TOKEN_KEY);
    },

    getRefreshToken() {
      return refreshToken ?? readWebToken(REFRESH_TOKEN_KEY, OLDER_REFRESH_TOKEN_KEY);
    },
  };
}

const pageSessionVault = createSessionVault();

export const loadSession = (): Promise<void> => pageSessionVault.loadSession();
export const saveSession = (accessToken: string, refreshToken?: string | null): Promise<void> =>
  pageSessionVault.saveSession(accessToken, refreshToken);
export const clearSession = (): Promise<void> => pageSessionVault.clearSession();
export const getAccessToken = (): string | null => pageSessionVault.getAccessToken();
export const getRefreshToken = (): string | null => pageSessionVault.getRefreshToken();
