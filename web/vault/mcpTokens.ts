// MCP servers' bearer tokens, kept in the key store beside the provider keys
// (on the desktop the host's private file, never web storage): one entry per
// server under MCP_TOKEN_PROVIDER, labelled with the server's id. The key
// lists leave these entries out.
import { currentKeyVault } from './keyVault';
import { maskKey, MCP_TOKEN_PROVIDER } from './keys';

async function entriesOf(serverId: string) {
  return (await currentKeyVault().listTokens(MCP_TOKEN_PROVIDER)).filter((token) => token.label === serverId);
}

/** Saves the server's token, replacing one saved before; the store's own refusal is thrown. */
export async function saveMcpToken(serverId: string, token: string): Promise<void> {
  const vault = currentKeyVault();
  const before = await entriesOf(serverId);
  const saved = await vault.save({ provider: MCP_TOKEN_PROVIDER, label: serverId, secret: token, preview: maskKey(token) });
  // The host replaces in place; the preview's browser storage appends, so the old entry goes.
  for (const old of before) if (old.id !== saved.id) await vault.remove(old.id);
}

/** The server's token, or undefined when none is saved. */
export async function readMcpToken(serverId: string): Promise<string | undefined> {
  const [entry] = await entriesOf(serverId);
  if (!entry) return undefined;
  const token = await currentKeyVault().reveal(entry.id);
  return token === '' ? undefined : token;
}

export async function removeMcpToken(serverId: string): Promise<void> {
  const vault = currentKeyVault();
  for (const entry of await entriesOf(serverId)) await vault.remove(entry.id);
}
