// @vitest-environment node
// The REST client against a local fake backend: the shared recovery of
// refused requests, the session recovery's order, and the auth calls.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BackendRequestError, createBackendClient, RECOVERY_FAILED } from './client';
import { type FakeBackend, json, memoryVault, startFakeBackend } from './__fixtures__/fakeBackend';

// A loaded machine answers slowly; the waits catch hangs, not slowness.
const WAIT = { timeout: 15_000 };

let backend: FakeBackend;
beforeEach(async () => {
  backend = await startFakeBackend();
});
afterEach(async () => {
  await backend.close();
});

function client(vault = memoryVault('old-access', 'refresh-1')) {
  const expired = vi.fn();
  return { vault, expired, api: createBackendClient({ baseUrl: () => backend.baseUrl, vault, onSessionExpired: expired }) };
}

const calls = (path: string) => backend.requests.filter((r) => r.path === path);

describe('shared recovery of refused requests', () => {
  it('refreshes once for three requests refused at once, then repeats each with the new token', async () => {
    backend.routes.set('GET /api/agent/task/t1', (req, res) =>
      req.authorization === 'Bearer new-access' ? json(res, 200, { status: 'done', id: req.path }) : json(res, 401, { detail: 'expired' }),
    );
    let releaseRefresh!: () => void;
    const refreshGate = new Promise<void>((resolve) => (releaseRefresh = resolve));
    backend.routes.set('POST /api/auth/refresh', async (_req, res) => {
      await refreshGate;
      json(res, 200, { access_token: 'new-access' });
    });
    const { api, vault, expired } = client();
    const answers = Promise.all([api.getTask('t1'), api.getTask('t1'), api.getTask('t1')]);
    await vi.waitFor(() => expect(calls('/api/auth/refresh')).toHaveLength(1), WAIT);
    // Let all three refusals arrive before the refresh answers.
    await vi.waitFor(() => expect(calls('/api/agent/task/t1')).toHaveLength(3), WAIT);
    releaseRefresh();
    expect((await answers).map((t) => t.status)).toEqual(['done', 'done', 'done']);
    expect(calls('/api/auth/refresh')).toHaveLength(1);
    expect(calls('/api/auth/refresh')[0].body).toEqual({ refresh_token: 'refresh-1' });
    expect(calls('/api/auth/refresh')[0].authorization).toBeUndefined();
    expect(calls('/api/agent/task/t1').map((r) => r.authorization)).toEqual([
      'Bearer old-access',
      'Bearer old-access',
      'Bearer old-access',
      'Bearer new-access',
      'Bearer new-access',
      'Bearer new-access',
    ]);
    // A refresh answer without a new refresh token keeps the old one.
    expect([vault.access, vault.refresh]).toEqual(['new-access', 'refresh-1']);
    expect(expired).not.toHaveBeenCalled();
  });

  it('keeps a session whose refresh fails while its access token is still valid', async () => {
    let refused = false;
    backend.routes.set('GET /api/agent/history', (_req, res) => {
      if (refused) return json(res, 200, { tasks: [{ status: 'done' }] });
      refused = true;
      json(res, 401, {});
    });
    backend.routes.set('POST /api/auth/refresh', (_req, res) => json(res, 500, { detail: 'down' }));
    backend.routes.set('GET /api/auth/me', (req, res) => json(res, req.authorization === 'Bearer old-access' ? 200 : 401, {}));
    const { api, vault } = client();
    expect(await api.taskHistory()).toEqual([{ status: 'done' }]);
    expect(calls('/api/agent/history').map((r) => r.authorization)).toEqual(['Bearer old-access', 'Bearer old-access']);
    expect(vault.cleared).toBe(0);
  });

  it('ends the session when recovery fails: the first refusal fails its request, queued ones fail with the recovery error', async () => {
    backend.routes.set('GET /api/agent/task/a', (_req, res) => json(res, 401, { detail: 'token expired' }));
    let releaseRefresh!: () => void;
    const refreshGate = new Promise<void>((resolve) => (releaseRefresh = resolve));
    backend.routes.set('POST /api/auth/refresh', async (_req, res) => {
      await refreshGate;
      json(res, 401, {});
    });
    backend.routes.set('GET /api/auth/me', (_req, res) => json(res, 401, {}));
    const { api, vault, expired } = client();
    const first = api.getTask('a').catch((e: unknown) => e);
    await vi.waitFor(() => expect(calls('/api/auth/refresh')).toHaveLength(1), WAIT);
    const second = api.getTask('a').catch((e: unknown) => e);
    await vi.waitFor(() => expect(calls('/api/agent/task/a')).toHaveLength(2), WAIT);
    releaseRefresh();
    const [e1, e2] = (await Promise.all([first, second])) as BackendRequestError[];
    expect([e1.status, e1.message]).toEqual([401, 'token expired']);
    expect(e2.message).toBe(RECOVERY_FAILED);
    expect(vault.cleared).toBe(1);
    expect(expired).toHaveBeenCalledTimes(1);
    // A request refused twice is not recovered twice.
    expect(calls('/api/agent/task/a')).toHaveLength(2);
  });

  it('passes other failures through untouched', async () => {
    backend.routes.set('POST /api/agent/cancel/x%2Fy', (_req, res) => json(res, 500, { detail: 'busy' }));
    const { api } = client();
    await expect(api.cancelTask('x/y')).rejects.toMatchObject({ status: 500, message: 'busy' });
    expect(calls('/api/auth/refresh')).toHaveLength(0);
  });

  it('a refused login without a session keeps the refusal for the login screen', async () => {
    backend.routes.set('POST /api/auth/login', (_req, res) => json(res, 401, { detail: 'Invalid credentials' }));
    const { api } = client(memoryVault());
    await expect(api.login('a@b.c', 'pw')).rejects.toMatchObject({ status: 401, body: { detail: 'Invalid credentials' } });
    expect(calls('/api/auth/login')).toHaveLength(1);
  });
});

describe('recoverSession', () => {
  it.each<[string, string | null, string | null, number, number, boolean]>([
    ['refresh answers a token', 'acc', 'ref', 200, 401, true],
    ['refresh fails, me accepts the access token', 'acc', 'ref', 401, 200, true],
    ['refresh fails, me refuses', 'acc', 'ref', 401, 401, false],
    ['no refresh token, me accepts', 'acc', null, 200, 200, true],
    ['no tokens at all', null, null, 200, 200, false],
  ])('%s', async (_name, access, refresh, refreshStatus, meStatus, kept) => {
    backend.routes.set('POST /api/auth/refresh', (_req, res) =>
      json(res, refreshStatus, refreshStatus === 200 ? { access_token: 'fresh', refresh_token: 'ref2' } : {}),
    );
    backend.routes.set('GET /api/auth/me', (_req, res) => json(res, meStatus, {}));
    const { api, vault } = client(memoryVault(access, refresh));
    expect(await api.recoverSession()).toBe(kept);
    if (refresh && refreshStatus === 200) expect([vault.access, vault.refresh]).toEqual(['fresh', 'ref2']);
    expect(calls('/api/auth/refresh')).toHaveLength(refresh ? 1 : 0);
  });
});

describe('auth calls', () => {
  it('login and sign-up store the tokens they are given and return the whole answer', async () => {
    backend.routes.set('POST /api/auth/signup', (_req, res) => json(res, 200, { user: 'u' }));
    backend.routes.set('POST /api/auth/login', (_req, res) =>
      json(res, 200, { access_token: 'a1', refresh_token: 'r1', user: { email: 'e@x.io' } }),
    );
    const { api, vault } = client(memoryVault());
    expect(await api.signup('e@x.io', 'pw', 'e')).toEqual({ user: 'u' });
    expect(vault.access).toBeNull();
    expect(await api.login('e@x.io', 'pw')).toEqual({ access_token: 'a1', refresh_token: 'r1', user: { email: 'e@x.io' } });
    expect([vault.access, vault.refresh]).toEqual(['a1', 'r1']);
    expect(backend.requests.map((r) => r.body)).toEqual([
      { email: 'e@x.io', password: 'pw', username: 'e' },
      { email: 'e@x.io', password: 'pw' },
    ]);
  });

  it('logout tells the backend, then clears the vault and announces the end even when the backend fails', async () => {
    backend.routes.set('POST /api/auth/logout', (_req, res) => json(res, 500, {}));
    const { api, vault, expired } = client();
    await api.logout();
    expect(calls('/api/auth/logout')[0]).toMatchObject({ authorization: 'Bearer old-access', body: {} });
    expect(vault.access).toBeNull();
    expect(expired).toHaveBeenCalledTimes(1);
    await api.logout();
    expect(calls('/api/auth/logout')).toHaveLength(1);
  });

  it('reports a request that got no answer without a status', async () => {
    const { api } = client();
    await backend.close();
    const error = (await api.login('e@x.io', 'pw').catch((e: unknown) => e)) as BackendRequestError;
    expect(error).toBeInstanceOf(BackendRequestError);
    expect(error.status).toBeUndefined();
    backend = await startFakeBackend();
  });
});
