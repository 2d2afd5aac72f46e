import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { startFakeMcpServer } from '@/mcp/__fixtures__/fakeMcpServer';
import { loadServers, MCP_SERVERS_STORAGE_KEY, saveServer, type McpServerEntry } from '@/mcp/servers';
import { installFakeBridge } from '@/test/fakeBridge';
import { readMcpToken, saveMcpToken } from '@/vault/mcpTokens';
import { McpServersSection, toolSummary } from './McpServersSection';
import { closedAfterEach } from '@/test/fakes/closedAfterEach';

// Each case talks to a local server; a busy machine stretches that well past the default limit.
const NETWORK = { timeout: 20_000 };
const SETTLE = { timeout: 15_000 };

const fake = closedAfterEach(startFakeMcpServer);

afterEach(async () => {
  vi.useRealTimers();
  localStorage.clear();
});

const heading = () => screen.getByRole('heading', { name: /Local MCP servers/ });
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const addButton = () => screen.getByRole('button', { name: 'Add' }) as HTMLButtonElement;
const row = (name: string) => screen.getByRole('listitem', { name });

async function seed(...entries: Array<McpServerEntry & { bearer?: string }>) {
  for (const { bearer, ...entry } of entries) {
    saveServer(entry);
    if (bearer !== undefined) await saveMcpToken(entry.id, bearer);
  }
}

describe('McpServersSection: adding', () => {
  it('enables Add only for an http or https address', () => {
    render(<McpServersSection />);
    for (const [url, enabled] of [
      ['', false],
      ['   ', false],
      ['127.0.0.1:3001/mcp', false],
      ['ftp://127.0.0.1/mcp', false],
      ['  HTTP://127.0.0.1:3001/mcp', true],
      ['https://mcp.example.test', true],
    ] as const) {
      type('Server URL', url);
      expect(addButton().disabled, url).toBe(!enabled);
    }
  });

  it('adds a server named after its host on Enter, trims the fields and clears them', async () => {
    render(<McpServersSection />);
    expect(heading().textContent).toBe('Local MCP servers ');
    type('Server name', '   ');
    type('Server URL', '  http://127.0.0.1:3001/mcp  ');
    type('Bearer token', '  secret-token  ');
    expect(field('Bearer token').type).toBe('password');
    fireEvent.keyDown(field('Server URL'), { key: 'Enter' });

    await waitFor(() => expect(loadServers()).toHaveLength(1));
    const [entry] = loadServers();
    expect(entry).toEqual({
      id: expect.stringMatching(/^[0-9a-f-]{36}$/),
      name: '127.0.0.1',
      url: 'http://127.0.0.1:3001/mcp',
      enabled: true,
    });
    // The token is in the key store, not in the server list.
    expect(await readMcpToken(entry.id)).toBe('secret-token');
    expect(localStorage.getItem(MCP_SERVERS_STORAGE_KEY)).not.toContain('secret-token');
    expect(['Server name', 'Server URL', 'Bearer token'].map((label) => field(label).value)).toEqual(['', '', '']);
    expect(heading().textContent).toBe('Local MCP servers (1 enabled)');
    expect(within(row('127.0.0.1')).getByText('http://127.0.0.1:3001/mcp')).toBeTruthy();
    // The token is kept for the agent, never shown.
    expect(document.body.textContent).not.toContain('secret-token');
  });

  it('keeps a given name, stores no bearer when it is blank, and ignores Enter on an invalid address', async () => {
    render(<McpServersSection />);
    type('Server URL', 'localhost:9/mcp');
    fireEvent.keyDown(field('Server URL'), { key: 'Enter' });
    expect(loadServers()).toEqual([]);
    type('Server name', ' Files ');
    type('Server URL', 'http://localhost:3002/mcp');
    type('Bearer token', '   ');
    fireEvent.click(addButton());
    await waitFor(() =>
      expect(loadServers()).toEqual([{ id: expect.any(String), name: 'Files', url: 'http://localhost:3002/mcp', enabled: true }]),
    );
    expect(await readMcpToken(loadServers()[0].id)).toBeUndefined();
  });

  it('adds nothing and says why when the key store refuses the token', async () => {
    installFakeBridge({
      credentials_list: () => [],
      credentials_save: () => Promise.reject('That key contains whitespace. Copy just the key itself.'),
    });
    render(<McpServersSection />);
    type('Server URL', 'http://localhost:3002/mcp');
    type('Bearer token', 'two words');
    fireEvent.click(addButton());
    expect(await screen.findByRole('alert')).toHaveProperty(
      'textContent',
      'The server was not added: its bearer token could not be saved in the key store. That key contains whitespace. Copy just the key itself.',
    );
    expect(loadServers()).toEqual([]);
    expect(field('Bearer token').value).toBe('two words');
  });

  it('warns about custom domains only while the address names one', () => {
    render(<McpServersSection />);
    const note = () => screen.queryByRole('note');
    type('Server URL', 'http://localhost:3001/mcp');
    expect(note()).toBeNull();
    type('Server URL', 'https://mcp.example.test/mcp');
    expect(note()?.textContent).toContain('Custom domains need a per-server allowlist entry in src/config/config.cpp');
    expect(note()?.textContent).toContain('Servers on localhost just work.');
    type('Server URL', 'http://[::1]:3001/mcp');
    expect(note()).toBeNull();
  });
});

describe('McpServersSection: the rows', NETWORK, () => {
  const files: McpServerEntry = { id: 'f', name: 'Files', url: 'http://127.0.0.1:3001/mcp', enabled: true };
  const notes: McpServerEntry = { id: 'n', name: 'Notes', url: 'http://127.0.0.1:3002/mcp', enabled: false };

  it('switches a server on and off, moving it to the end, and removes it', () => {
    void seed(files, notes);
    render(<McpServersSection />);
    expect(heading().textContent).toBe('Local MCP servers (1 enabled)');
    const toggleOf = (name: string) => within(row(name)).getByRole('button', { name: /^(On|Off)$/ });
    expect(toggleOf('Notes').textContent).toBe('Off');
    expect(toggleOf('Notes').getAttribute('aria-pressed')).toBe('false');

    fireEvent.click(toggleOf('Notes'));
    expect(toggleOf('Notes').textContent).toBe('On');
    expect(toggleOf('Notes').getAttribute('aria-pressed')).toBe('true');
    expect(heading().textContent).toBe('Local MCP servers (2 enabled)');

    fireEvent.click(toggleOf('Files'));
    expect(loadServers()).toEqual([{ ...notes, enabled: true }, { ...files, enabled: false }]);
    expect(screen.getAllByRole('listitem').map((item) => item.getAttribute('aria-label'))).toEqual(['Notes', 'Files']);

    fireEvent.click(screen.getByRole('button', { name: 'Remove Notes' }));
    expect(screen.queryByRole('listitem', { name: 'Notes' })).toBeNull();
    expect(JSON.parse(localStorage.getItem(MCP_SERVERS_STORAGE_KEY) ?? '')).toEqual([{ ...files, enabled: false }]);
    expect(heading().textContent).toBe('Local MCP servers ');
  });

  it('tests a server: "Testing…" while it runs, then the count and the first five names', async () => {
    const tools = ['a', 'b', 'c', 'd', 'e', 'f', 'g'].map((name) => ({ name }));
    const server = await fake({ tools, bearer: 'tok-5', sessionId: 'sess', style: 'sse' });
    await seed({ id: 's', name: 'Seven', url: server.url, bearer: 'tok-5', enabled: true });
    render(<McpServersSection />);
    fireEvent.click(within(row('Seven')).getByRole('button', { name: 'Test' }));
    expect(within(row('Seven')).getByRole('button', { name: 'Testing…' })).toBeTruthy();
    await waitFor(() => expect(within(row('Seven')).getByText('7 tool(s): a, b, c, d, e…')).toBeTruthy(), SETTLE);
    expect(within(row('Seven')).getByRole('button', { name: 'Test' })).toBeTruthy();
    expect(server.requests.every((req) => req.headers.authorization === 'Bearer tok-5')).toBe(true);
  });

  it('shows the failure sentence when the test fails', async () => {
    const locked = await fake({ bearer: 'right', tools: [] });
    await seed({ id: 'l', name: 'Locked', url: locked.url, bearer: 'wrong', enabled: true });
    render(<McpServersSection />);
    fireEvent.click(within(row('Locked')).getByRole('button', { name: 'Test' }));
    await waitFor(
      () => expect(within(row('Locked')).getByText('Failed: The MCP server rejected the credentials (401/403).')).toBeTruthy(),
      SETTLE,
    );
  });

  it('gives up on a server that does not list its tools within 15 seconds', async () => {
    vi.useFakeTimers();
    // initialize and its notification are answered at once; tools/list never is.
    const fetchFn: typeof fetch = async (_input, init) => {
      const { method, id } = JSON.parse(String(init?.body)) as { method: string; id?: number };
      if (method !== 'tools/list') return new Response(JSON.stringify({ jsonrpc: '2.0', id, result: {} }));
      return new Promise((_resolve, reject) => {
        init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      });
    };
    void seed({ id: 's', name: 'Slow', url: 'http://127.0.0.1:9/mcp', enabled: true });
    render(<McpServersSection fetch={fetchFn} />);
    fireEvent.click(within(row('Slow')).getByRole('button', { name: 'Test' }));
    await act(() => vi.advanceTimersByTimeAsync(14_999));
    expect(within(row('Slow')).getByRole('button', { name: 'Testing…' })).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(within(row('Slow')).getByText("Failed: MCP request 'tools/list' was cancelled.")).toBeTruthy();
  });
});

describe('toolSummary', () => {
  it.each([
    [[], '0 tool(s): '],
    [['echo'], '1 tool(s): echo'],
    [['a', 'b', 'c', 'd', 'e'], '5 tool(s): a, b, c, d, e'],
    [['a', 'b', 'c', 'd', 'e', 'f'], '6 tool(s): a, b, c, d, e…'],
  ])('%j → %s', (names, expected) => {
    expect(toolSummary(names)).toBe(expected);
  });
});
