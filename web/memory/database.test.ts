import { describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '@/test/fakeBridge';
import {
  databaseAvailable,
  deleteConversation,
  getMessages,
  getSetting,
  listConversations,
  listPendingMessages,
  memoryInsert,
  memorySearch,
  memoryHasChunks,
  memoryStatus,
  probeDatabaseWrite,
  researchCacheGet,
  researchCachePut,
  saveConversation,
  saveMessage,
  searchMessagesFts,
  setSetting,
  watchConversations,
  WRITE_PROBE_KEY,
} from './database';

const MESSAGE_ROW = {
  id: 's1-m1',
  conversation_id: 's1',
  role: 'assistant',
  content: 'Deployed.',
  created_at: 1_700_000_000_000,
  token_count: 3,
  tool_call: '{}',
  tool_result: 'ok',
  server_id: '',
  synced_at: 0,
  dirty: 1,
};
const MESSAGE = {
  id: 's1-m1',
  conversationId: 's1',
  role: 'assistant',
  content: 'Deployed.',
  createdAt: 1_700_000_000_000,
  tokenCount: 3,
  toolCall: '{}',
  toolResult: 'ok',
  serverId: '',
  syncedAt: 0,
  dirty: 1,
};

interface Case {
  name: string;
  run: () => Promise<unknown>;
  cmd: string;
  args: Record<string, unknown> | undefined;
  reply: unknown;
  answer: unknown;
}

const cases: Case[] = [
  {
    name: 'saveConversation fills the defaults',
    run: () => saveConversation({ id: 's1' }),
    cmd: 'db_save_conversation',
    args: { id: 's1', title: 'New conversation', model: '', provider: '', workspace: '' },
    reply: null,
    answer: undefined,
  },
  {
    name: 'saveConversation sends what it is given',
    run: () => saveConversation({ id: 's1', title: 'Deploy', model: 'gpt-4o', provider: 'openai', workspace: 'w' }),
    cmd: 'db_save_conversation',
    args: { id: 's1', title: 'Deploy', model: 'gpt-4o', provider: 'openai', workspace: 'w' },
    reply: null,
    answer: undefined,
  },
  {
    name: 'deleteConversation answers the host boolean',
    run: () => deleteConversation('s1'),
    cmd: 'db_delete_conversation',
    args: { id: 's1' },
    reply: true,
    answer: true,
  },
  {
    name: 'listConversations pages 30 from the start by default',
    run: () => listConversations(),
    cmd: 'db_list_conversations',
    args: { limit: 30, offset: 0 },
    reply: [{ id: 's1', title: 'Deploy', created_at: 5, updated_at: 6, message_count: 2, dirty: 1 }],
    answer: [
      {
        id: 's1',
        title: 'Deploy',
        createdAt: 5,
        updatedAt: 6,
        summary: '',
        model: '',
        provider: '',
        messageCount: 2,
        workspace: '',
        serverId: '',
        syncedAt: 0,
        dirty: 1,
      },
    ],
  },
  {
    name: 'saveMessage fills the token count and tool texts',
    run: () => saveMessage({ id: 's1-m1', conversationId: 's1', role: 'user', content: 'Hi' }),
    cmd: 'db_save_message',
    args: { id: 's1-m1', conversationId: 's1', role: 'user', content: 'Hi', tokenCount: 0, toolCall: '', toolResult: '' },
    reply: null,
    answer: undefined,
  },
  {
    name: 'getMessages pages and maps to camelCase',
    run: () => getMessages('s1', 5, 10),
    cmd: 'db_get_messages',
    args: { conversationId: 's1', limit: 5, offset: 10 },
    reply: [MESSAGE_ROW],
    answer: [MESSAGE],
  },
  {
    name: 'memoryInsert sends the vector as a plain list',
    run: () =>
      memoryInsert({ id: 'msg:s1-m1', role: 'user', content: 'Hi there', embedding: Float32Array.from([0.5, -1]) }),
    cmd: 'db_memory_insert',
    args: {
      id: 'msg:s1-m1',
      messageId: '',
      conversationId: '',
      role: 'user',
      content: 'Hi there',
      tokenCount: 0,
      embedding: [0.5, -1],
    },
    reply: null,
    answer: undefined,
  },
  {
    name: 'memorySearch asks for 12 hits by default',
    run: () => memorySearch(Float32Array.from([1, 0])),
    cmd: 'db_memory_search',
    args: { embedding: [1, 0], limit: 12 },
    reply: [{ id: 'msg:a', message_id: 'a', conversation_id: 's1', role: 'user', content: 'x', created_at: 7, score: 0.9 }],
    answer: [{ id: 'msg:a', messageId: 'a', conversationId: 's1', role: 'user', content: 'x', createdAt: 7, score: 0.9 }],
  },
  {
    name: 'memoryStatus maps the counts',
    run: () => memoryStatus(),
    cmd: 'db_memory_status',
    args: undefined,
    reply: { message_count: 9, chunk_count: 4, pending_count: 5 },
    answer: { messageCount: 9, chunkCount: 4, pendingCount: 5 },
  },
  ...[true, false].map((has) => ({
    name: `memoryHasChunks answers ${has}`,
    run: () => memoryHasChunks(),
    cmd: 'db_memory_has_chunks',
    args: undefined,
    reply: has,
    answer: has,
  })),
  {
    name: 'memoryHasChunks takes only true as true',
    run: () => memoryHasChunks(),
    cmd: 'db_memory_has_chunks',
    args: undefined,
    reply: { chunk_count: 3 },
    answer: false,
  },
  {
    name: 'searchMessagesFts asks for 12 hits by default',
    run: () => searchMessagesFts('deploy vercel'),
    cmd: 'db_search_messages_fts',
    args: { query: 'deploy vercel', limit: 12 },
    reply: [{ id: 'a', conversation_id: 's1', role: 'assistant', content: 'x', created_at: 7, rank: -1.5 }],
    answer: [{ id: 'a', conversationId: 's1', role: 'assistant', content: 'x', createdAt: 7, rank: -1.5 }],
  },
  {
    name: 'listPendingMessages asks for 25 by default',
    run: () => listPendingMessages(),
    cmd: 'db_list_pending_messages',
    args: { limit: 25 },
    reply: [MESSAGE_ROW],
    answer: [MESSAGE],
  },
  {
    name: 'getSetting answers the value',
    run: () => getSetting('vision.config.v1'),
    cmd: 'db_get_setting',
    args: { key: 'vision.config.v1' },
    reply: '{"a":1}',
    answer: '{"a":1}',
  },
  {
    name: 'getSetting answers null for a missing key',
    run: () => getSetting('nope'),
    cmd: 'db_get_setting',
    args: { key: 'nope' },
    reply: null,
    answer: null,
  },
  {
    name: 'setSetting answers nothing',
    run: () => setSetting('k', 'v'),
    cmd: 'db_set_setting',
    args: { key: 'k', value: 'v' },
    reply: null,
    answer: undefined,
  },
  {
    name: 'researchCacheGet answers null on a miss',
    run: () => researchCacheGet('url:a'),
    cmd: 'research_cache_get',
    args: { key: 'url:a' },
    reply: null,
    answer: null,
  },
  {
    name: 'researchCacheGet maps a hit, with the reader defaults',
    run: () => researchCacheGet('url:a'),
    cmd: 'research_cache_get',
    args: { key: 'url:a' },
    reply: { source_url: 'https://a.test/', title: 'A', markdown: '# A', created_at: 3 },
    answer: {
      key: 'url:a',
      sourceUrl: 'https://a.test/',
      kind: 'article',
      title: 'A',
      author: '',
      published: '',
      markdown: '# A',
      excerpt: '',
      createdAt: 3,
    },
  },
  {
    name: 'researchCachePut sends the eight texts',
    run: () =>
      researchCachePut({
        key: 'url:a',
        sourceUrl: 'https://a.test/',
        kind: 'pdf',
        title: 'A',
        author: 'B',
        published: '2024',
        markdown: '# A',
        excerpt: 'a',
      }),
    cmd: 'research_cache_put',
    args: {
      key: 'url:a',
      sourceUrl: 'https://a.test/',
      kind: 'pdf',
      title: 'A',
      author: 'B',
      published: '2024',
      markdown: '# A',
      excerpt: 'a',
    },
    reply: null,
    answer: undefined,
  },
];

describe('database client', () => {
  it.each(cases)('$name', async ({ run, cmd, args, reply, answer }) => {
    const bridge = installFakeBridge({ [cmd]: () => reply });
    await expect(run()).resolves.toEqual(answer);
    expect(bridge.calls).toEqual([{ cmd, args }]);
  });

  it('fills every missing field of a host record', async () => {
    installFakeBridge({
      db_get_messages: () => [{}],
      db_memory_search: () => [{ id: 'c', role: 7 }],
      db_memory_status: () => ({}),
    });
    const [message] = await getMessages('s1');
    expect(message).toEqual({
      id: '',
      conversationId: '',
      role: 'user',
      content: '',
      createdAt: 0,
      tokenCount: 0,
      toolCall: '',
      toolResult: '',
      serverId: '',
      syncedAt: 0,
      dirty: 0,
    });
    expect((await memorySearch([1]))[0]).toMatchObject({ id: 'c', role: 'user', messageId: '', score: 0 });
    expect(await memoryStatus()).toEqual({ messageCount: 0, chunkCount: 0, pendingCount: 0 });
  });

  it('passes the host sentence on', async () => {
    installFakeBridge({
      db_save_message: () => {
        throw 'unknown message role';
      },
    });
    await expect(saveMessage({ id: 'a', conversationId: 's', role: 'memory', content: '' })).rejects.toBe(
      'unknown message role',
    );
  });

  it('sends lone surrogates as U+FFFD, which the host can store', async () => {
    const bridge = installFakeBridge({ db_save_conversation: () => null, db_save_message: () => null });
    await saveConversation({ id: 's1', title: 'Launch \ud83d' });
    await saveMessage({ id: 's1-a', conversationId: 's1', role: 'user', content: '\udc4d ok' });
    expect(bridge.calls.map((c) => c.args?.title ?? c.args?.content)).toEqual(['Launch \ufffd', '\ufffd ok']);
  });

  it('uses the given host call instead of the bridge', async () => {
    const call = vi.fn(async () => ({ message_count: 1, chunk_count: 1, pending_count: 0 }));
    await expect(memoryStatus(call)).resolves.toEqual({ messageCount: 1, chunkCount: 1, pendingCount: 0 });
    await listConversations(undefined, undefined, call);
    expect(call.mock.calls).toEqual([['db_memory_status'], ['db_list_conversations', { limit: 30, offset: 0 }]]);
  });

  it('probes a write by reading it back, and fails with why it did not land', async () => {
    const settings = new Map<string, string>();
    const bridge = installFakeBridge({
      db_set_setting: (args) => void settings.set(String(args!.key), String(args!.value)),
      db_get_setting: (args) => settings.get(String(args!.key)) ?? null,
    });
    await expect(probeDatabaseWrite(1234)).resolves.toBeUndefined();
    expect(settings.get(WRITE_PROBE_KEY)).toBe('1234');
    bridge.handlers.db_set_setting = () => {
      throw 'cannot write setting: attempt to write a readonly database';
    };
    await expect(probeDatabaseWrite(5678)).rejects.toBe('cannot write setting: attempt to write a readonly database');
    // A write the host claims but does not keep fails too.
    bridge.handlers.db_set_setting = () => null;
    await expect(probeDatabaseWrite(9999)).rejects.toThrow('the database did not keep a written value');
  });

  it('tells watchers of each saved or deleted conversation and saved message, not of failures', async () => {
    const bridge = installFakeBridge({ db_save_conversation: () => null, db_save_message: () => null, db_delete_conversation: () => true });
    const heard = vi.fn();
    const unwatch = watchConversations(heard);
    await saveConversation({ id: 's1' });
    await saveMessage({ id: 's1-a', conversationId: 's1', role: 'user', content: 'Hi there' });
    await deleteConversation('s1');
    expect(heard).toHaveBeenCalledTimes(3);
    bridge.handlers.db_save_message = () => {
      throw 'cannot save message: disk I/O error';
    };
    await expect(saveMessage({ id: 's1-b', conversationId: 's1', role: 'user', content: 'x' })).rejects.toBeTruthy();
    unwatch();
    await saveConversation({ id: 's2' });
    expect(heard).toHaveBeenCalledTimes(3);
  });

  it('is available only with the desktop bridge', () => {
    expect(databaseAvailable()).toBe(false);
    installFakeBridge();
    expect(databaseAvailable()).toBe(true);
  });
});
