// The user's list of MCP servers, kept in web storage as one JSON list in the
// order added. Read afresh by every use, so a change in Settings reaches the
// next tool call without any store to refresh.
import { localStore } from '@/core/storage';
import { isLoopbackHost } from './errors';

export const MCP_SERVERS_STORAGE_KEY = 'orvane_local_mcp_servers';

export interface McpServerEntry {
  id: string;
  name: string;
  url: string;
  bearer?: string;
  enabled: boolean;
}

function entryFrom(value: unknown): McpServerEntry | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const { id, name, url, bearer, enabled } = value as Record<string, unknown>;
  if (typeof id !== 'string' || typeof name !== 'string' || typeof url !== 'string') return undefined;
  const entry: McpServerEntry = { id, name, url, enabled: enabled === true };
  if (typeof bearer === 'string') entry.bearer = bearer;
  return entry;
}

/** The saved servers; an absent, unreadable or malformed list is empty, malformed entries are dropped. */
export function loadServers(): McpServerEntry[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(localStore()?.getItem(MCP_SERVERS_STORAGE_KEY) ?? 'null');
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.map(entryFrom).filter((entry): entry is McpServerEntry => entry !== undefined);
}

function writeServers(servers: McpServerEntry[]): void {
  try {
    localStore()?.setItem(MCP_SERVERS_STORAGE_KEY, JSON.stringify(servers));
  } catch {
    // A full or refused storage keeps the old list; the caller still gets the new one to show.
  }
}

/** Adds or replaces an entry; a replaced entry moves to the end. */
export function saveServer(entry: McpServerEntry): McpServerEntry[] {
  const servers = [...loadServers().filter((server) => server.id !== entry.id), entry];
  writeServers(servers);
  return servers;
}

export function removeServer(id: string): McpServerEntry[] {
  const servers = loadServers().filter((server) => server.id !== id);
  writeServers(servers);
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
