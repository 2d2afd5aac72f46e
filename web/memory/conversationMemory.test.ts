import { afterEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import type { TurnMemory } from '@/agent/turnMemory';
import type { ChatMessage, LLMConfig } from '@/llm';
import { installFakeBridge } from '@/test/fakeBridge';
import {
  RECENCY_HALF_LIFE_MS,
  RECENT_VECTORS,
  RecentVectors,
  conversationTurnMemory,
  estimateTokens,
  hybridRecall,
  recallForTurn,
  rememberTurn,
} from './conversationMemory';
import type { MemoryHit, MessageSearchHit } from './types';
import type { MemoryInsertInput } from './database';

const NOW = 1_750_000_000_000;
const CONFIG: LLMConfig = { provider: 'openai', apiKey: 'sk-test' };
const VECTOR = Float32Array.from([0.25, -0.5, 1]);

afterEach(() => {
  vi.restoreAllMocks();
});

function vectorHit(messageId: string, content: string, createdAt = NOW, conversationId = 'c1'): MemoryHit {
  return { id: `msg:${messageId}`, messageId, conversationId, role: 'user', content, createdAt, score: 0.9 };
}

function ftsHit(id: string, content: string, createdAt = NOW, conversationId = 'c1'): MessageSearchHit {
  return { id, conversationId, role: 'assistant', content, createdAt, rank: -2 };
}

function recall(vector: MemoryHit[], fts: MessageSearchHit[], extra: Partial<Parameters<typeof hybridRecall>[0]> = {}) {
  return hybridRecall({
    query: 'deploy',
    embedding: VECTOR,
    nowMs: NOW,
    searchVectors: async () => vector,
    searchFts: async () => fts,
    ...extra,
  });
}

describe('estimateTokens', () => {
  it.each([
    ['', 1],
    ['abc', 1],
    ['abcd', 1],
    ['abcde', 2],
    ['\u{1F44D}\u{1F44D}\u{1F44D}', 2],
  ])('%j is %i tokens', (text, tokens) => {
    expect(estimateTokens(text)).toBe(tokens);
  });
});

describe('hybridRecall', () => {
  it('fuses both lists by rank: a message found by both searches yields one record with the better score', async () => {
    const records = await recall(
      [vectorHit('a', 'A text'), vectorHit('b', 'B text')],
      [ftsHit('b', 'B text'), ftsHit('c', 'C text')],
    );
    expect(records.map((r) => [r.id, r.score])).toEqual([
      ['a', 1 / 61],
      ['b', 1 / 61],
      ['c', 1 / 62],
    ]);
  });

  it('answers fact records with the message id, its conversation as scope and no words', async () => {
    const [withScope, withoutScope] = await recall([vectorHit('a', 'A text', NOW - 5)], [ftsHit('b', 'B text', NOW - 9, '')]);
    expect(withScope).toEqual({
      id: 'a',
      kind: 'fact',
      content: 'A text',
      scope: 'c1',
      createdAt: NOW - 5,
      lastAccessedAt: NOW - 5,
      accessCount: 0,
      pinned: false,
      tokens: [],
      score: expect.closeTo(1 / 61, 10),
    });
    expect(withoutScope).not.toHaveProperty('scope');
  });

  it('weighs recent messages up: 30 days of age cost a quarter of the score', async () => {
    const old = NOW - RECENCY_HALF_LIFE_MS;
    const records = await recall([vectorHit('old', 'Old text', old), vectorHit('new', 'New text')], []);
    expect(records.map((r) => [r.id, r.score])).toEqual([
      ['new', 1 / 62],
      ['old', (1 / 61) * 0.75],
    ]);
  });

  it('treats a message from the future as written now', async () => {
    const [record] = await recall([vectorHit('a', 'A text', NOW + 1e9)], []);
    expect(record.score).toBe(1 / 61);
  });

  it('fills the budget greedily: 450, 100 and 40 tokens give the first and the third', async () => {
    const records = await recall(
      [vectorHit('big', 'x'.repeat(1800)), vectorHit('mid', 'y'.repeat(400)), vectorHit('small', 'z'.repeat(160))],
      [],
    );
    expect(records.map((r) => r.id)).toEqual(['big', 'small']);
  });

  it('skips blank hits and the texts it is told to exclude, exactly', async () => {
    const records = await recall(
      [vectorHit('a', 'What should I deploy?'), vectorHit('b', '   ')],
      [ftsHit('c', 'what should I deploy?'), ftsHit('d', 'Deploy to Vercel.')],
      { excludeTexts: new Set(['What should I deploy?', 'Deploy to Vercel.']) },
    );
    expect(records.map((r) => r.id)).toEqual(['c']);
  });

  it('offers no greeting, note about a turn or cut-off reply as a fact', async () => {
    const records = await recall(
      [vectorHit('a', 'Hello!'), vectorHit('b', 'Run cancelled.'), vectorHit('c', 'Backups run nightly.')],
      [ftsHit('d', 'Good morning'), ftsHit('e', 'Half of it\n\n[Reply cut off] The connection was lost.'), ftsHit('f', 'Thanks, hello again and more')],
    );
    expect(records.map((r) => r.id)).toEqual(['c', 'f']);
  });

  it('keeps a chunk without a message apart, under its own id', async () => {
    const records = await recall([vectorHit('', 'One'), { ...vectorHit('', 'Two'), id: 'mem:2' }], []);
    expect(records.map((r) => r.id)).toEqual(['msg:', 'mem:2']);
  });

  it('searches with the embedding and the query, and their limits', async () => {
    const searchVectors = vi.fn(async () => []);
    const searchFts = vi.fn(async () => []);
    await hybridRecall({ query: ' deploy ', embedding: VECTOR, searchVectors, searchFts, vectorLimit: 3, ftsLimit: 4 });
    expect(searchVectors).toHaveBeenCalledWith(VECTOR, 3);
    expect(searchFts).toHaveBeenCalledWith(' deploy ', 4);
    await hybridRecall({ query: 'deploy', searchVectors, searchFts });
    expect(searchVectors).toHaveBeenCalledTimes(1);
    expect(searchFts).toHaveBeenLastCalledWith('deploy', 12);
  });

  it('answers nothing for a blank query, without searching', async () => {
    const searchFts = vi.fn(async () => [ftsHit('a', 'A')]);
    expect(await hybridRecall({ query: ' \n ', searchFts })).toEqual([]);
    expect(searchFts).not.toHaveBeenCalled();
  });

  it('counts a failing search as no hits', async () => {
    const failing = async () => {
      throw 'chunk scan failed: disk I/O error';
    };
    const fromFts = await recall([], [ftsHit('a', 'A text')], { searchVectors: failing });
    expect(fromFts.map((r) => r.id)).toEqual(['a']);
    expect(await recall([], [], { searchVectors: failing, searchFts: failing })).toEqual([]);
  });

  it('answers nothing, with a warning, on an unexpected failure', async () => {
    const warn = vi.spyOn(logger, 'warn').mockImplementation(() => {});
    const broken = async () => null as unknown as MessageSearchHit[];
    expect(await recall([vectorHit('a', 'A')], [], { searchFts: broken })).toEqual([]);
    expect(warn).toHaveBeenCalledWith('Context retrieval failed; answering without memory', expect.anything());
  });
});

describe('recallForTurn', () => {
  const history: ChatMessage[] = [
    { role: 'user', content: 'How did we deploy the blog?' },
    { role: 'assistant', content: 'With Vercel.' },
    { role: 'user', content: '  And the API?  ' },
  ];
  it('looks up the last user message by meaning and by words, excluding the last two messages', async () => {
    const bridge = installFakeBridge({
      db_memory_has_chunks: () => true,
      db_memory_search: () => [
        { id: 'msg:x', message_id: 'x', conversation_id: 'old', role: 'assistant', content: 'The API runs on Render.', created_at: NOW, score: 0.8 },
        { id: 'msg:y', message_id: 'y', conversation_id: 'old', role: 'assistant', content: 'With Vercel.', created_at: NOW, score: 0.7 },
      ],
      db_search_messages_fts: () => [],
    });
    const embed = vi.fn(async () => [VECTOR]);
    const records = await recallForTurn(CONFIG, history, { embed, chunksSeen: { seen: false } });
    expect(embed).toHaveBeenCalledWith(['And the API?']);
    expect(bridge.calls).toEqual([
      { cmd: 'db_memory_has_chunks', args: undefined },
      { cmd: 'db_search_messages_fts', args: { query: 'And the API?', limit: 12 } },
      { cmd: 'db_memory_search', args: { embedding: [0.25, -0.5, 1], limit: 12 } },
    ]);
    expect(records.map((r) => r.content)).toEqual(['The API runs on Render.']);
  });

  it('skips every search while nothing is indexed, and never counts the messages', async () => {
    const bridge = installFakeBridge({ db_memory_has_chunks: () => false });
    const embed = vi.fn(async () => [VECTOR]);
    expect(await recallForTurn(CONFIG, history, { embed, chunksSeen: { seen: false } })).toEqual([]);
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['db_memory_has_chunks']);
    expect(embed).not.toHaveBeenCalled();
  });

  it('searches by words while the vector is being made, and by meaning once it is there', async () => {
    const steps: string[] = [];
    let answerEmbedding: (vectors: ArrayLike<number>[] | null) => void = () => {};
    let embedAsked: () => void = () => {};
    const asked = new Promise<void>((resolve) => (embedAsked = resolve));
    const embed = vi.fn(
      () =>
        new Promise<ArrayLike<number>[] | null>((resolve) => {
          steps.push('embed asked');
          answerEmbedding = resolve;
          embedAsked();
        }),
    );
    const searchFts = vi.fn(async (query: string, limit: number) => {
      steps.push(`words: ${query} ${limit}`);
      return [ftsHit('w', 'Found by words')];
    });
    const searchVectors = vi.fn(async (embedding: ArrayLike<number>, limit: number) => {
      steps.push(`meaning: ${Array.from(embedding).join(',')} ${limit}`);
      return [vectorHit('m', 'Found by meaning')];
    });
    const recalled = recallForTurn(CONFIG, history, {
      isAvailable: () => true,
      hasChunks: async () => {
        steps.push('has chunks');
        return true;
      },
      chunksSeen: { seen: false },
      embed,
      searchFts,
      searchVectors,
    });
    await asked;
    // The vector is still on its way: the search by words is out, the one by meaning is not.
    expect(steps[0]).toBe('has chunks');
    expect(steps.slice(1).sort()).toEqual(['embed asked', 'words: And the API? 12']);
    expect(searchVectors).not.toHaveBeenCalled();
    answerEmbedding([VECTOR]);
    const records = await recalled;
    expect(steps.slice(3)).toEqual(['meaning: 0.25,-0.5,1 12']);
    expect(searchFts).toHaveBeenCalledTimes(1);
    expect(records.map((r) => r.id)).toEqual(['m', 'w']);
  });

  it.each([
    ['the embedding is unavailable', async () => null],
    ['the embedding request fails', async () => Promise.reject(new Error('offline'))],
  ])('searches by words alone when %s, and when the existence answer is unknown', async (_name, embed) => {
    const bridge = installFakeBridge({
      db_memory_has_chunks: () => {
        throw 'cannot count chunks: database is locked';
      },
      db_search_messages_fts: () => [{ id: 'z', conversation_id: 'old', role: 'user', content: 'API keys live in vault', created_at: NOW, rank: -1 }],
    });
    const records = await recallForTurn(CONFIG, history, { embed, chunksSeen: { seen: false } });
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['db_memory_has_chunks', 'db_search_messages_fts']);
    expect(records.map((r) => r.id)).toEqual(['z']);
  });

  it('once a turn found chunks, the next searches start with the existence check, and a "none" still answers nothing', async () => {
    const chunksSeen = { seen: false };
    const answers: Array<(found: boolean) => void> = [];
    const steps: string[] = [];
    const deps = {
      isAvailable: () => true,
      chunksSeen,
      hasChunks: () =>
        new Promise<boolean>((resolve) => {
          steps.push('has chunks');
          answers.push(resolve);
        }),
      embed: vi.fn(async () => {
        steps.push('embed');
        return [VECTOR];
      }),
      searchFts: vi.fn(async () => {
        steps.push('words');
        return [ftsHit('w', 'Found by words')];
      }),
      searchVectors: vi.fn(async () => {
        steps.push('meaning');
        return [vectorHit('m', 'Found by meaning')];
      }),
    };
    const settle = async () => {
      for (let i = 0; i < 20; i += 1) await Promise.resolve();
    };

    // First turn: nothing is asked before the answer.
    const first = recallForTurn(CONFIG, history, deps);
    await settle();
    expect(steps).toEqual(['has chunks']);
    answers[0](true);
    expect((await first).map((r) => r.id)).toEqual(['m', 'w']);
    expect(chunksSeen.seen).toBe(true);

    // Second turn: both searches run while the answer is still out.
    steps.length = 0;
    const second = recallForTurn(CONFIG, history, deps);
    await settle();
    expect(steps.sort()).toEqual(['embed', 'has chunks', 'meaning', 'words']);
    let done = false;
    void second.then(() => (done = true));
    await settle();
    expect(done).toBe(false);
    answers[1](false);
    // Everything was deleted meanwhile: nothing found counts.
    expect(await second).toEqual([]);
    expect(chunksSeen.seen).toBe(false);

    // Third turn: waits again.
    steps.length = 0;
    const third = recallForTurn(CONFIG, history, deps);
    await settle();
    expect(steps).toEqual(['has chunks']);
    answers[2](false);
    expect(await third).toEqual([]);
    expect(steps).toEqual(['has chunks']);
  });

  it.each([
    ['outside the desktop app', false, history],
    ['without a user message', true, [{ role: 'assistant', content: 'Hello' }] as ChatMessage[]],
    ['when the last user message is blank', true, [...history, { role: 'user', content: '  ' }] as ChatMessage[]],
  ])('answers nothing %s', async (_name, desktop, messages) => {
    const bridge = desktop ? installFakeBridge({}) : null;
    expect(await recallForTurn(CONFIG, messages, { embed: async () => [VECTOR] })).toEqual([]);
    expect(bridge?.calls ?? []).toEqual([]);
  });
});

describe('rememberTurn', () => {
  const turn = { messageId: 's1-m1', conversationId: 's1', role: 'user', content: '  Deploy the blog to Vercel  ' };

  it('stores the trimmed turn under its chunk id with its vector', async () => {
    const bridge = installFakeBridge({ db_memory_insert: () => null });
    const embed = vi.fn(async () => [VECTOR]);
    await rememberTurn(CONFIG, turn, { embed });
    expect(embed).toHaveBeenCalledWith(['Deploy the blog to Vercel']);
    expect(bridge.calls).toEqual([
      {
        cmd: 'db_memory_insert',
        args: {
          id: 'msg:s1-m1',
          messageId: 's1-m1',
          conversationId: 's1',
          role: 'user',
          content: 'Deploy the blog to Vercel',
          tokenCount: 7,
          embedding: [0.25, -0.5, 1],
        },
      },
    ]);
  });

  it.each([
    ['without a configuration', null, 'Deploy it', true],
    ['outside the desktop app', CONFIG, 'Deploy it', false],
    ['for fewer than 3 characters', CONFIG, ' ok ', true],
    ['for two emoji (4 UTF-16 units, 2 characters)', CONFIG, '\u{1F44D}\u{1F44D}', true],
    ['for more than the host takes in a chunk', CONFIG, '日'.repeat(40_000), true],
    ['for a greeting', CONFIG, ' Good morning! ', true],
    ['for a note about a cancelled run', CONFIG, 'Run cancelled.', true],
  ])('does nothing %s', async (_name, config, content, desktop) => {
    const bridge = desktop ? installFakeBridge({ db_memory_insert: () => null }) : null;
    const embed = vi.fn(async () => [VECTOR]);
    await rememberTurn(config, { ...turn, content }, { embed });
    expect(embed).not.toHaveBeenCalled();
    expect(bridge?.calls ?? []).toEqual([]);
  });

  it('stores nothing when the provider cannot embed', async () => {
    const bridge = installFakeBridge({ db_memory_insert: () => null });
    await rememberTurn(CONFIG, turn, { embed: async () => null });
    expect(bridge.calls).toEqual([]);
  });

  it('only logs when the host refuses the chunk', async () => {
    installFakeBridge({
      db_memory_insert: () => {
        throw 'cannot save memory chunk: database is locked';
      },
    });
    const debug = vi.spyOn(logger, 'debug').mockImplementation(() => {});
    await expect(rememberTurn(CONFIG, turn, { embed: async () => [VECTOR] })).resolves.toBeUndefined();
    expect(debug).toHaveBeenCalledWith('Memory store skipped for this turn', {
      message: 'cannot save memory chunk: database is locked',
    });
  });
});

describe('conversationTurnMemory', () => {
  it('fits the chat turn’s memory seam and recalls through the host', async () => {
    const memory: TurnMemory = conversationTurnMemory;
    const bridge = installFakeBridge({ db_memory_has_chunks: () => false });
    expect(await memory.recallForTurn(CONFIG, [{ role: 'user', content: 'Deploy it' }])).toEqual([]);
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['db_memory_has_chunks']);
    expect(memory.estimateTokens('abcde')).toBe(2);
  });
});

describe('one vector per sent message', () => {
  const TEXT = 'Where is the API hosted?';

  it("the turn's recall and the saver's chunk of one message ask the model once", async () => {
    installFakeBridge({ db_memory_has_chunks: () => true, db_memory_search: () => [], db_search_messages_fts: () => [] });
    const vectors = new RecentVectors();
    const embed = vi.fn(async () => [VECTOR]);
    const inserted: MemoryInsertInput[] = [];
    const insert = async (input: MemoryInsertInput) => void inserted.push(input);
    const turn = { messageId: 'm1', conversationId: 'c1', role: 'user', content: TEXT };
    await Promise.all([
      recallForTurn(CONFIG, [{ role: 'user', content: TEXT }], { embed, vectors, chunksSeen: { seen: true } }),
      rememberTurn(CONFIG, turn, { embed, vectors, insert, isAvailable: () => true }),
    ]);
    expect(embed).toHaveBeenCalledTimes(1);
    expect(inserted.map((i) => i.embedding)).toEqual([VECTOR]);
    // Another model configuration has vectors of its own.
    await rememberTurn({ ...CONFIG }, turn, { embed, vectors, insert, isAvailable: () => true });
    expect(embed).toHaveBeenCalledTimes(2);
  });

  it('asks again after a failure or an empty answer, and keeps only the latest texts', async () => {
    const vectors = new RecentVectors();
    const answers: Array<() => Promise<ArrayLike<number>[] | null>> = [
      async () => {
        throw new Error('model down');
      },
      async () => null,
      async () => [VECTOR],
    ];
    const embed = vi.fn((_texts: string[]) => answers.shift()!());
    await expect(vectors.vectorOf(CONFIG, TEXT, embed)).rejects.toThrow('model down');
    expect(await vectors.vectorOf(CONFIG, TEXT, embed)).toBeNull();
    expect(await vectors.vectorOf(CONFIG, TEXT, embed)).toBe(VECTOR);
    expect(await vectors.vectorOf(CONFIG, TEXT, embed)).toBe(VECTOR);
    expect(embed).toHaveBeenCalledTimes(3);

    const plain = vi.fn(async (texts: string[]) => [Float32Array.from([texts[0].length])]);
    for (let i = 0; i < RECENT_VECTORS; i += 1) await vectors.vectorOf(CONFIG, `text ${i}`, plain);
    await vectors.vectorOf(CONFIG, 'text 0', plain);
    expect(plain).toHaveBeenCalledTimes(RECENT_VECTORS);
    await vectors.vectorOf(CONFIG, TEXT, plain); // pushed out by the newer texts
    expect(plain).toHaveBeenCalledTimes(RECENT_VECTORS + 1);
  });
});
