// An in-memory stand-in for the host's database commands behind the fake
// bridge, close enough to the real ones for the page's memory code: foreign
// keys, upserts, paging with the host's clamps, pending messages and a cosine
// search. Like the real router it refuses text that is not valid UTF-8 (a
// lone surrogate cannot cross the bridge), which is how a bad cut loses data.
import { installFakeBridge, type FakeBridge } from '@/test/fakeBridge';
import { wellFormed } from '../text';

export interface HostMessage {
  id: string;
  conversation_id: string;
  role: string;
  content: string;
  created_at: number;
  token_count: number;
  tool_call: string;
  tool_result: string;
  server_id: string;
  synced_at: number;
  dirty: number;
}

export interface HostChunk {
  id: string;
  message_id: string;
  conversation_id: string;
  role: string;
  content: string;
  created_at: number;
  token_count: number;
  embedding: number[];
}

export interface HostConversation {
  id: string;
  title: string;
  model: string;
  provider: string;
  created_at: number;
  /** Set by each save of the conversation or of one of its messages; created_at when absent. */
  updated_at?: number;
}

export interface MemoryHost {
  bridge: FakeBridge;
  conversations: Map<string, HostConversation>;
  messages: HostMessage[];
  chunks: HostChunk[];
  /** Adds a stored message directly, as an earlier session would have. */
  seedMessage(message: Partial<HostMessage> & { id: string; conversation_id: string; content: string }): void;
  callsOf(cmd: string): Array<Record<string, unknown> | undefined>;
}

type Args = Record<string, unknown> | undefined;

const str = (args: Args, key: string) => {
  const value = args?.[key];
  if (typeof value !== 'string') throw `invalid args \`${key}\`: expected a string`;
  if (wellFormed(value) !== value) throw `invalid args \`${key}\`: not valid UTF-8`;
  return value;
};
const int = (args: Args, key: string) => {
  const value = args?.[key];
  if (typeof value !== 'number' || !Number.isInteger(value)) throw `invalid args \`${key}\`: expected an integer`;
  return value;
};
const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const bytes = (text: string) => new TextEncoder().encode(text).length;

function cosine(a: number[], b: number[]): number {
  let dot = 0;
  let na = 0;
  let nb = 0;
  for (let i = 0; i < a.length; i += 1) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  return na <= 0 || nb <= 0 ? 0 : dot / (Math.sqrt(na) * Math.sqrt(nb));
}

export function installMemoryHost(): MemoryHost {
  let clock = 1_700_000_000_000;
  const tick = () => (clock += 1000);
  const conversations = new Map<string, HostConversation>();
  const messages: HostMessage[] = [];
  const chunks: HostChunk[] = [];
  const byAge = (a: HostMessage, b: HostMessage) => a.created_at - b.created_at;
  const pending = () => messages.filter((m) => !chunks.some((c) => c.message_id === m.id)).sort(byAge);

  function seedMessage(message: Partial<HostMessage> & { id: string; conversation_id: string; content: string }) {
    messages.push({
      role: 'user',
      created_at: tick(),
      token_count: 0,
      tool_call: '',
      tool_result: '',
      server_id: '',
      synced_at: 0,
      dirty: 1,
      ...message,
    });
  }

  const bridge = installFakeBridge({
    db_save_conversation(args) {
      const id = str(args, 'id');
      const row = { title: str(args, 'title'), model: str(args, 'model'), provider: str(args, 'provider') };
      str(args, 'workspace');
      if (!id || bytes(id) > 128) throw 'conversation id must be 1–128 chars';
      const existing = conversations.get(id);
      const t = tick();
      conversations.set(id, { id, created_at: existing?.created_at ?? t, updated_at: t, ...row });
      return null;
    },
    db_list_conversations(args) {
      const limit = clamp(int(args, 'limit'), 1, 500);
      const offset = Math.max(0, int(args, 'offset'));
      const updated = (c: HostConversation) => c.updated_at ?? c.created_at;
      return [...conversations.values()]
        .sort((a, b) => updated(b) - updated(a))
        .slice(offset, offset + limit)
        .map((c) => ({
          ...c,
          updated_at: updated(c),
          message_count: messages.filter((m) => m.conversation_id === c.id).length,
        }));
    },
    db_save_message(args) {
      const id = str(args, 'id');
      const conversationId = str(args, 'conversationId');
      const role = str(args, 'role');
      const content = str(args, 'content');
      const tokenCount = int(args, 'tokenCount');
      const toolCall = str(args, 'toolCall');
      const toolResult = str(args, 'toolResult');
      if (!id || !conversationId) throw 'message and conversation ids are required';
      if (!['user', 'assistant', 'system', 'tool'].includes(role)) throw 'unknown message role';
      if (bytes(content) > 500_000) throw 'message content exceeds 500KB';
      if (!conversations.has(conversationId)) throw 'cannot save message: FOREIGN KEY constraint failed';
      const existing = messages.find((m) => m.id === id);
      const fields = { role, content, token_count: tokenCount, tool_call: toolCall, tool_result: toolResult };
      if (existing) Object.assign(existing, fields);
      else seedMessage({ id, conversation_id: conversationId, ...fields });
      conversations.get(conversationId)!.updated_at = tick();
      return null;
    },
    db_get_messages(args) {
      const conversationId = str(args, 'conversationId');
      const limit = clamp(int(args, 'limit'), 1, 1000);
      const offset = Math.max(0, int(args, 'offset'));
      return messages
        .filter((m) => m.conversation_id === conversationId)
        .sort(byAge)
        .slice(offset, offset + limit);
    },
    db_memory_insert(args) {
      const id = str(args, 'id');
      const messageId = str(args, 'messageId');
      const conversationId = str(args, 'conversationId');
      const role = str(args, 'role');
      const content = str(args, 'content');
      const tokenCount = int(args, 'tokenCount');
      const embedding = args?.embedding;
      if (!id || bytes(id) > 160) throw 'chunk id must be 1–160 chars';
      if (!['user', 'assistant', 'system', 'memory'].includes(role)) throw 'unknown chunk role';
      if (!content || bytes(content) > 100_000) throw 'chunk content must be 1–100KB';
      if (!Array.isArray(embedding) || embedding.length < 1 || embedding.length > 4096) {
        throw 'embedding must have 1–4096 dimensions';
      }
      const vector = embedding.map(Number);
      const existing = chunks.find((c) => c.id === id);
      if (existing) {
        Object.assign(existing, { content, token_count: Math.max(0, tokenCount), embedding: vector });
        return null;
      }
      if (messageId && chunks.some((c) => c.message_id === messageId)) {
        throw 'cannot save memory chunk: UNIQUE constraint failed: memory_chunks.message_id';
      }
      chunks.push({
        id,
        message_id: messageId,
        conversation_id: conversationId,
        role,
        content,
        token_count: Math.max(0, tokenCount),
        embedding: vector,
        created_at: tick(),
      });
      return null;
    },
    db_memory_status() {
      return {
        message_count: messages.length,
        chunk_count: chunks.filter((c) => c.message_id !== '').length,
        pending_count: pending().length,
      };
    },
    db_memory_has_chunks() {
      return chunks.some((c) => c.message_id !== '');
    },
    db_list_pending_messages(args) {
      return pending().slice(0, clamp(int(args, 'limit'), 1, 100));
    },
    db_memory_search(args) {
      const query = (args?.embedding as number[]).map(Number);
      const limit = clamp(int(args, 'limit'), 1, 100);
      return chunks
        .filter((c) => c.embedding.length === query.length)
        .map((c) => ({
          id: c.id,
          message_id: c.message_id,
          conversation_id: c.conversation_id,
          role: c.role,
          content: c.content,
          created_at: c.created_at,
          score: cosine(query, c.embedding),
        }))
        .sort((a, b) => b.score - a.score)
        .slice(0, limit);
    },
    db_search_messages_fts(args) {
      const query = str(args, 'query');
      const limit = clamp(int(args, 'limit'), 1, 100);
      if (!query.trim()) return [];
      const phrase = query.trim().toLowerCase();
      return messages
        .filter((m) => m.content.toLowerCase().includes(phrase))
        .slice(0, limit)
        .map((m, index) => ({
          id: m.id,
          conversation_id: m.conversation_id,
          role: m.role,
          content: m.content,
          created_at: m.created_at,
          rank: -10 + index,
        }));
    },
  });

  return {
    bridge,
    conversations,
    messages,
    chunks,
    seedMessage,
    callsOf: (cmd) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
}
