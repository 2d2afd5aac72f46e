// Indexes saved messages that have no memory chunk yet: messages saved
// before embeddings were available, or while the provider could not embed.
// Runs in batches, oldest first, until nothing is pending, a pass makes no
// progress, or the caller aborts.
import { CUT_OFF_MARK } from './cutOff';
import { carriesNoFact } from './noFact';
import { logger } from '@/core/logger';

import { embedTexts, type LLMConfig } from '@/llm';
import {
  databaseAvailable,
  listPendingMessages,
  memoryInsert,
  memoryStatus,
  type MemoryInsertInput,
} from './database';
import { chunkIdFor, estimateTokens, indexableText, type EmbedFn } from './conversationMemory';
import type { MemoryIndexStatus, StoredMessage } from './types';
import { failureText } from '@/core/failure';

export const BACKFILL_BATCH_SIZE = 25;

export interface BackfillProgress extends MemoryIndexStatus {
  indexedThisRun: number;
}

export interface BackfillDeps {
  isAvailable?: () => boolean;
  getStatus?: () => Promise<MemoryIndexStatus>;
  listPending?: (limit: number) => Promise<StoredMessage[]>;
  embed?: EmbedFn;
  insert?: (input: MemoryInsertInput) => Promise<void>;
}

export interface BackfillOptions {
  batchSize?: number;
  signal?: AbortSignal;
  onProgress?: (progress: BackfillProgress) => void;
  deps?: BackfillDeps;
}

const NO_STATUS: MemoryIndexStatus = { messageCount: 0, chunkCount: 0, pendingCount: 0 };

/** Only chat turns are worth recalling; tool output and system text are not. */
function worthIndexing(message: StoredMessage): boolean {
  if (message.role !== 'user' && message.role !== 'assistant') return false;
  // A reply cut off mid-answer is not recalled as if it were a real one.
  if (message.toolResult === CUT_OFF_MARK || carriesNoFact(message.content)) return false;
  // A text the host would refuse as a chunk would also fail its whole batch
  // at the provider, so it is passed over rather than tried.
  return indexableText(message.content.trim()) && indexableText(message.content);
}

/** Embeds and stores pending messages; answers the last index status and how many were indexed. */
export async function backfillMemoryIndex(
  config: LLMConfig,
  options: BackfillOptions = {},
): Promise<BackfillProgress> {
  const { batchSize = BACKFILL_BATCH_SIZE, signal, onProgress, deps = {} } = options;
  const isAvailable = deps.isAvailable ?? databaseAvailable;
  const getStatus = deps.getStatus ?? (() => memoryStatus());
  const listPending = deps.listPending ?? ((limit: number) => listPendingMessages(limit));
  const embed = deps.embed ?? ((texts: string[]) => embedTexts(config, texts, { signal }));
  const insert = deps.insert ?? ((input: MemoryInsertInput) => memoryInsert(input));

  let indexed = 0;
  const readStatus = async (): Promise<MemoryIndexStatus> => {
    let status: MemoryIndexStatus;
    try {
      status = await getStatus();
    } catch {
      return NO_STATUS;
    }
    onProgress?.({ ...status, indexedThisRun: indexed });
    return status;
  };

  if (!isAvailable()) return { ...NO_STATUS, indexedThisRun: 0 };
  let last = NO_STATUS;
  try {
    last = await readStatus();
    while (!signal?.aborted && last.pendingCount > 0) {
      const pending = await listPending(batchSize).catch((): StoredMessage[] => []);
      const batch = pending.filter(worthIndexing);
      if (batch.length === 0) break;
      const vectors = await embed(batch.map((m) => m.content));
      if (!vectors) break;
      const before = indexed;
      for (let i = 0; i < batch.length && !signal?.aborted; i += 1) {
        const vector = vectors[i];
        if (!vector) continue;
        const message = batch[i];
        try {
          await insert({
            id: chunkIdFor(message.id),
            messageId: message.id,
            conversationId: message.conversationId,
            role: message.role,
            content: message.content,
            tokenCount: estimateTokens(message.content),
            embedding: vector,
          });
          indexed += 1;
        } catch {
          // One refused chunk leaves that message pending; the rest go on.
        }
      }
      last = await readStatus();
      if (indexed === before) break;
    }
  } catch (error) {
    logger.debug('Backfill stopped early', { message: failureText(error) });
  }
  return { ...last, indexedThisRun: indexed };
}
