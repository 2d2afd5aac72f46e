// The user's list of MCP servers, kept in web storage as one JSON list in the
// order added. Read afresh by every use, so a change in Settings reaches the
// next tool call without any store to refresh. A server's bearer token is not
// in the list: it is kept in the key store (`@/vault/mcpTokens`). Lists saved
// before carried it in clear; the first read moves it (`readServers`).
import { readSetting, SETTINGS, writeSetting } from '@/core/settings';
import { failureText } from '@/core/failure';
import { logger } from '@/core/logger';
import { readMcpToken, removeMcpToken, saveMcpToken } from '@/vault/mcpTokens';
import { isLoopbackHost } from './errors';

export const MCP_SERVERS_STORAGE_KEY = SETTINGS.mcpServers.key;

export interface McpServerEntry {
  id: string;
  name: string;
  url: string;
  enabled: boolean;
}

function entryFrom(value: unknown): McpServerEntry | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const { id, name, url, enabled } = value as Record<string, unknown>;
  if (typeof id !== 'string' || typeof name !== 'string' || typeof url !== 'string') return undefined;
  return { id, name, url, enabled: enabled === true };
}

// The stored list as it is, older entries' bearer tokens included.
function readStored(): unknown[] {
  const parsed = readSetting(SETTINGS.mcpServers);
  return Array.isArray(parsed) ? parsed : [];
}

/** The saved servers; an absent, unreadable or malformed list is empty, malformed entries are dropped. */
export function loadServers(): McpServerEntry[] {
  return readStored()
    .map(entryFrom)
    .filter((entry): entry is McpServerEntry => entry !== undefined);
}

// Writes the list; an entry whose token has not left web storage yet keeps it.
function writeServers(servers: McpServerEntry[], bearers: ReadonlyMap<string, string> = storedBearers()): void {
  const stored = servers.map((server) => {
    const bearer = bearers.get(server.id);
    return bearer === undefined ? server : { ...server, bearer };
  });
  // A full or refused storage keeps the old list; the caller still gets the new one to show.
  writeSetting(SETTINGS.mcpServers, stored);
}

// Bearer tokens still in the stored list, by server id.
function storedBearers(): Map<string, string> {
  const bearers = new Map<string, string>();
  for (const value of readStored()) {
    const entry = entryFrom(value);
    const { bearer } = value as Record<string, unknown>;
    if (entry && typeof bearer === 'string' && bearer.trim() !== '') bearers.set(entry.id, bearer.trim());
  }
  return bearers;
}

let moving: Promise<void> | undefined;

/**
 * Moves bearer tokens out of the stored list into the key store, then writes
 * the list without them. A token the store refuses stays where it was (the
 * server keeps working) and is tried again on the next read.
 */
export function moveStoredBearers(): Promise<void> {
  moving ??= (async () => {
    const moved = new Map<string, string>();
    for (const [id, bearer] of storedBearers()) {
      try {
        await saveMcpToken(id, bearer);
        moved.set(id, bearer);
      } catch (error) {
        logger.warn('Could not move an MCP bearer token into the key store', {
          server: id,
          reason: failureText(error, 'unknown'),
        });
      }
    }
    if (moved.size === 0) return;
    // Read again: the list may have changed while the store was busy.
    const left = storedBearers();
    for (const [id, bearer] of moved) if (left.get(id) === bearer) left.delete(id);
    writeServers(loadServers(), left);
  })().finally(() => {
    moving = undefined;
  });
  return moving;
}

/** The saved servers, after moving any bearer token still in web storage into the key store. */
export async function readServers(): Promise<McpServerEntry[]> {
  await moveStoredBearers();
  return loadServers();
}

/** The server's bearer token: one still in web storage (not moved yet), else the key store's. */
export async function serverBearer(id: string): Promise<string | undefined> {
  return storedBearers().get(id) ?? (await readMcpToken(id));
}

/**
 * Adds a server with its bearer token: the token goes into the key store
 * first, so a refused token saves nothing; the store's sentence is thrown.
 */
export async function addServer(entry: McpServerEntry, bearer?: string): Promise<McpServerEntry[]> {
  const token = bearer?.trim();
  if (token) await saveMcpToken(entry.id, token);
  return saveServer(entry);
}

/** Adds or replaces an entry; a replaced entry moves to the end. */
export function saveServer(entry: McpServerEntry): McpServerEntry[] {
  const servers = [...loadServers().filter((server) => server.id !== entry.id), entry];
  writeServers(servers);
  return servers;
}

/** Removes the server from the list, and its token from the key store in the background. */
export function removeServer(id: string): McpServerEntry[] {
  const servers = loadServers().filter((server) => server.id !== id);
  writeServers(servers);
  removeMcpToken(id).catch((error: unknown) => {
    logger.warn('Could not remove an MCP bearer token from the key store', {
      server: id,
      reason: failureText(error, 'unknown'),
    });
  });
  return servers;
}

export function enabledServers(): McpServerEntry[] {
  return loadServers().filter((server) => server.enabled);
}

/** Whether the server lies outside this machine's loopback names (and so needs a policy entry). */
export function isCustomDomain(url: string): boolean {
  try {
    return !isLoopbackHost(new URL(url.trim()).hostname);
  } catch {
    return false;
  }
}

export function newServerId(): string {
  const uuid = globalThis.crypto?.randomUUID;
  if (typeof uuid === 'function') return uuid.call(globalThis.crypto);
  return `mcp-${Date.now()}-${Math.floor(Math.random() * 1_000_000)}`;
}

/** Whether `key` names the server by its id or its name, ignoring letter case. */
export function serverMatches(server: McpServerEntry, key: string): boolean {
  const wanted = key.toLowerCase();
  return server.id.toLowerCase() === wanted || server.name.toLowerCase() === wanted;
}
