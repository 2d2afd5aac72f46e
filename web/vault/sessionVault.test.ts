import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import { installFakeBridge, type FakeHandler } from '@/test/fakeBridge';
import { redactSecrets, SECRET_PLACEHOLDER as SECRET, setKnownSecrets } from '@/llm/secretFilter';
import { createSessionVault } from './sessionVault';

const ALL_KEYS = ['orvane_access_token', 'orvane_refresh_token', 'auth_token', 'refresh_token'];

function webTokens(): Record<string, string | null> {
  return Object.fromEntries(ALL_KEYS.map((key) => [key, localStorage.getItem(key)]));
}

function seed(values: Record<string, string>): void {
  for (const [key, value] of Object.entries(values)) localStorage.setItem(key, value);
}

/** A host whose session file holds the given tokens. */
function sessionHost(file: { access_token: string | null; refresh_token: string | null } = { access_token: null, refresh_token: null }) {
  const handlers: Record<string, FakeHandler> = {
    session_token_load: () => ({ ...file }),
    session_token_save: (args) => {
      file.access_token = args!.accessToken as string;
      file.refresh_token = (args!.refreshToken as string | null) || null;
      return null;
    },
    session_token_clear: () => {
      file.access_token = null;
      file.refresh_token = null;
      return null;
    },
  };
  return { file, bridge: installFakeBridge(handlers) };
}

let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  localStorage.clear();
  warn = vi.spyOn(logger, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  setKnownSecrets('session', []);
});

describe('session vault and the secret filter', () => {
  const ACCESS = 'access-Token-0123456789';
  const REFRESH = 'refresh-Token-9876543210';
  const shown = () => redactSecrets(`a=${ACCESS} r=${REFRESH}`);

  it('hands the tokens to the filter when they are loaded, saved or cleared', async () => {
    sessionHost({ access_token: ACCESS, refresh_token: REFRESH });
    const vault = createSessionVault();
    expect(shown()).toBe(`a=${ACCESS} r=${REFRESH}`);
    await vault.loadSession();
    expect(shown()).toBe(`a=${SECRET} r=${SECRET}`);
    await vault.clearSession();
    expect(shown()).toBe(`a=${ACCESS} r=${REFRESH}`);
    await vault.saveSession(ACCESS);
    expect(shown()).toBe(`a=${SECRET} r=${REFRESH}`);
  });

  it('hands over tokens found in web storage too', async () => {
    seed({ orvane_access_token: ACCESS, orvane_refresh_token: REFRESH });
    await createSessionVault().loadSession();
    expect(shown()).toBe(`a=${SECRET} r=${SECRET}`);
  });
});

describe('session vault in the browser preview', () => {
  it.each<[string, Record<string, string>, string | null, string | null]>([
    ['current keys', { orvane_access_token: 'a1', orvane_refresh_token: 'r1' }, 'a1', 'r1'],
    ['older keys only', { auth_token: 'a0', refresh_token: 'r0' }, 'a0', 'r0'],
    ['current keys win over older ones', { orvane_access_token: 'a1', auth_token: 'a0', refresh_token: 'r0' }, 'a1', 'r0'],
    ['nothing stored', {}, null, null],
  ])('loads from web storage: %s', async (_name, stored, access, refresh) => {
    seed(stored);
    const vault = createSessionVault();
    await vault.loadSession();
    expect([vault.getAccessToken(), vault.getRefreshToken()]).toEqual([access, refresh]);
  });

  it('copies an older token forward and leaves the older key in place', () => {
    seed({ auth_token: 'a0' });
    expect(createSessionVault().getAccessToken()).toBe('a0');
    expect(webTokens()).toMatchObject({ orvane_access_token: 'a0', auth_token: 'a0' });
  });

  it('saves to web storage, keeping an older refresh token when none is given', async () => {
    seed({ refresh_token: 'r0' });
    const vault = createSessionVault();
    await vault.saveSession('a1');
    expect(webTokens()).toEqual({ orvane_access_token: 'a1', orvane_refresh_token: null, auth_token: null, refresh_token: 'r0' });
    expect(vault.getAccessToken()).toBe('a1');
    expect(vault.getRefreshToken()).toBe('r0');
  });

  it('clears all four keys and the memory', async () => {
    seed({ orvane_access_token: 'a1', orvane_refresh_token: 'r1', auth_token: 'a0', refresh_token: 'r0' });
    const vault = createSessionVault();
    await vault.loadSession();
    await vault.clearSession();
    expect(webTokens()).toEqual({ orvane_access_token: null, orvane_refresh_token: null, auth_token: null, refresh_token: null });
    expect([vault.getAccessToken(), vault.getRefreshToken()]).toEqual([null, null]);
  });
});

describe('session vault in the desktop app', () => {
  it("takes the host's tokens and clears web storage", async () => {
    seed({ orvane_access_token: 'stale', auth_token: 'older' });
    const host = sessionHost({ access_token: 'a1', refresh_token: 'r1' });
    const vault = createSessionVault();
    await vault.loadSession();
    expect([vault.getAccessToken(), vault.getRefreshToken()]).toEqual(['a1', 'r1']);
    expect(Object.values(webTokens())).toEqual([null, null, null, null]);
    expect(host.bridge.calls).toEqual([{ cmd: 'session_token_load', args: undefined }]);
  });

  it('reads the host once when the session is asked for again while the first read runs', async () => {
    const host = sessionHost({ access_token: 'a1', refresh_token: 'r1' });
    const vault = createSessionVault();
    // The page starts a read ahead of the start-up check, which asks again.
    await Promise.all([vault.loadSession(), vault.loadSession()]);
    expect(vault.getAccessToken()).toBe('a1');
    expect(host.bridge.calls).toEqual([{ cmd: 'session_token_load', args: undefined }]);
  });

  it('moves an older page version\'s token into the host, then clears web storage', async () => {
    seed({ auth_token: 'a0' });
    const host = sessionHost();
    const vault = createSessionVault();
    await vault.loadSession();
    expect(host.bridge.calls).toEqual([
      { cmd: 'session_token_load', args: undefined },
      { cmd: 'session_token_save', args: { accessToken: 'a0', refreshToken: null } },
    ]);
    expect(host.file).toEqual({ access_token: 'a0', refresh_token: null });
    expect(Object.values(webTokens())).toEqual([null, null, null, null]);
    expect(vault.getAccessToken()).toBe('a0');
  });

  it('loads once per page life, and not at all after a save', async () => {
    const host = sessionHost({ access_token: 'a1', refresh_token: null });
    const vault = createSessionVault();
    await vault.loadSession();
    await vault.loadSession();
    expect(host.bridge.calls).toHaveLength(1);

    const saved = createSessionVault();
    await saved.saveSession('a2', 'r2');
    await saved.loadSession();
    expect(host.bridge.calls.map((c) => c.cmd)).toEqual(['session_token_load', 'session_token_save']);
    expect(saved.getAccessToken()).toBe('a2');
  });

  it('keeps a save that lands while the host is still answering a load', async () => {
    let answer: (value: unknown) => void = () => {};
    installFakeBridge({
      session_token_load: () => new Promise((resolve) => (answer = resolve)),
      session_token_save: () => null,
    });
    const vault = createSessionVault();
    const loading = vault.loadSession();
    await vault.saveSession('fresh', 'fresh-r');
    answer({ access_token: 'stale', refresh_token: 'stale-r' });
    await loading;
    expect([vault.getAccessToken(), vault.getRefreshToken()]).toEqual(['fresh', 'fresh-r']);
  });

  it('saves to the host and clears web storage', async () => {
    seed({ auth_token: 'a0' });
    const host = sessionHost();
    await createSessionVault().saveSession('a1', 'r1');
    expect(host.bridge.calls).toEqual([{ cmd: 'session_token_save', args: { accessToken: 'a1', refreshToken: 'r1' } }]);
    expect(Object.values(webTokens())).toEqual([null, null, null, null]);
  });

  it('keeps tokens in memory, never in web storage, when the host refuses a save', async () => {
    installFakeBridge({
      session_token_save: () => {
        throw 'Could not access the key store: No space left on device';
      },
    });
    const vault = createSessionVault();
    await vault.saveSession('a1', 'r1');
    await vault.saveSession('a2', 'r2');
    expect(Object.values(webTokens())).toEqual([null, null, null, null]);
    expect([vault.getAccessToken(), vault.getRefreshToken()]).toEqual(['a2', 'r2']);
    expect(warn).toHaveBeenCalledWith('Session vault write failed, keeping the session in memory', {
      reason: 'Could not access the key store: No space left on device',
    });
    // Not a missing command: the host is tried again.
    expect(warn).toHaveBeenCalledTimes(2);
  });

  it('turns the host road off for good when the session commands are missing', async () => {
    seed({ orvane_access_token: 'a0' });
    const fake = installFakeBridge({});
    const vault = createSessionVault();
    await vault.loadSession();
    expect(vault.getAccessToken()).toBe('a0');
    expect(warn).toHaveBeenCalledWith('Session vault unavailable, using web storage', {
      reason: 'command session_token_load not found',
    });

    await vault.saveSession('a1', 'r1');
    await vault.clearSession();
    await vault.saveSession('a2');
    expect(fake.calls.map((c) => c.cmd)).toEqual(['session_token_load']);
    expect(Object.values(webTokens())).toEqual([null, null, null, null]);
    expect(vault.getAccessToken()).toBe('a2');
  });

  it.each(['Unknown command: session_token_save', 'no such command', 'NOT FOUND'])(
    'counts "%s" as a missing command',
    async (sentence) => {
      const fake = installFakeBridge({
        session_token_save: () => {
          throw sentence;
        },
      });
      const vault = createSessionVault();
      await vault.saveSession('a1');
      await vault.saveSession('a2');
      expect(fake.calls).toHaveLength(1);
    },
  );

  it('falls back to web storage when loading fails, leaving it in place', async () => {
    seed({ orvane_access_token: 'a0', orvane_refresh_token: 'r0' });
    installFakeBridge({
      session_token_load: () => {
        throw 'Could not access the key store: the session file is implausibly large';
      },
    });
    const vault = createSessionVault();
    await vault.loadSession();
    expect([vault.getAccessToken(), vault.getRefreshToken()]).toEqual(['a0', 'r0']);
    expect(webTokens().orvane_access_token).toBe('a0');
  });

  it('clears memory, web storage and the host file; a failed clear is only logged', async () => {
    const host = sessionHost({ access_token: 'a1', refresh_token: 'r1' });
    const vault = createSessionVault();
    await vault.loadSession();
    seed({ auth_token: 'a0' });
    await vault.clearSession();
    expect(host.file).toEqual({ access_token: null, refresh_token: null });
    expect([vault.getAccessToken(), vault.getRefreshToken()]).toEqual([null, null]);
    expect(webTokens().auth_token).toBeNull();

    host.bridge.handlers.session_token_clear = () => {
      throw 'Could not access the key store: Permission denied';
    };
    await expect(vault.clearSession()).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith('Session vault clear failed', { reason: 'Could not access the key store: Permission denied' });
  });
});
