// The gate's decisions and words: the start-up check's matrix, the re-check,
// and the notification for each way a login can fail.
import { describe, expect, it, vi } from 'vitest';
import { BackendRequestError } from './client';
import { authFailureText, recheckSession, signupUsername, startupCheck } from './session';

type Me = 'ok' | 'refused' | 'unreachable';

function deps(o: { token?: string | null; me?: Me; recovers?: boolean; model?: boolean; loggedOut?: boolean; lateToken?: boolean }) {
  let token = o.lateToken ? null : (o.token ?? null);
  const client = {
    getAccessToken: () => token,
    me: vi.fn(async () => {
      if (o.me === 'refused') throw new BackendRequestError('no', 401, {});
      if (o.me === 'unreachable') throw new BackendRequestError('Network Error');
      return true;
    }),
    recoverSession: vi.fn(async () => o.recovers ?? false),
  };
  return {
    client,
    loadSession: vi.fn(async () => {
      // Tokens kept only by the host arrive with the first-use load.
      if (o.lateToken) token = o.token ?? null;
    }),
    explicitLogout: () => o.loggedOut ?? false,
    hasModelConfig: vi.fn(async () => o.model ?? false),
  };
}

describe('startupCheck', () => {
  it.each<[string, Parameters<typeof deps>[0], boolean]>([
    ['an accepted token', { token: 't', me: 'ok' }, true],
    ['an accepted token kept only by the host', { token: 't', me: 'ok', lateToken: true }, true],
    ['the explicit-logout flag beats valid tokens', { token: 't', me: 'ok', loggedOut: true }, false],
    ['no token, even with a model configuration', { token: null, model: true }, false],
    ['a refused token that recovers', { token: 't', me: 'refused', recovers: true }, true],
    ['a refused token, no recovery, a model configuration', { token: 't', me: 'refused', model: true }, true],
    ['a refused token, no recovery, no model', { token: 't', me: 'refused' }, false],
    ['an unreachable backend with a model configuration', { token: 't', me: 'unreachable', model: true }, true],
    ['an unreachable backend without one', { token: 't', me: 'unreachable' }, false],
  ])('%s', async (_name, o, shown) => {
    const d = deps(o);
    expect(await startupCheck(d)).toBe(shown);
    expect(d.loadSession).toHaveBeenCalledTimes(1);
    if (o.loggedOut || !o.token) expect(d.client.me).not.toHaveBeenCalled();
    // An unreachable backend is not asked to recover.
    if (o.me === 'unreachable') expect(d.client.recoverSession).not.toHaveBeenCalled();
  });
});

describe('recheckSession', () => {
  it.each<[string, Parameters<typeof deps>[0], boolean]>([
    ['no token sends nothing', { token: null }, true],
    ['an accepted token', { token: 't', me: 'ok' }, true],
    ['a network failure changes nothing', { token: 't', me: 'unreachable' }, true],
    ['a refused token that recovers', { token: 't', me: 'refused', recovers: true }, true],
    ['a refused token that does not', { token: 't', me: 'refused' }, false],
  ])('%s', async (_name, o, kept) => {
    const d = deps(o);
    expect(await recheckSession(d.client)).toBe(kept);
    if (!o.token) expect(d.client.me).not.toHaveBeenCalled();
  });
});

describe('authFailureText', () => {
  const http = (status: number, body?: unknown) => new BackendRequestError('x', status, body);
  it.each<[string, unknown, boolean, string]>([
    ['a time-out by code', new BackendRequestError('aborted', undefined, undefined, 'ECONNABORTED'), true, 'Request timed out connecting to backend. Please check your network.'],
    ['a time-out by message', new Error('timeout of 5000ms exceeded'), true, 'Request timed out connecting to backend. Please check your network.'],
    ['the answer\'s detail', http(400, { detail: 'Email already registered' }), true, 'Email already registered'],
    ['401', http(401, {}), true, 'Incorrect email or password. Please verify your credentials.'],
    ['403', http(403), true, 'Incorrect email or password. Please verify your credentials.'],
    ['a server error', http(502, 'Bad gateway'), true, 'Backend server error (502). The cloud service may be restarting.'],
    ['another status', http(422, { detail: [{ msg: 'bad' }] }), true, 'Request failed (HTTP 422)'],
    ['no answer while offline', new BackendRequestError('Failed to fetch'), false, 'No internet connection detected. Please check your network connection.'],
    ['no answer while online', new BackendRequestError('Failed to fetch'), true, 'Unable to reach backend (CORS / CSP or backend offline). Please verify internet connection or try again shortly.'],
  ])('%s', (_name, error, online, text) => {
    expect(authFailureText(error, 'login', online)).toBe(text);
  });

  it('an empty detail falls back to the mode\'s sentence', () => {
    expect(authFailureText(http(400, { detail: '' }), 'login', true)).toBe('Failed to log in. Please try again.');
    expect(authFailureText(http(400, { detail: '' }), 'signup', true)).toBe('Failed to create account. Please try again.');
  });
});

describe('signupUsername', () => {
  it.each([
    ['', ' ada@example.org ', 'ada'],
    ['  ', 'bob@x.io', 'bob'],
    [' Carol ', 'c@x.io', 'Carol'],
  ])('%j for %j is %j', (username, email, sent) => {
    expect(signupUsername(username, email)).toBe(sent);
  });
});
