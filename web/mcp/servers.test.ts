import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  enabledServers,
  isCustomDomain,
  loadServers,
  MCP_SERVERS_STORAGE_KEY,
  newServerId,
  removeServer,
  saveServer,
  type McpServerEntry,
} from './servers';

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const a: McpServerEntry = { id: 'a', name: 'Files', url: 'http://127.0.0.1:3001/mcp', enabled: true };
const b: McpServerEntry = { id: 'b', name: 'Notes', url: 'http://localhost:3002/mcp', enabled: false };

describe('loadServers', () => {
  const cases: Array<[string, string | null, McpServerEntry[]]> = [
    ['no list', null, []],
    ['text that is not JSON', '[{"id":', []],
    ['JSON that is not a list', JSON.stringify({ servers: [a] }), []],
    ['entries in order', JSON.stringify([b, a]), [b, a]],
    [
      'entries without a text id, name or url dropped',
      JSON.stringify([{ id: 'x', name: 'No url', enabled: true }, { id: 1, name: 'n', url: 'http://h' }, null, 'a', a]),
      [a],
    ],
    [
      'a non-boolean enabled as off, an older bearer and other keys left out',
      JSON.stringify([{ id: 'c', name: 'C', url: 'http://h', enabled: 'yes', bearer: 'tok', extra: 1 }]),
      [{ id: 'c', name: 'C', url: 'http://h', enabled: false }],
    ],
  ];

  it.each(cases)('reads %s', (_label, stored, expected) => {
    if (stored !== null) localStorage.setItem(MCP_SERVERS_STORAGE_KEY, stored);
    expect(loadServers()).toEqual(expected);
  });
});

describe('saving and removing servers', () => {
  it('appends, moves a changed entry to the end, removes, and keeps the list in storage', () => {
    expect(saveServer(a)).toEqual([a]);
    expect(saveServer(b)).toEqual([a, b]);
    const renamed = { ...a, name: 'Files 2' };
    expect(saveServer(renamed)).toEqual([b, renamed]);
    expect(JSON.parse(localStorage.getItem(MCP_SERVERS_STORAGE_KEY) ?? '')).toEqual([b, renamed]);
    expect(removeServer('b')).toEqual([renamed]);
    expect(removeServer('missing')).toEqual([renamed]);
    expect(loadServers()).toEqual([renamed]);
    expect(enabledServers()).toEqual([renamed]);
  });

  it('answers only the enabled entries', () => {
    saveServer(a);
    saveServer(b);
    saveServer({ ...b, id: 'c', enabled: true });
    expect(enabledServers().map((server) => server.id)).toEqual(['a', 'c']);
  });

  it('still answers the new list when storage refuses the write', () => {
    saveServer(a);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(saveServer(b)).toEqual([a, b]);
    expect(loadServers()).toEqual([a]);
  });
});

describe('isCustomDomain', () => {
  it.each([
    ['http://localhost:3001/mcp', false],
    ['  HTTP://LOCALHOST:3001/mcp  ', false],
    ['http://127.0.0.1/mcp', false],
    ['http://[::1]:8080/mcp', false],
    ['https://mcp.example.test/mcp', true],
    ['http://127.0.0.2:3000/mcp', true],
    ['http://192.168.1.20:3000/mcp', true],
    ['not a url', false],
    ['', false],
  ])('%s → %s', (url, expected) => {
    expect(isCustomDomain(url)).toBe(expected);
  });
});

describe('newServerId', () => {
  it('is a random UUID, or a time-and-number id without a UUID source', () => {
    const first = newServerId();
    expect(first).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(newServerId()).not.toBe(first);
    vi.stubGlobal('crypto', {});
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_123);
    expect(newServerId()).toMatch(/^mcp-1700000000123-\d{1,6}$/);
  });
});
