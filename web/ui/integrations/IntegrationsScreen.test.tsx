// The Integrations tab against the fake backend (and, where a flow waits, an
// in-memory backend): sections and counts, the cached-catalogue banner, the
// MCP endpoint check before any call, both OAuth flows, and backend texts
// kept as text.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { json, memoryVault, startFakeBackend, type FakeBackend } from '@/backend/__fixtures__/fakeBackend';
import { NOT_A_WEB_LINK } from '@/backend/accountCalls';
import { createBackendClient } from '@/backend/client';
import { integrationsApi, type Connection, type IntegrationsApi, type McpPreset, type Plugin } from '@/backend/integrations';
import { IntegrationsScreen } from './IntegrationsScreen';

const plugin = (fields: Partial<Plugin> & Pick<Plugin, 'id' | 'name'>): Plugin => ({
  provider: fields.name,
  description: '',
  auth: 'api_key',
  configured: true,
  connected: false,
  enabled: false,
  ...fields,
});

const PLUGINS: Plugin[] = [
  plugin({ id: 'github', name: 'GitHub', provider: 'GitHub', auth: 'api_key', configured: true, connected: true, enabled: true }),
  plugin({ id: 'gmail', name: 'Gmail', provider: 'Google', auth: 'oauth', configured: true, permissions: ['gmail.read'] }),
  plugin({ id: 'notion', name: 'Notion', provider: 'Notion', auth: 'api_key', configured: false, enabled: false,
    capabilities: [1, 2, 3, 4, 5, 6].map((n) => ({ name: `cap${n}`, risk: n === 1 ? 'high' : 'low' })) }),
  plugin({ id: 'acme', name: 'Acme', provider: 'Acme', description: '<img src=x onerror="window.__pwned=1">Widgets', auth: 'api_key', configured: true }),
  plugin({ id: 'custom-mcp', name: 'Custom MCP', provider: 'You', auth: 'mcp', configured: true }),
  plugin({ id: 'linear-mcp', name: 'Linear', provider: 'Linear', auth: 'mcp', configured: true }),
];
const CONNECTIONS: Connection[] = [
  { id: 'g1', plugin_id: 'github', status: 'connected' },
  { id: 'x1', plugin_id: 'custom-mcp', name: 'Home server', endpoint: 'https://home.example/mcp', status: 'connected', tools: [1, 2] },
];
const PRESETS: McpPreset[] = [
  { id: 'linear', plugin_id: 'linear-mcp', name: 'Linear', endpoint: 'https://mcp.linear.example/sse', auth_modes: ['oauth', 'token'] },
];

/** The element once it is on screen. */
const cardOf = (selector: string) =>
  waitFor(() => {
    const found = document.querySelector<HTMLElement>(selector);
    if (!found) throw new Error(`no ${selector} yet`);
    return found;
  });

const counts = () => screen.getByTestId('integration-counts').textContent;

describe('against the fake backend', () => {
  let backend: FakeBackend;
  beforeEach(async () => {
    backend = await startFakeBackend();
  });
  afterEach(async () => {
    cleanup();
    await backend.close();
  });

  function renderScreen() {
    const vault = memoryVault('T');
    const api = integrationsApi(createBackendClient({ baseUrl: () => backend.baseUrl, vault }));
    return render(<IntegrationsScreen api={api} env={{ notify: () => undefined }} />);
  }

  it('sorts the catalogue into sections, counts a custom server once in each, and keeps backend text as text', async () => {
    backend.routes.set('GET /api/plugins', (_req, res) => json(res, 200, { plugins: PLUGINS }));
    backend.routes.set('GET /api/connections', (_req, res) => json(res, 200, { connections: CONNECTIONS }));
    backend.routes.set('GET /api/mcp/catalog', (_req, res) => json(res, 500, { detail: 'catalogue down' }));
    renderScreen();
    expect(screen.getByText('Loading marketplace…')).toBeTruthy();
    await screen.findByText('Home server');
    expect(counts()).toBe('2 connected5 available1 MCP servers');
    const names = (section: string) =>
      [...screen.getByRole('region', { name: section }).querySelectorAll('h4')].map((h) => h.textContent);
    expect(names('Featured')).toEqual(['GitHub', 'Gmail']);
    expect(names('Popular')).toEqual(['Notion']);
    expect(names('More')).toEqual(['Acme', 'Linear']);
    // A failed catalogue is no presets, not a load error.
    expect(screen.queryByRole('region', { name: 'MCP providers' })).toBeNull();
    expect(screen.queryByText('Showing a cached catalogue')).toBeNull();
    expect(document.querySelector('img')).toBeNull();
    expect(screen.getByText('<img src=x onerror="window.__pwned=1">Widgets')).toBeTruthy();
    // Grid card: first four capabilities and the rest as a count.
    expect(within(document.querySelector('[data-plugin="notion"]') as HTMLElement).getByText('+2')).toBeTruthy();
  });

  it('keeps the lists after a failed reload and offers Retry', async () => {
    backend.routes.set('GET /api/plugins', (_req, res) => json(res, 200, { plugins: PLUGINS }));
    backend.routes.set('GET /api/connections', (_req, res) => json(res, 200, { connections: CONNECTIONS }));
    backend.routes.set('GET /api/mcp/catalog', (_req, res) => json(res, 200, { presets: [], total: 0 }));
    renderScreen();
    await screen.findByText('Home server');
    backend.routes.set('GET /api/plugins', (_req, res) => json(res, 503, { detail: { detail: 'Plugin registry offline' } }));
    backend.routes.set('POST /api/connections/github/disconnect', (_req, res) => json(res, 200, {}));
    fireEvent.click(within(document.querySelector('[data-plugin="github"]') as HTMLElement).getByRole('button', { name: 'Disconnect' }));
    const banner = await screen.findByRole('alert');
    expect(banner.textContent).toContain('Showing a cached catalogue');
    expect(banner.textContent).toContain('Plugin registry offline New installs are paused until it loads.');
    expect(screen.getByText('Home server')).toBeTruthy();
    backend.routes.set('GET /api/plugins', (_req, res) => json(res, 200, { plugins: PLUGINS }));
    fireEvent.click(within(banner).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(screen.queryByText('Showing a cached catalogue')).toBeNull());
  });
});

/** An in-memory backend whose answers a test changes as it goes. */
function memoryApi(overrides: Partial<IntegrationsApi> = {}) {
  const state = { connections: [...CONNECTIONS] };
  const api: IntegrationsApi = {
    listPlugins: vi.fn(async () => PLUGINS),
    enablePlugin: vi.fn(async () => undefined),
    disablePlugin: vi.fn(async () => undefined),
    listConnections: vi.fn(async () => state.connections),
    connect: vi.fn(async () => undefined),
    reconnect: vi.fn(async () => undefined),
    startOAuth: vi.fn(async () => ({ authorize_url: 'https://accounts.example/authorize?x=1' })),
    disconnect: vi.fn(async () => undefined),
    mcpCatalog: vi.fn(async () => PRESETS),
    startMcpOAuth: vi.fn(async () => ({ authorize_url: 'https://linear.example/oauth', state: 'st-1' })),
    mcpOAuthStatus: vi.fn(async () => ({ status: 'connected' })),
    ...overrides,
  };
  return { api, state };
}

describe('flows', () => {
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it('refuses an MCP endpoint that is not http(s) before any call, then connects a valid one', async () => {
    const { api } = memoryApi();
    const notify = vi.fn();
    render(<IntegrationsScreen api={api} env={{ notify }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Add server' }));
    const dialog = screen.getByRole('dialog', { name: 'Connect Custom MCP' });
    const endpoint = within(dialog).getByLabelText('Endpoint URL');
    const connect = within(dialog).getByRole('button', { name: 'Connect' }) as HTMLButtonElement;
    expect(connect.disabled).toBe(true);
    fireEvent.change(endpoint, { target: { value: ' ftp://files.example/mcp ' } });
    fireEvent.keyDown(endpoint, { key: 'Enter' });
    expect(within(dialog).getByRole('alert').textContent).toBe('Enter a valid http(s) endpoint URL');
    expect(api.connect).not.toHaveBeenCalled();
    fireEvent.change(within(dialog).getByLabelText('Server name'), { target: { value: '  Work ' } });
    fireEvent.change(endpoint, { target: { value: ' https://work.example/mcp ' } });
    fireEvent.click(connect);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(api.connect).toHaveBeenCalledWith('custom-mcp', { apiKey: undefined, endpoint: 'https://work.example/mcp', name: 'Work' });
    expect(notify).toHaveBeenCalledWith('Custom MCP connected', 'ok');
  });

  it('a token plugin needs a token, and shows the backend’s refusal', async () => {
    const { api } = memoryApi({ connect: vi.fn(async () => Promise.reject(new Error('Token rejected by Acme'))) });
    render(<IntegrationsScreen api={api} env={{ notify: () => undefined }} />);
    const card = await cardOf('[data-plugin="acme"]');
    fireEvent.click(within(card).getByRole('button', { name: 'Connect' }));
    const dialog = screen.getByRole('dialog', { name: 'Connect Acme' });
    expect(within(dialog).getByText('The token is validated against Acme before anything is stored, and is kept in an encrypted vault.')).toBeTruthy();
    const field = within(dialog).getByLabelText('API key');
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(within(dialog).getByRole('alert').textContent).toBe('Enter a token to connect');
    fireEvent.change(field, { target: { value: ' abc ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect((await within(dialog).findByRole('alert')).textContent).toBe('Token rejected by Acme');
    expect(api.connect).toHaveBeenCalledWith('acme', { apiKey: 'abc', endpoint: undefined, name: undefined });
  });

  it('plugin OAuth opens the approval page outside the app and waits for the connection', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { api, state } = memoryApi();
    const openExternal = vi.fn();
    const notify = vi.fn();
    render(<IntegrationsScreen api={api} env={{ notify, openExternal, pageAddress: () => 'app://localhost/' }} />);
    const card = await cardOf('[data-plugin="gmail"]');
    fireEvent.click(within(card).getByRole('button', { name: 'Connect Gmail' }));
    const dialog = screen.getByRole('dialog', { name: 'Connect Gmail' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Connect with Google' }));
    await within(dialog).findByRole('button', { name: 'Waiting for approval…' });
    expect(api.startOAuth).toHaveBeenCalledWith('gmail', 'app://localhost/');
    expect(openExternal).toHaveBeenCalledWith('https://accounts.example/authorize?x=1');
    await act(async () => vi.advanceTimersByTimeAsync(4000));
    expect(notify).not.toHaveBeenCalledWith('Gmail connected', 'ok');
    state.connections = [...CONNECTIONS, { id: 'g2', plugin_id: 'gmail', status: 'connected' }];
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    expect(notify).toHaveBeenCalledWith('Gmail connected', 'ok');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('plugin OAuth that cannot start says why and opens nothing', async () => {
    const { api } = memoryApi({ startOAuth: vi.fn(async () => Promise.reject(new Error(NOT_A_WEB_LINK))) });
    const openExternal = vi.fn();
    render(<IntegrationsScreen api={api} env={{ notify: () => undefined, openExternal }} />);
    const card = await cardOf('[data-plugin="gmail"]');
    fireEvent.click(within(card).getByRole('button', { name: 'Connect Gmail' }));
    const dialog = screen.getByRole('dialog', { name: 'Connect Gmail' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Connect with Google' }));
    expect((await within(dialog).findByRole('alert')).textContent).toBe(NOT_A_WEB_LINK);
    expect(openExternal).not.toHaveBeenCalled();
    expect(within(dialog).getByRole('button', { name: 'Connect with Google' })).toBeTruthy();
  });

  it('plugin OAuth gives up after 90 seconds', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { api } = memoryApi();
    render(<IntegrationsScreen api={api} env={{ notify: () => undefined, openExternal: () => undefined }} />);
    const card = await cardOf('[data-plugin="gmail"]');
    fireEvent.click(within(card).getByRole('button', { name: 'Connect Gmail' }));
    const dialog = screen.getByRole('dialog', { name: 'Connect Gmail' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Connect with Google' }));
    await within(dialog).findByRole('button', { name: 'Waiting for approval…' });
    await act(async () => vi.advanceTimersByTimeAsync(92_000));
    expect(within(dialog).getByRole('alert').textContent).toBe('Timed out — close the tab and try again.');
  });

  it('an MCP preset connects through the system browser and the status wait; a refusal shows on the card', async () => {
    const { api } = memoryApi({
      mcpOAuthStatus: vi.fn().mockResolvedValueOnce({ status: 'failed', detail: 'Workspace admin said no' }).mockResolvedValue({ status: 'connected' }),
    });
    const openWithSystem = vi.fn(async () => undefined);
    const notify = vi.fn();
    render(<IntegrationsScreen api={api} env={{ notify, pageAddress: () => 'app://localhost/' }} openWithSystem={openWithSystem} />);
    const card = await cardOf('[data-mcp-preset="linear"]');
    expect(within(card).getByRole('button', { name: 'Use token instead' })).toBeTruthy();
    fireEvent.click(within(card).getByRole('button', { name: 'Connect Linear' }));
    expect((await within(card).findByRole('alert')).textContent).toBe('Workspace admin said no');
    expect(api.startMcpOAuth).toHaveBeenCalledWith('linear-mcp', 'linear', 'app://localhost/');
    expect(openWithSystem).toHaveBeenCalledWith('https://linear.example/oauth');
    fireEvent.click(within(card).getByRole('button', { name: 'Connect Linear' }));
    await waitFor(() => expect(notify).toHaveBeenCalledWith('Linear connected', 'ok'));
    expect(api.mcpOAuthStatus).toHaveBeenCalledWith('st-1');
  });
});
