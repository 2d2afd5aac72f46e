import { describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import type { LLMConfig } from '@/llm';
import { installMemoryHost, type MemoryHost } from './__fixtures__/memoryHost';
import { backfillMemoryIndex, type BackfillProgress } from './backfill';
import type { EmbedFn } from './conversationMemory';

const CONFIG: LLMConfig = { provider: 'ollama' };
/** A vector per text: its length and a constant, so every text embeds. */
const embedAll: EmbedFn = async (texts) => texts.map((t) => [t.length, 1]);

function hostWith(messages: Array<{ role?: string; content: string }>): MemoryHost {
  const host = installMemoryHost();
  host.conversations.set('c1', { id: 'c1', title: 't', model: '', provider: '', created_at: 0 });
  messages.forEach((m, i) => host.seedMessage({ id: `c1-m${i}`, conversation_id: 'c1', ...m }));
  return host;
}

const turns = (n: number, from = 0) =>
  Array.from({ length: n }, (_, i) => ({ role: i % 2 ? 'assistant' : 'user', content: `turn number ${from + i}` }));

describe('backfillMemoryIndex', () => {
  it('indexes every pending chat turn in batches, oldest first, reporting each status', async () => {
    const host = hostWith(turns(60));
    const progress: BackfillProgress[] = [];
    const result = await backfillMemoryIndex(CONFIG, { deps: { embed: embedAll }, onProgress: (p) => progress.push(p) });

    expect(result).toEqual({ messageCount: 60, chunkCount: 60, pendingCount: 0, indexedThisRun: 60 });
    expect(host.callsOf('db_list_pending_messages')).toEqual([{ limit: 25 }, { limit: 25 }, { limit: 25 }]);
    expect(progress.map((p) => [p.pendingCount, p.indexedThisRun])).toEqual([
      [60, 0],
      [35, 25],
      [10, 50],
      [0, 60],
    ]);
    expect(host.callsOf('db_memory_insert')[0]).toEqual({
      id: 'msg:c1-m0',
      messageId: 'c1-m0',
      conversationId: 'c1',
      role: 'user',
      content: 'turn number 0',
      tokenCount: 4,
      embedding: [13, 1],
    });
  });

  it('stops at once when the oldest batch holds nothing worth indexing; later messages stay pending', async () => {
    const junk = Array.from({ length: 25 }, (_, i) =>
      i % 3 === 0 ? { role: 'tool', content: 'tool output here' } : i % 3 === 1 ? { role: 'system', content: 'system text' } : { content: ' ok ' },
    );
    const host = hostWith([...junk, ...turns(5)]);
    const embed = vi.fn(embedAll);
    const result = await backfillMemoryIndex(CONFIG, { deps: { embed } });
    expect(embed).not.toHaveBeenCalled();
    expect(result).toEqual({ messageCount: 30, chunkCount: 0, pendingCount: 30, indexedThisRun: 0 });
    expect(host.chunks).toEqual([]);
  });

  it('passes over what it cannot index and embeds the rest of the batch untrimmed', async () => {
    const host = hostWith([
      { role: 'tool', content: 'tool output' },
      { content: '  padded turn  ' },
      { content: 'ab' },
      { content: '日'.repeat(40_000) },
      { role: 'assistant', content: 'an answer' },
    ]);
    const embed = vi.fn(embedAll);
    const result = await backfillMemoryIndex(CONFIG, { deps: { embed } });
    expect(embed.mock.calls[0][0]).toEqual(['  padded turn  ', 'an answer']);
    expect(host.chunks.map((c) => [c.message_id, c.content])).toEqual([
      ['c1-m1', '  padded turn  '],
      ['c1-m4', 'an answer'],
    ]);
    // The second pass finds only what it passed over and stops.
    expect(result).toMatchObject({ pendingCount: 3, indexedThisRun: 2 });
  });

  it('stops when the provider cannot embed', async () => {
    const host = hostWith(turns(3));
    const result = await backfillMemoryIndex(CONFIG, { deps: { embed: async () => null } });
    expect(result).toEqual({ messageCount: 3, chunkCount: 0, pendingCount: 3, indexedThisRun: 0 });
    expect(host.callsOf('db_memory_insert')).toEqual([]);
  });

  it('goes on past a refused chunk and stops when a pass indexes nothing', async () => {
    const host = hostWith(turns(3));
    host.bridge.handlers.db_memory_insert = () => {
      throw 'cannot save memory chunk: disk full';
    };
    const result = await backfillMemoryIndex(CONFIG, { deps: { embed: embedAll } });
    expect(host.callsOf('db_memory_insert')).toHaveLength(3);
    expect(result.indexedThisRun).toBe(0);
    expect(host.callsOf('db_list_pending_messages')).toHaveLength(1);
  });

  it('stops inserting once aborted', async () => {
    const host = hostWith(turns(10));
    const controller = new AbortController();
    const insert = vi.fn(async () => {
      if (insert.mock.calls.length === 4) controller.abort();
    });
    const result = await backfillMemoryIndex(CONFIG, { signal: controller.signal, deps: { embed: embedAll, insert } });
    expect(insert).toHaveBeenCalledTimes(4);
    expect(result.indexedThisRun).toBe(4);
    expect(host.callsOf('db_list_pending_messages')).toHaveLength(1);
  });

  it('answers zeros outside the desktop app, without a report', async () => {
    const onProgress = vi.fn();
    const result = await backfillMemoryIndex(CONFIG, { onProgress });
    expect(result).toEqual({ messageCount: 0, chunkCount: 0, pendingCount: 0, indexedThisRun: 0 });
    expect(onProgress).not.toHaveBeenCalled();
  });

  it('answers zeros without a report when the status cannot be read', async () => {
    const host = hostWith(turns(2));
    host.bridge.handlers.db_memory_status = () => {
      throw 'cannot count messages: database is locked';
    };
    const onProgress = vi.fn();
    const result = await backfillMemoryIndex(CONFIG, { onProgress, deps: { embed: embedAll } });
    expect(result).toEqual({ messageCount: 0, chunkCount: 0, pendingCount: 0, indexedThisRun: 0 });
    expect(onProgress).not.toHaveBeenCalled();
    expect(host.callsOf('db_list_pending_messages')).toEqual([]);
  });

  it('logs and answers the last status when embedding throws', async () => {
    hostWith(turns(2));
    const debug = vi.spyOn(logger, 'debug').mockImplementation(() => {});
    const result = await backfillMemoryIndex(CONFIG, { deps: { embed: () => Promise.reject(new Error('boom')) } });
    expect(result).toEqual({ messageCount: 2, chunkCount: 0, pendingCount: 2, indexedThisRun: 0 });
    expect(debug).toHaveBeenCalledWith('Backfill stopped early', { message: 'boom' });
    debug.mockRestore();
  });
});
