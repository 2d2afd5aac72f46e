import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import { uninstallFakeBridge } from '@/test/fakeBridge';
import { MCP_SERVERS_STORAGE_KEY, readServers, removeServer, serverBearer } from '@/mcp/servers';
import { installCredentialHost, storedCredential, type CredentialHost } from './__fixtures__/credentialHost';
import { listKeys, removeKey, resolveConfig, saveKey } from './keyVault';
import { MCP_TOKEN_PROVIDER } from './keys';
import { readMcpToken, removeMcpToken, saveMcpToken } from './mcpTokens';

const ANTHROPIC_KEY = 'sk-ant-api03-abcdefWXYZ';

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(logger, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

const tokensIn = (host: CredentialHost) =>
  host.credentials.filter((c) => c.provider === MCP_TOKEN_PROVIDER).map((c) => [c.label, c.secret]);

function storeOldList(entries: unknown[]): void {
  localStorage.setItem(MCP_SERVERS_STORAGE_KEY, JSON.stringify(entries));
}

describe('MCP tokens in the key store', () => {
  it('are saved, replaced, read and removed per server, in the host store and in browser storage alike', async () => {
    for (const host of [installCredentialHost(), undefined]) {
      if (!host) uninstallFakeBridge();
      await saveMcpToken('srv-1', 'first-token');
      await saveMcpToken('srv-1', 'second-token');
      await saveMcpToken('srv-2', 'other-token');
      expect(await readMcpToken('srv-1')).toBe('second-token');
      await removeMcpToken('srv-1');
      expect(await readMcpToken('srv-1')).toBeUndefined();
      expect(await readMcpToken('srv-2')).toBe('other-token');
      if (host) expect(tokensIn(host)).toEqual([['srv-2', 'other-token']]);
      else expect(localStorage.getItem('orvane_llm_keys_dev')).not.toContain('first-token');
    }
  });

  it('never show up as provider keys, and never take the active mark from a key', async () => {
    const host = installCredentialHost();
    // A token saved before any key gets the store's active mark.
    await saveMcpToken('srv-1', 'mcp-token-123');
    expect(host.activeId).toBe(host.credentials[0].id);
    expect(await listKeys()).toEqual([]);
    expect(await resolveConfig()).toBeNull();

    const saved = await saveKey({ key: ANTHROPIC_KEY });
    expect(saved.isActive).toBe(true);
    expect((await listKeys()).map((k) => [k.provider, k.isActive])).toEqual([['anthropic', true]]);
    expect((await resolveConfig())?.apiKey).toBe(ANTHROPIC_KEY);

    // Deleting the active key passes the mark on to the next key, not to the token that comes first.
    const second = await saveKey({ key: 'sk-ant-api03-secondKEY1' });
    await removeKey(saved.id);
    expect(host.activeId).toBe(second.id);
    expect((await listKeys()).map((k) => [k.id, k.isActive])).toEqual([[second.id, true]]);
  });
});

describe('servers saved with the token in web storage', () => {
  it('move the token into the key store on the first read and keep their calls authorised', async () => {
    const host = installCredentialHost({ credentials: [storedCredential({ id: 'openai-1', provider: 'openai' })], activeId: 'openai-1' });
    storeOldList([
      { id: 'a', name: 'Files', url: 'http://127.0.0.1:3001/mcp', bearer: ' tok-a ', enabled: true },
      { id: 'b', name: 'Notes', url: 'http://127.0.0.1:3002/mcp', enabled: false },
    ]);

    const servers = await readServers();
    expect(servers.map((s) => s.id)).toEqual(['a', 'b']);
    expect(tokensIn(host)).toEqual([['a', 'tok-a']]);
    expect(localStorage.getItem(MCP_SERVERS_STORAGE_KEY)).not.toContain('tok-a');
    expect(JSON.parse(localStorage.getItem(MCP_SERVERS_STORAGE_KEY)!)).toEqual(servers);
    expect(await serverBearer('a')).toBe('tok-a');
    expect(await serverBearer('b')).toBeUndefined();
    // Moved once: a second read saves nothing, and the key list is untouched.
    const saves = host.bridge.calls.filter((c) => c.cmd === 'credentials_save').length;
    await readServers();
    expect(host.bridge.calls.filter((c) => c.cmd === 'credentials_save').length).toBe(saves);
    expect((await listKeys()).map((k) => [k.id, k.isActive])).toEqual([['openai-1', true]]);

    removeServer('a');
    await vi.waitFor(() => expect(tokensIn(host)).toEqual([]));
  });

  it('keep a token the store refuses where it was, still usable, and try again on the next read', async () => {
    let refuse = true;
    const host = installCredentialHost();
    const save = host.bridge.handlers.credentials_save;
    host.bridge.handlers.credentials_save = (args) => (refuse ? Promise.reject('Could not access the key store: disk full') : save(args));
    storeOldList([{ id: 'a', name: 'Files', url: 'http://127.0.0.1:3001/mcp', bearer: 'tok-a', enabled: true }]);

    await readServers();
    expect(localStorage.getItem(MCP_SERVERS_STORAGE_KEY)).toContain('tok-a');
    expect(await serverBearer('a')).toBe('tok-a');
    expect(logger.warn).toHaveBeenCalledWith('Could not move an MCP bearer token into the key store', {
      server: 'a',
      reason: 'Could not access the key store: disk full',
    });
    expect(JSON.stringify(vi.mocked(logger.warn).mock.calls)).not.toContain('tok-a');

    refuse = false;
    await readServers();
    expect(tokensIn(host)).toEqual([['a', 'tok-a']]);
    expect(localStorage.getItem(MCP_SERVERS_STORAGE_KEY)).not.toContain('tok-a');
  });
});
