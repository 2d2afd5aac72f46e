// The settings page: its cards and section list, the list following the
// scroll, one maintenance action at a time with the host's own words on
// failure, and the health panel with its diagnostics export, which carries no
// saved key or login token.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import toast, { Toaster } from 'react-hot-toast';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';
import type { AccountApi } from '@/backend/account';
import type { RunModeState, RunModeStore } from '@/backend/runMode';
import { installFakeBridge, type FakeHandler } from '@/test/fakeBridge';
import { saveSession } from '@/vault/sessionVault';
import { createThemeStore } from '../shell/themeStore';
import type { HealthContext } from './health';
import { NO_CLOUD_KEY_HINT } from './VisionCard';
import { LOCAL_SANDBOX_OFF, LOCAL_SANDBOX_ON } from './LocalSandboxStatus';
import { CARD_ORDER, SETTINGS_SECTIONS, SettingsPage, activeSection, type SettingsPageProps } from './SettingsPage';

const SECRET = 'sk-ant-api03-SECRET-KEY-abcdefghijklmnop';
const TOKEN = 'eyJhbGciOi.ACCESS-TOKEN.zzz';
const REFRESH = 'REFRESH-TOKEN-qqq';

function runMode(overrides: Partial<RunModeState> = {}): RunModeStore {
  return createStore<RunModeState>()(() => ({
    mode: 'local',
    detecting: false,
    llmConfig: { provider: 'anthropic', apiKey: SECRET, baseUrl: 'https://api.anthropic.com', model: 'claude', keyId: 'k1', label: 'Work' },
    llmAvailable: true,
    keys: [],
    error: null,
    localServerUp: null,
    detect: async () => undefined,
    checkStatus: async () => undefined,
    setMode: () => undefined,
    refreshKeys: async () => undefined,
    selectKey: async () => undefined,
    ...overrides,
  }) as RunModeState);
}

const account = (): AccountApi => ({
  listBackendKeys: async () => [],
  saveBackendKey: async () => undefined,
  deleteBackendKey: async () => undefined,
  sandboxQuota: async () => Promise.reject(new Error('offline')),
  listMemories: async () => [],
  deleteMemory: async () => undefined,
  deleteAllMemories: async () => undefined,
});

const probes = (overrides: Partial<HealthContext> = {}): HealthContext => ({
  appVersion: '0.1.19',
  checkBackend: async () => ({ ok: true, detail: 'Reachable', latencyMs: 3 }),
  checkOllama: async () => false,
  hasProviderKey: () => true,
  checkMemory: async () => undefined,
  checkBrowser: async () => ({ status: 'fail', detail: 'Chrome found — not launched yet' }),
  checkSandbox: async () => ({ status: 'pass', detail: 'On' }),
  mcpServerCount: () => 1,
  ...overrides,
});

const HOST: Record<string, FakeHandler> = {
  db_size: () => 4096,
  db_vacuum: () => 1024,
  browser_detect: () => ({ found: true, path: '/usr/bin/chromium' }),
  list_chrome_profiles: () => [],
  browser_profile_size: () => 2048,
  browser_prune_cache: () => 0,
  db_memory_status: () => ({ total_messages: 0, indexed_messages: 0, chunks: 0 }),
  credentials_list: () => [],
  sandbox_status: () => ({ available: true, detail: 'On.' }),
};

function renderPage(props: Partial<SettingsPageProps> = {}, host: Record<string, FakeHandler> = {}) {
  const bridge = installFakeBridge({ ...HOST, ...host });
  const download = vi.fn();
  const utils = render(
    <>
      <Toaster />
      <SettingsPage
        runMode={runMode()}
        theme={createThemeStore({ storage: () => localStorage })}
        account={account()}
        confirm={() => true}
        health={{ context: probes(), download, launchBrowser: async () => undefined }}
        {...props}
      />
    </>,
  );
  return { ...utils, bridge, download };
}

afterEach(() => {
  act(() => toast.remove());
  cleanup();
  localStorage.clear();
});

describe('SettingsPage', () => {
  it('lists the sections in list order and stands the cards in page order, each with its id and header', async () => {
    const { container } = renderPage({ runMode: runMode({ mode: 'backend' }) });
    const nav = screen.getByRole('navigation', { name: 'Settings sections' });
    expect(within(nav).getAllByRole('button').map((b) => b.textContent)).toEqual(SETTINGS_SECTIONS.map((s) => s.label));
    const ids = [...container.querySelectorAll('[data-testid="settings-scroll"] > div > section')].map((s) => s.id);
    expect(ids).toEqual(CARD_ORDER.map((id) => `settings-${id}`));
    expect(screen.getByText('Restricted command execution — daily usage quota')).toBeTruthy();
    expect(screen.getByText('What ORVANE remembers about you across chats')).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Backend provider keys' })).toBeTruthy();
    expect(await screen.findByText('Sandbox quota unavailable.')).toBeTruthy();
    await waitFor(() => expect(screen.getByTestId('settings-db-size').textContent).toBe('4.0 KB'));
  });

  it('in local mode shows what applies to this computer, and no section of the hosted backend', async () => {
    const api = account();
    const asked: string[] = [];
    const counted: AccountApi = {
      ...api,
      listBackendKeys: async () => (asked.push('keys'), []),
      sandboxQuota: async () => (asked.push('quota'), Promise.reject(new Error('offline'))),
      listMemories: async () => (asked.push('memories'), []),
    };
    const store = runMode();
    const { container } = renderPage({ runMode: store, account: counted });
    const nav = screen.getByRole('navigation', { name: 'Settings sections' });
    const local = SETTINGS_SECTIONS.filter((s) => s.id !== 'memory').map((s) => s.label);
    expect(within(nav).getAllByRole('button').map((b) => b.textContent)).toEqual(local);
    const ids = () => [...container.querySelectorAll('[data-testid="settings-scroll"] > div > section')].map((s) => s.id);
    expect(ids()).toEqual(CARD_ORDER.filter((id) => id !== 'memory').map((id) => `settings-${id}`));
    const sandbox = document.getElementById('settings-sandbox')!;
    expect(within(sandbox).getByText('What programs the agent runs on this computer can see and change')).toBeTruthy();
    await waitFor(() => expect(within(sandbox).getByTestId('local-sandbox').textContent).toBe('Sandbox on: On.'));
    const text = container.textContent ?? '';
    for (const backendOnly of ['daily usage quota', 'Sandbox quota', 'Backend provider keys', 'encrypted vault on the server']) {
      expect(text).not.toContain(backendOnly);
    }
    expect(asked).toEqual([]);

    // Switching to the backend brings its sections back.
    act(() => store.setState({ mode: 'backend' }));
    expect(ids()).toEqual(CARD_ORDER.map((id) => `settings-${id}`));
    expect(await screen.findByText('Sandbox quota unavailable.')).toBeTruthy();
    expect(asked.sort()).toEqual(['keys', 'memories', 'quota']);
  });

  it('has the section and the block where the vision hint sends the user to save a key', () => {
    const [, section, block] = /Settings → (.+?) → (.+?) first/.exec(NO_CLOUD_KEY_HINT)!;
    renderPage();
    const nav = screen.getByRole('navigation', { name: 'Settings sections' });
    const entry = SETTINGS_SECTIONS.find((s) => s.label === section)!;
    expect(within(nav).getByRole('button', { name: section })).toBeTruthy();
    const card = document.getElementById(`settings-${entry.id}`)!;
    expect(within(card).getByRole('heading', { name: block })).toBeTruthy();
  });

  it.each([
    ['on', { available: true, detail: 'Programs see your documents, not your keys.' }, 'Sandbox on: Programs see your documents, not your keys.'],
    ['off', { available: false, detail: 'bwrap is missing.' }, 'Sandbox off: bwrap is missing.'],
    ['on, without a detail', { available: true }, LOCAL_SANDBOX_ON],
    ['off, without an answer', 'nothing', LOCAL_SANDBOX_OFF],
  ] as const)('the Sandbox card says whether the host sandbox is %s and what programs see', async (_name, reply, sentence) => {
    renderPage({}, { sandbox_status: () => reply });
    await waitFor(() => expect(screen.getByTestId('local-sandbox').textContent).toBe(sentence));
  });

  it('follows the scroll: the last card within 140 px of the top, else the first entry', () => {
    const tops = (list: Array<[string, number]>) => list.map(([id, top]) => ({ id, top }));
    // Scrolled to General: it stands second on the page, first in the list.
    expect(activeSection(100, tops([['local', -400], ['general', 110], ['agent', 600]]))).toBe('general');
    expect(activeSection(100, tops([['local', 100], ['general', 241]]))).toBe('local');
    expect(activeSection(100, tops([['local', 100], ['general', 240]]))).toBe('general');
    expect(activeSection(100, tops([['local', 300], ['general', 700]]))).toBe('general');
  });

  it('scrolls a clicked card to 24 px below the top and marks its entry current', () => {
    renderPage();
    const area = screen.getByTestId('settings-scroll');
    area.getBoundingClientRect = () => ({ top: 50 }) as DOMRect;
    document.getElementById('settings-health')!.getBoundingClientRect = () => ({ top: 1050 }) as DOMRect;
    area.scrollTop = 0;
    fireEvent.click(screen.getByRole('button', { name: 'Health' }));
    expect(area.scrollTop).toBe(976);
    expect(screen.getByRole('button', { name: 'Health' }).getAttribute('aria-current')).toBe('true');
  });

  it('runs one maintenance action at a time and shows the host’s own sentence when it fails', async () => {
    let finish!: (value: number) => void;
    const { bridge } = renderPage({}, { db_vacuum: () => new Promise<number>((resolve) => (finish = resolve)) });
    const prune = await screen.findByRole('button', { name: 'Prune caches' });
    fireEvent.click(screen.getByRole('button', { name: 'Vacuum now' }));
    expect(await screen.findByRole('button', { name: 'Vacuuming…' })).toBeTruthy();
    expect((prune as HTMLButtonElement).disabled).toBe(true);
    await act(async () => finish(1024));
    expect(await screen.findByText('Database compacted (1.0 KB)')).toBeTruthy();
    // The sizes are read again afterwards.
    await waitFor(() => expect(bridge.calls.filter((c) => c.cmd === 'browser_profile_size').length).toBeGreaterThan(1));
    expect(bridge.calls.filter((c) => c.cmd === 'db_size').length).toBeGreaterThan(1);
    await waitFor(() => expect((screen.getByRole('button', { name: 'Prune caches' }) as HTMLButtonElement).disabled).toBe(false));

    installFakeBridge({ ...HOST, db_vacuum: () => { throw 'cannot vacuum database: database is locked'; } });
    fireEvent.click(screen.getByRole('button', { name: 'Vacuum now' }));
    expect(await screen.findByText('cannot vacuum database: database is locked')).toBeTruthy();
    expect(screen.queryByText('Maintenance action failed.')).toBeNull();
  });

  it('shows "size unknown" when the database size cannot be read', async () => {
    renderPage({}, { db_size: () => { throw 'cannot open database: disk I/O error'; } });
    await waitFor(() => expect(screen.getByTestId('settings-db-size').textContent).toBe('size unknown'));
  });

  it('signs out after the question, and the theme choice goes to the theme store', async () => {
    const logout = vi.fn(async () => undefined);
    const theme = createThemeStore({ storage: () => localStorage });
    renderPage({ logout, theme });
    fireEvent.click(screen.getByRole('radio', { name: 'dark' }));
    expect(theme.getState().choice).toBe('dark');
    fireEvent.click(screen.getByRole('button', { name: 'Log out' }));
    expect(await screen.findByText('Logged out')).toBeTruthy();
    expect(logout).toHaveBeenCalledTimes(1);
  });
});

describe('HealthPanel on the settings page', () => {
  it('checks on opening, and checks again after launching the browser', async () => {
    let browser: HealthContext['checkBrowser'] = async () => ({ status: 'fail', detail: 'Chrome found — not launched yet' });
    const context = probes({ checkBrowser: () => browser() });
    const launchBrowser = vi.fn(async () => {
      browser = async () => ({ status: 'pass', detail: 'Chrome/120' });
    });
    const { download } = renderPage({ health: { context, launchBrowser, download: vi.fn() } });
    const panel = screen.getByTestId('health-panel');
    expect(await within(panel).findByText('Healthy')).toBeTruthy();
    expect(within(panel).getByText('Chrome found — not launched yet')).toBeTruthy();
    expect(within(panel).getByText(/LLM status: configured · Diagnostics never include API keys or tokens\./)).toBeTruthy();

    fireEvent.click(within(panel).getByRole('button', { name: 'Launch browser' }));
    expect(await within(panel).findByText('Chrome/120')).toBeTruthy();
    expect(launchBrowser).toHaveBeenCalledTimes(1);
    expect(download).not.toHaveBeenCalled();
  });

  it('exports the results as orvane-diagnostics-{ms}.json, without the saved key, the login tokens or an MCP bearer', async () => {
    // A saved key (in the run mode's configuration and the host's key store),
    // a login session and an MCP server's bearer all exist while it exports.
    const host: Record<string, FakeHandler> = {
      credentials_list: () => [{ id: 'k1', provider: 'anthropic', label: 'Work', preview: 'sk-ant…mnop', is_active: true }],
      credentials_reveal: () => SECRET,
      session_token_save: () => null,
    };
    installFakeBridge({ ...HOST, ...host });
    await saveSession(TOKEN, REFRESH);
    localStorage.setItem('orvane_local_mcp_servers', JSON.stringify([{ id: 'm', name: 'x', url: 'https://mcp.example', bearer: 'MCP-BEARER', enabled: true }]));
    const download = vi.fn();
    renderPage({ health: { context: probes({ checkBackend: async () => ({ ok: false, detail: 'HTTP 503', latencyMs: 9 }) }), download } }, host);
    const panel = screen.getByTestId('health-panel');
    const exportButton = within(panel).getByRole('button', { name: 'Export Diagnostics' }) as HTMLButtonElement;
    expect(exportButton.disabled).toBe(true);
    expect(await within(panel).findByText('Needs attention')).toBeTruthy();
    fireEvent.click(exportButton);
    expect(download).toHaveBeenCalledTimes(1);
    const [name, text, type] = download.mock.calls[0] as [string, string, string];
    expect(name).toMatch(/^orvane-diagnostics-\d{13}\.json$/);
    expect(type).toBe('application/json');
    const report = JSON.parse(text);
    expect(report.checks.map((c: { id: string }) => c.id)).toEqual(['application', 'backend', 'ollama', 'provider', 'memory', 'browser', 'sandbox', 'mcp']);
    for (const secret of [SECRET, TOKEN, REFRESH, 'MCP-BEARER']) expect(text).not.toContain(secret);
  });

  it('says where the host saved the export, or why it could not, ignoring other files', async () => {
    const at = new Date(Date.UTC(2026, 0, 2, 3, 4, 5));
    const { bridge } = renderPage({ health: { context: probes(), download: vi.fn(), now: () => at } });
    const panel = screen.getByTestId('health-panel');
    expect(await within(panel).findByText('Healthy')).toBeTruthy();
    const name = `orvane-diagnostics-${at.getTime()}`;
    const line = () => within(panel).getByRole('status').textContent;

    fireEvent.click(within(panel).getByRole('button', { name: 'Export Diagnostics' }));
    expect(line()).toBe(`Saving ${name}.json…`);
    act(() => bridge.emit('download-finished', { path: '/home/u/Downloads/report.pdf', file_name: 'report.pdf' }));
    act(() => bridge.emit('download-finished', { path: `/home/u/Downloads/${name}0.json`, file_name: `${name}0.json` }));
    expect(line()).toBe(`Saving ${name}.json…`);
    // A file of that name was there already: the host saved under a numbered name.
    act(() => bridge.emit('download-finished', { path: `/home/u/Downloads/${name} (1).json`, file_name: `${name} (1).json` }));
    expect(line()).toBe(`Saved to /home/u/Downloads/${name} (1).json`);

    fireEvent.click(within(panel).getByRole('button', { name: 'Export Diagnostics' }));
    act(() => bridge.emit('download-failed', { file_name: `${name}.json`, error: `Could not save '${name}.json': disk full` }));
    expect(line()).toBe(`Could not save '${name}.json': disk full`);
  });

  it('outside the app says the export went to the browser, which keeps its downloads where it likes', async () => {
    const at = new Date(Date.UTC(2026, 0, 2, 3, 4, 5));
    renderPage({ health: { context: probes(), download: vi.fn(), now: () => at, followSaves: null } });
    const panel = screen.getByTestId('health-panel');
    expect(await within(panel).findByText('Healthy')).toBeTruthy();
    fireEvent.click(within(panel).getByRole('button', { name: 'Export Diagnostics' }));
    expect(within(panel).getByRole('status').textContent).toBe(`orvane-diagnostics-${at.getTime()}.json was handed to your browser's downloads.`);
  });

  it('marks the backend as not used in local mode, and checks it again once the user switches to the backend', async () => {
    const store = runMode();
    const checkBackend = vi.fn(async () => ({ ok: false, detail: 'Unreachable', latencyMs: 4 }));
    renderPage({ runMode: store, health: { context: probes({ checkBackend, runMode: () => store.getState().mode }), download: vi.fn() } });
    const panel = screen.getByTestId('health-panel');
    expect(await within(panel).findByText('Healthy')).toBeTruthy();
    const backendRow = () => panel.querySelector<HTMLElement>('li[data-check="backend"]')!;
    expect(backendRow().textContent).toContain('Not used in local mode');
    expect(within(backendRow()).getByLabelText('not used').textContent).toBe('–');
    expect(checkBackend).not.toHaveBeenCalled();
    act(() => store.setState({ mode: 'backend' }));
    expect(await within(panel).findByText('Needs attention')).toBeTruthy();
    expect(backendRow().textContent).toContain('Unreachable');
    expect(panel.querySelector('li[data-check="provider"]')!.textContent).toContain('Not used in backend mode');
    expect(checkBackend).toHaveBeenCalledTimes(1);
  });

  it('reports a probe that never answers as unknown within its limit', async () => {
    renderPage({ health: { context: probes({ checkMemory: () => new Promise(() => undefined) }), limitMs: 30, download: vi.fn() } });
    const panel = screen.getByTestId('health-panel');
    expect(await within(panel).findByText('Check timed out or crashed')).toBeTruthy();
    expect(within(panel).getByText('Needs attention')).toBeTruthy();
    expect(within(panel).getByText('1 configured')).toBeTruthy();
  });
});
