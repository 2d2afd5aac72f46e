// The page's client of the host database: one function per command. Replies
// come back in camelCase with every field filled, so callers never test for a
// missing key. Errors are the host's sentences, passed on untouched.
import { invoke, isDesktop, type HostArgs, type HostCommand } from '@/core/host';
import type {
  Conversation,
  ExtractCacheEntry,
  MemoryHit,
  MemoryIndexStatus,
  MessageSearchHit,
  StoredMessage,
} from './types';
import { wellFormed } from './text';

/** Calls one host command; every wrapper takes one as its optional last argument. */
export type HostCall = (cmd: HostCommand, args?: Record<string, unknown>) => Promise<unknown>;

const hostCall: HostCall = (cmd, args) => invoke(cmd, args as HostArgs<typeof cmd>);

type Row = Record<string, unknown>;

const asRow = (value: unknown): Row => (typeof value === 'object' && value !== null ? (value as Row) : {});
const text = (row: Row, key: string): string => (typeof row[key] === 'string' ? (row[key] as string) : '');
const num = (row: Row, key: string): number =>
  typeof row[key] === 'number' && Number.isFinite(row[key]) ? (row[key] as number) : 0;
const role = (row: Row): string => text(row, 'role') || 'user';
const rows = (reply: unknown): Row[] => (Array.isArray(reply) ? reply.map(asRow) : []);

export function toConversation(value: unknown): Conversation {
  const row = asRow(value);
  return {
    id: text(row, 'id'),
    title: text(row, 'title'),
    createdAt: num(row, 'created_at'),
    updatedAt: num(row, 'updated_at'),
    summary: text(row, 'summary'),
    model: text(row, 'model'),
    provider: text(row, 'provider'),
    messageCount: num(row, 'message_count'),
    workspace: text(row, 'workspace'),
    serverId: text(row, 'server_id'),
    syncedAt: num(row, 'synced_at'),
    dirty: num(row, 'dirty'),
  };
}

export function toStoredMessage(value: unknown): StoredMessage {
  const row = asRow(value);
  return {
    id: text(row, 'id'),
    conversationId: text(row, 'conversation_id'),
    role: role(row),
    content: text(row, 'content'),
    createdAt: num(row, 'created_at'),
    tokenCount: num(row, 'token_count'),
    toolCall: text(row, 'tool_call'),
    toolResult: text(row, 'tool_result'),
    serverId: text(row, 'server_id'),
    syncedAt: num(row, 'synced_at'),
    dirty: num(row, 'dirty'),
  };
}

function toMemoryHit(row: Row): MemoryHit {
  return {
    id: text(row, 'id'),
    messageId: text(row, 'message_id'),
    conversationId: text(row, 'conversation_id'),
    role: role(row),
    content: text(row, 'content'),
    createdAt: num(row, 'created_at'),
    score: num(row, 'score'),
  };
}

function toSearchHit(row: Row): MessageSearchHit {
  return {
    id: text(row, 'id'),
    conversationId: text(row, 'conversation_id'),
    role: role(row),
    content: text(row, 'content'),
    createdAt: num(row, 'created_at'),
    rank: num(row, 'rank'),
  };
}

function toStatus(value: unknown): MemoryIndexStatus {
  const row = asRow(value);
  return {
    messageCount: num(row, 'message_count'),
    chunkCount: num(row, 'chunk_count'),
    pendingCount: num(row, 'pending_count'),
  };
}

// Views that list conversations (the sidebar) hear of every change made
// through this client, so they never stay stale until remounted.
const conversationListeners = new Set<() => void>();

/** Calls `listener` after each saved or deleted conversation and saved message; answers the unsubscribe. */
export function watchConversations(listener: () => void): () => void {
  conversationListeners.add(listener);
  return () => conversationListeners.delete(listener);
}

function conversationsChanged(): void {
  for (const listener of [...conversationListeners]) listener();
}

/**
 * The host's notice that the conversation history could not be read, so its
 * file was set aside and a new one started; null when there is none. The host
 * tells it once, and views that list conversations are refreshed with it.
 */
export async function takeDatabaseNotice(call: HostCall = hostCall): Promise<string | null> {
  const reply = await call('db_notice');
  if (typeof reply !== 'string' || reply === '') return null;
  conversationsChanged();
  return reply;
}

/** Whether the page runs inside the desktop app, where the database lives. */
export function databaseAvailable(): boolean {
  return isDesktop();
}

export interface SaveConversationInput {
  id: string;
  title?: string;
  model?: string;
  provider?: string;
  workspace?: string;
}

// Texts the page writes are made well-formed first: the host refuses a lone
// surrogate, and losing one character beats losing the whole record.
export async function saveConversation(input: SaveConversationInput, call: HostCall = hostCall): Promise<void> {
  await call('db_save_conversation', {
    id: input.id,
    title: wellFormed(input.title ?? 'New conversation'),
    model: input.model ?? '',
    provider: input.provider ?? '',
    workspace: input.workspace ?? '',
  });
  conversationsChanged();
}

/** Softly deletes a conversation; true when a live one was deleted. */
export async function deleteConversation(id: string, call: HostCall = hostCall): Promise<boolean> {
  const deleted = (await call('db_delete_conversation', { id })) === true;
  conversationsChanged();
  return deleted;
}

/** Live conversations, most recently updated first. */
export async function listConversations(limit = 30, offset = 0, call: HostCall = hostCall): Promise<Conversation[]> {
  return rows(await call('db_list_conversations', { limit, offset })).map(toConversation);
}

export interface SaveMessageInput {
  id: string;
  conversationId: string;
  role: string;
  content: string;
  tokenCount?: number;
  toolCall?: string;
  toolResult?: string;
}

/** The host's limit on a message's content, in UTF-8 bytes: it refuses anything longer. */
export const MAX_MESSAGE_BYTES = 500_000;

export async function saveMessage(input: SaveMessageInput, call: HostCall = hostCall): Promise<void> {
  await call('db_save_message', {
    id: input.id,
    conversationId: input.conversationId,
    role: input.role,
    content: wellFormed(input.content),
    tokenCount: input.tokenCount ?? 0,
    toolCall: input.toolCall ?? '',
    toolResult: input.toolResult ?? '',
  });
  conversationsChanged();
}

/** A conversation's stored messages, oldest first. */
export async function getMessages(
  conversationId: string,
  limit = 30,
  offset = 0,
  call: HostCall = hostCall,
): Promise<StoredMessage[]> {
  return rows(await call('db_get_messages', { conversationId, limit, offset })).map(toStoredMessage);
}

export interface MemoryInsertInput {
  id: string;
  messageId?: string;
  conversationId?: string;
  role: string;
  content: string;
  tokenCount?: number;
  embedding: ArrayLike<number>;
}

export async function memoryInsert(input: MemoryInsertInput, call: HostCall = hostCall): Promise<void> {
  await call('db_memory_insert', {
    id: input.id,
    messageId: input.messageId ?? '',
    conversationId: input.conversationId ?? '',
    role: input.role,
    content: wellFormed(input.content),
    tokenCount: input.tokenCount ?? 0,
    // A typed array would serialise as an object keyed by index.
    embedding: Array.from(input.embedding),
  });
}

/** The stored chunks nearest to `embedding`, best first. */
export async function memorySearch(
  embedding: ArrayLike<number>,
  limit = 12,
  call: HostCall = hostCall,
): Promise<MemoryHit[]> {
  return rows(await call('db_memory_search', { embedding: Array.from(embedding), limit })).map(toMemoryHit);
}

export async function memoryStatus(call: HostCall = hostCall): Promise<MemoryIndexStatus> {
  return toStatus(await call('db_memory_status'));
}

/** Whether any chunk names a message (the status's chunkCount above 0), without counting them. */
export async function memoryHasChunks(call: HostCall = hostCall): Promise<boolean> {
  return (await call('db_memory_has_chunks')) === true;
}

/** Messages holding the query as one phrase, best match first. */
export async function searchMessagesFts(query: string, limit = 12, call: HostCall = hostCall): Promise<MessageSearchHit[]> {
  return rows(await call('db_search_messages_fts', { query, limit })).map(toSearchHit);
}

/** Messages that have no memory chunk yet, oldest first. */
export async function listPendingMessages(limit = 25, call: HostCall = hostCall): Promise<StoredMessage[]> {
  return rows(await call('db_list_pending_messages', { limit })).map(toStoredMessage);
}

export async function getSetting(key: string, call: HostCall = hostCall): Promise<string | null> {
  const value = await call('db_get_setting', { key });
  return typeof value === 'string' ? value : null;
}

export async function setSetting(key: string, value: string, call: HostCall = hostCall): Promise<void> {
  await call('db_set_setting', { key, value });
}

/** The bytes the database takes on disk. */
export async function databaseSize(call: HostCall = hostCall): Promise<number> {
  return Number(await call('db_size'));
}

/** Compacts the database; answers the bytes freed. */
export async function compactDatabase(call: HostCall = hostCall): Promise<number> {
  return Number(await call('db_vacuum'));
}

/** The setting the write probe writes and reads back. */
export const WRITE_PROBE_KEY = 'health.write_probe';

/**
 * Writes a setting and reads it back: whether saves would land. A database
 * that opens but cannot be written (a read-only folder) fails here with the
 * host's sentence, where a read alone would pass.
 */
export async function probeDatabaseWrite(now: number = Date.now(), call: HostCall = hostCall): Promise<void> {
  const value = String(now);
  await setSetting(WRITE_PROBE_KEY, value, call);
  if ((await getSetting(WRITE_PROBE_KEY, call)) !== value) throw new Error('the database did not keep a written value');
}

/** The cached extract under `key`, or null; a read counts as a use. */
export async function researchCacheGet(key: string, call: HostCall = hostCall): Promise<ExtractCacheEntry | null> {
  const reply = await call('research_cache_get', { key });
  if (reply === null || typeof reply !== 'object') return null;
  const row = asRow(reply);
  return {
    key: text(row, 'key') || key,
    sourceUrl: text(row, 'source_url'),
    kind: text(row, 'kind') || 'article',
    title: text(row, 'title'),
    author: text(row, 'author'),
    published: text(row, 'published'),
    markdown: text(row, 'markdown'),
    excerpt: text(row, 'excerpt'),
    createdAt: num(row, 'created_at'),
  };
}

export type ExtractCacheInput = Omit<ExtractCacheEntry, 'createdAt'>;

export async function researchCachePut(entry: ExtractCacheInput, call: HostCall = hostCall): Promise<void> {
  await call('research_cache_put', {
    key: entry.key,
    sourceUrl: wellFormed(entry.sourceUrl),
    kind: entry.kind,
    title: wellFormed(entry.title),
    author: wellFormed(entry.author),
    published: wellFormed(entry.published),
    markdown: wellFormed(entry.markdown),
    excerpt: wellFormed(entry.excerpt),
  });
}
