import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { json, memoryVault, startFakeBackend, type FakeBackend } from './__fixtures__/fakeBackend';
import { NOT_SIGNED_IN, accountApi, backendErrorText } from './account';
import { BackendRequestError, createBackendClient } from './client';
import { integrationsApi, presentation, shownPlugins, tokenLabel, waitForMcpOAuth, type Plugin } from './integrations';

const plugin = (fields: Pick<Plugin, 'id' | 'name' | 'provider' | 'description'>): Plugin => ({
  auth: 'api_key',
  configured: true,
  connected: false,
  enabled: true,
  ...fields,
});

const PLUGINS: Plugin[] = [
  plugin({ id: 'github', name: 'GitHub', provider: 'GitHub Inc', description: 'Code hosting' }),
  plugin({ id: 'gmail', name: 'Gmail', provider: 'Google', description: 'Mail' }),
  plugin({ id: 'vercel-mcp', name: 'Vercel', provider: 'Vercel', description: 'Deploys' }),
  plugin({ id: 'acme', name: 'Acme Widgets', provider: 'Acme', description: 'Widgets' }),
];

describe('shownPlugins', () => {
  it.each<[string, string, string[]]>([
    ['All', '', ['github', 'gmail', 'vercel-mcp', 'acme']],
    ['Development', '', ['github', 'vercel-mcp']],
    ['Communication', '', ['gmail']],
    // Tags are compared as stored: "mcp" misses the tag "MCP" and Vercel's name.
    ['All', 'mcp', []],
    ['All', 'MCP', []],
    ['All', 'deploy', ['vercel-mcp']],
    ['All', 'GOOGLE', ['gmail']],
    ['All', ' acme', []],
    ['All', 'acme', ['acme']],
    ['Browsing', 'git', []],
  ])('category %s, search "%s"', (category, search, ids) => {
    expect(shownPlugins(PLUGINS, category, search).map((p) => p.id)).toEqual(ids);
  });

  it('lists an unknown plugin as Other, neither featured nor popular', () => {
    expect(presentation('acme')).toEqual({ category: 'Other', featured: false, popular: false, tags: [] });
    expect(presentation('github')).toMatchObject({ category: 'Development', featured: true, popular: true });
  });

  it.each([
    ['api_key', 'API key'],
    ['oauth', 'OAuth'],
    ['mcp', 'MCP'],
    [undefined, 'Token'],
    ['basic', 'Token'],
  ])('labels the token field of %s as %s', (auth, label) => {
    expect(tokenLabel(auth)).toBe(label);
  });
});

describe('backendErrorText', () => {
  it.each<[string, unknown, boolean, string | undefined]>([
    ['a text detail', new BackendRequestError('x', 400, { detail: 'Bad token' }), true, 'Bad token'],
    ['a nested detail', new BackendRequestError('x', 400, { detail: { detail: 'Inner' } }), true, 'Inner'],
    ['a nested detail, not read', new BackendRequestError('x', 400, { detail: { detail: 'Inner' } }), false, 'Request failed (HTTP 400)'],
    ['no detail', new BackendRequestError('x', 502, '<html>'), true, 'Request failed (HTTP 502)'],
    ['no answer', new BackendRequestError('Network Error'), true, 'Network Error'],
    ['a bare host sentence', 'cannot open database: locked', true, 'cannot open database: locked'],
    ['nothing', new Error(''), true, undefined],
  ])('%s', (_name, error, nested, text) => {
    expect(backendErrorText(error, nested)).toBe(text);
  });
});

describe('waitForMcpOAuth', () => {
  function clock() {
    let t = 0;
    return { now: () => t, sleep: async (ms: number) => void (t += ms) };
  }

  it.each<[string, Array<{ status?: string; detail?: string } | Error>, { outcome: string; detail?: string }, number]>([
    ['connected after two pending answers', [{ status: 'pending' }, {}, { status: 'connected', detail: 'ok' }], { outcome: 'connected', detail: 'ok' }, 3],
    ['refused with its words', [{ status: 'failed', detail: 'Denied by admin' }], { outcome: 'failed', detail: 'Denied by admin' }, 1],
    ['refused without words', [{ status: 'failed' }], { outcome: 'failed', detail: 'The provider refused the connection.' }, 1],
    ['failed requests are retried', [new Error('down'), new Error('down'), { status: 'connected' }], { outcome: 'connected' }, 3],
  ])('%s', async (_name, answers, expected, calls) => {
    const status = vi.fn(async () => {
      const next = answers.shift()!;
      if (next instanceof Error) throw next;
      return next;
    });
    expect(await waitForMcpOAuth(status, 'st', clock())).toEqual(expected);
    expect(status).toHaveBeenCalledTimes(calls);
    expect(status).toHaveBeenCalledWith('st');
  });

  it('times out past the deadline, pending or failing', async () => {
    const pending = vi.fn(async () => ({ status: 'pending' }));
    const result = await waitForMcpOAuth(pending, 's', { ...clock(), intervalMs: 2000, timeoutMs: 10_000 });
    expect(result).toEqual({ outcome: 'timeout', detail: 'Timed out waiting for approval.' });
    expect(pending).toHaveBeenCalledTimes(7);
    const failing = vi.fn(async () => Promise.reject(new Error('x')));
    expect(await waitForMcpOAuth(failing, 's', { ...clock(), timeoutMs: 5000 })).toEqual({ outcome: 'timeout', detail: 'Timed out waiting for approval.' });
  });
});

describe('integrationsApi against the fake backend', () => {
  let backend: FakeBackend;
  beforeEach(async () => {
    backend = await startFakeBackend();
  });
  afterEach(async () => {
    await backend.close();
  });

  it('sends each call to its path with the bearer, encoding ids and names', async () => {
    for (const route of [
      'POST /api/plugins/a%2Fb/enable',
      'POST /api/connections',
      'POST /api/connections/custom-mcp/reauth',
      'POST /api/connections/custom-mcp/disconnect',
    ]) {
      backend.routes.set(route, (_req, res) => json(res, 200, {}));
    }
    backend.routes.set('GET /api/plugins', (_req, res) => json(res, 200, { plugins: PLUGINS }));
    backend.routes.set('GET /api/connections/mcp/oauth/status', (_req, res) => json(res, 200, { status: 'connected' }));
    const vault = memoryVault('T');
    const api = integrationsApi(createBackendClient({ baseUrl: () => backend.baseUrl, vault }));
    expect((await api.listPlugins()).map((p) => p.id)).toEqual(PLUGINS.map((p) => p.id));
    await api.enablePlugin('a/b');
    await api.connect('custom-mcp', { endpoint: 'https://m.example/mcp', name: 'Mine' });
    await api.reconnect('custom-mcp', { apiKey: 'tok' });
    await api.disconnect('custom-mcp', 'My server & co');
    expect(await api.mcpOAuthStatus('s t')).toEqual({ status: 'connected' });
    expect(backend.requests.map((r) => [r.method, r.path, r.body])).toEqual([
      ['GET', '/api/plugins', undefined],
      ['POST', '/api/plugins/a%2Fb/enable', undefined],
      ['POST', '/api/connections', { plugin_id: 'custom-mcp', endpoint: 'https://m.example/mcp', name: 'Mine' }],
      ['POST', '/api/connections/custom-mcp/reauth', { api_key: 'tok' }],
      ['POST', '/api/connections/custom-mcp/disconnect?name=My%20server%20%26%20co', undefined],
      ['GET', '/api/connections/mcp/oauth/status?state=s+t', undefined],
    ]);
    expect(backend.requests.every((r) => r.authorization === 'Bearer T')).toBe(true);
  });

  it('without a session asks nothing, so no refusal can end a local user’s session', async () => {
    backend.routes.set('GET /api/plugins', (_req, res) => json(res, 401, { detail: 'Not authenticated' }));
    const onSessionExpired = vi.fn();
    const vault = memoryVault();
    const client = createBackendClient({ baseUrl: () => backend.baseUrl, vault, onSessionExpired });
    await expect(integrationsApi(client).listPlugins()).rejects.toThrow(NOT_SIGNED_IN);
    await expect(accountApi(client).listMemories()).rejects.toThrow(NOT_SIGNED_IN);
    await expect(accountApi(client).sandboxQuota()).rejects.toThrow(NOT_SIGNED_IN);
    expect(backend.requests).toEqual([]);
    expect(onSessionExpired).not.toHaveBeenCalled();
  });
});
