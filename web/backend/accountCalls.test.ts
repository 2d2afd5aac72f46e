// @vitest-environment node
// The account screens' REST calls against the local fake backend: each
// call's method, path, encoding and body, what it reads from the answer,
// the shared recovery they go through, and the refusal of non-web links.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBackendClient, type BackendClient } from './client';
import { NOT_A_WEB_LINK } from './accountCalls';
import { type FakeBackend, json, memoryVault, startFakeBackend } from './__fixtures__/fakeBackend';

let backend: FakeBackend;
let api: BackendClient;
beforeEach(async () => {
  backend = await startFakeBackend();
  api = createBackendClient({ baseUrl: () => backend.baseUrl, vault: memoryVault('acc', 'ref'), onSessionExpired: vi.fn() });
});
afterEach(async () => {
  await backend.close();
});

interface Case {
  name: string;
  call: (api: BackendClient) => Promise<unknown>;
  method: string;
  /** The path as sent, query and encoding included. */
  path: string;
  body?: unknown;
  answer?: unknown;
  expected?: unknown;
}

const plugin = {
  id: 'github',
  name: 'GitHub',
  provider: 'GitHub',
  description: 'Repos',
  auth: 'oauth',
  configured: true,
  connected: false,
  enabled: true,
  capabilities: [{ name: 'read', risk: 'low' }],
};
const connection = { id: 'c1', plugin_id: 'custom-mcp', name: 'Mine', endpoint: 'https://mcp.test/mcp', status: 'connected', tools: ['a'] };
const preset = { id: 'p1', plugin_id: 'notion-mcp', name: 'Notion', endpoint: 'https://mcp.notion.test', auth_modes: ['oauth', 'token'] };
const quota = {
  usage: { executions: 12, cpu_seconds: 3.5 },
  limits: { max_executions_per_window: 10, max_cpu_seconds_per_window: 60 },
  enabled: true,
};
const memory = { memory_type: 'preference', key: 'tone', value: { formal: true }, importance: 0.75 };
const profiles = { browser: { installed: true }, profiles: ['Default'], prefs: { default_profile: 'Default', ask_profile: false } };

const CASES: Case[] = [
  { name: 'list memories', call: (a) => a.listMemories(), method: 'GET', path: '/api/memory', answer: [memory], expected: [memory] },
  { name: 'list memories, not a list', call: (a) => a.listMemories(), method: 'GET', path: '/api/memory', answer: { detail: 'x' }, expected: [] },
  {
    name: 'delete memory, both parts encoded',
    call: (a) => a.deleteMemory('user pref', 'a/b?c'),
    method: 'DELETE',
    path: '/api/memory/user%20pref/a%2Fb%3Fc',
  },
  { name: 'delete all memories', call: (a) => a.deleteAllMemories(), method: 'DELETE', path: '/api/memory' },
  { name: 'browser profiles', call: (a) => a.browserProfiles(), method: 'GET', path: '/api/browser/profiles', answer: profiles, expected: profiles },
  {
    name: 'save browser preference',
    call: (a) => a.saveBrowserPreference('Profile 1', true),
    method: 'PUT',
    path: '/api/browser/profiles/prefs',
    body: { default_profile: 'Profile 1', ask_profile: true },
  },
  { name: 'plugins', call: (a) => a.listPlugins(), method: 'GET', path: '/api/plugins', answer: { plugins: [plugin] }, expected: [plugin] },
  { name: 'plugins, none listed', call: (a) => a.listPlugins(), method: 'GET', path: '/api/plugins', answer: {}, expected: [] },
  { name: 'enable plugin', call: (a) => a.enablePlugin('google drive'), method: 'POST', path: '/api/plugins/google%20drive/enable' },
  { name: 'disable plugin', call: (a) => a.disablePlugin('slack'), method: 'POST', path: '/api/plugins/slack/disable' },
  {
    name: 'connections',
    call: (a) => a.listConnections(),
    method: 'GET',
    path: '/api/connections',
    answer: { connections: [connection] },
    expected: [connection],
  },
  {
    name: 'connect with every field',
    call: (a) => a.connect('custom-mcp', { apiKey: 'tok', endpoint: 'https://mcp.test/mcp', name: 'Mine' }),
    method: 'POST',
    path: '/api/connections',
    body: { plugin_id: 'custom-mcp', api_key: 'tok', endpoint: 'https://mcp.test/mcp', name: 'Mine' },
  },
  {
    name: 'connect with a token alone',
    call: (a) => a.connect('github', { apiKey: 'ghp_x' }),
    method: 'POST',
    path: '/api/connections',
    body: { plugin_id: 'github', api_key: 'ghp_x' },
  },
  {
    name: 'reconnect',
    call: (a) => a.reconnect('a/b', { apiKey: 'new' }),
    method: 'POST',
    path: '/api/connections/a%2Fb/reauth',
    body: { api_key: 'new' },
  },
  {
    name: 'start OAuth',
    call: (a) => a.startOAuth('gmail', 'app://localhost/integrations'),
    method: 'POST',
    path: '/api/connections/gmail/oauth/authorize',
    body: { redirect_uri: 'app://localhost/integrations' },
    answer: { authorize_url: 'https://accounts.test/auth?x=1' },
    expected: { authorize_url: 'https://accounts.test/auth?x=1' },
  },
  { name: 'disconnect without a name', call: (a) => a.disconnect('slack'), method: 'POST', path: '/api/connections/slack/disconnect' },
  {
    name: 'disconnect with a name',
    call: (a) => a.disconnect('custom-mcp', 'My server&co'),
    method: 'POST',
    path: '/api/connections/custom-mcp/disconnect?name=My%20server%26co',
  },
  {
    name: 'MCP catalogue',
    call: (a) => a.mcpCatalogue(),
    method: 'GET',
    path: '/api/mcp/catalog',
    answer: { presets: [preset], total: 7 },
    expected: { presets: [preset], total: 7 },
  },
  {
    name: 'MCP catalogue without a total',
    call: (a) => a.mcpCatalogue(),
    method: 'GET',
    path: '/api/mcp/catalog',
    answer: { presets: [preset] },
    expected: { presets: [preset], total: 1 },
  },
  {
    name: 'start MCP OAuth',
    call: (a) => a.startMcpOAuth('notion-mcp', 'p1', 'app://localhost/'),
    method: 'POST',
    path: '/api/connections/notion-mcp/mcp/oauth/authorize',
    body: { preset_id: 'p1', redirect_uri: 'app://localhost/' },
    answer: { authorize_url: 'http://127.0.0.1:9/authorize', state: 's-1' },
    expected: { authorize_url: 'http://127.0.0.1:9/authorize', state: 's-1' },
  },
  {
    name: 'MCP OAuth status, state encoded',
    call: (a) => a.mcpOAuthStatus('s 1&x'),
    method: 'GET',
    path: '/api/connections/mcp/oauth/status?state=s+1%26x',
    answer: { status: 'failed', detail: 'denied' },
    expected: { status: 'failed', detail: 'denied' },
  },
  { name: 'sandbox quota', call: (a) => a.sandboxQuota(), method: 'GET', path: '/api/sandbox/quota', answer: quota, expected: quota },
];

describe('account calls', () => {
  it.each(CASES)('$name', async ({ call, method, path, body, answer, expected }) => {
    const routePath = path.split('?')[0];
    backend.routes.set(`${method} ${routePath}`, (_req, res) => json(res, 200, answer));
    const result = await call(api);
    expect(backend.requests).toEqual([{ method, path, authorization: 'Bearer acc', body }]);
    if (expected !== undefined) expect(result).toEqual(expected);
  });

  it('a refused session is recovered once for calls of different screens, each repeated with the new token', async () => {
    const gated = (answer: unknown) => (req: { authorization?: string }, res: Parameters<typeof json>[0]) =>
      req.authorization === 'Bearer fresh' ? json(res, 200, answer) : json(res, 401, { detail: 'expired' });
    backend.routes.set('GET /api/plugins', gated({ plugins: [plugin] }));
    backend.routes.set('GET /api/memory', gated([memory]));
    backend.routes.set('GET /api/sandbox/quota', gated(quota));
    backend.routes.set('POST /api/auth/refresh', (_req, res) => json(res, 200, { access_token: 'fresh' }));
    const answers = await Promise.all([api.listPlugins(), api.listMemories(), api.sandboxQuota()]);
    expect(answers).toEqual([[plugin], [memory], quota]);
    expect(backend.requests.filter((r) => r.path === '/api/auth/refresh')).toHaveLength(1);
  });

  it('a refusal keeps its status and detail for the screens', async () => {
    backend.routes.set('POST /api/connections', (_req, res) => json(res, 400, { detail: { detail: 'Token rejected by GitHub' } }));
    await expect(api.connect('github', { apiKey: 'bad' })).rejects.toMatchObject({
      status: 400,
      body: { detail: { detail: 'Token rejected by GitHub' } },
    });
  });

  it.each([
    ['javascript:alert(1)'],
    ['file:///etc/passwd'],
    ['data:text/html,<script>1</script>'],
    ['/relative/path'],
    [''],
    [undefined],
  ])('an authorize address %j is refused, never handed to a screen', async (address) => {
    backend.routes.set('POST /api/connections/gmail/oauth/authorize', (_req, res) => json(res, 200, { authorize_url: address }));
    backend.routes.set('POST /api/connections/x/mcp/oauth/authorize', (_req, res) =>
      json(res, 200, { authorize_url: address, state: 's' }),
    );
    await expect(api.startOAuth('gmail', 'app://localhost/')).rejects.toThrow(NOT_A_WEB_LINK);
    await expect(api.startMcpOAuth('x', 'p', 'app://localhost/')).rejects.toThrow(NOT_A_WEB_LINK);
  });
});
