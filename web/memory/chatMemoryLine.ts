// The texts and rules of the chat-memory line in Settings → Local Mode; the
// component in ChatMemoryLine.tsx only draws them.
import type { LLMConfig } from '@/llm';
import { embedTexts } from '@/llm/embeddings';
import { databaseAvailable, memoryStatus } from './database';
import type { MemoryIndexStatus } from './types';

// The embedding models the model client uses by default.
const OLLAMA_EMBED_MODEL = 'nomic-embed-text';
const PROVIDER_EMBED_MODEL = 'text-embedding-3-small';

export const INDEXING_FAILED_TEXT = 'Indexing failed — keyword search still covers past chats.';

/**
 * The line: how much of the chat history is indexed, and which embeddings
 * index it, as two sentences. `localEmbeddings` is whether the local server
 * answered an embedding request (null or absent: not known).
 */
export function chatMemoryLineText(
  status: MemoryIndexStatus | null,
  config: LLMConfig | null | undefined,
  localEmbeddings: boolean | null = null,
): string {
  const index = status
    ? `Chat memory: ${status.chunkCount}/${status.messageCount} turns indexed` +
      (status.pendingCount > 0 ? ` (${status.pendingCount} pending).` : ' — fully indexed.')
    : 'Chat memory: index status unavailable off-device.';
  const embeddings = !config
    ? 'unavailable (no model configured)'
    : config.provider === 'ollama'
      ? localEmbeddings === false
        ? `unavailable — the local server gave no ${OLLAMA_EMBED_MODEL} embeddings (ollama pull ${OLLAMA_EMBED_MODEL}); ` +
          'past chats are found by keywords'
        : `Ollama local (${OLLAMA_EMBED_MODEL})`
      : `provider API (${PROVIDER_EMBED_MODEL})`;
  return `${index} Embeddings: ${embeddings}.`;
}

/**
 * Whether the local server answers an embedding request, asked the way chat
 * turns ask it (a server may embed with a model its list does not show); null
 * when the configuration is not a local server's.
 */
export async function localEmbeddingsAnswer(
  config: LLMConfig | null | undefined,
  embed: (config: LLMConfig, texts: string[]) => Promise<Float32Array[] | null> = embedTexts,
): Promise<boolean | null> {
  if (!config || config.provider !== 'ollama') return null;
  const vectors = await embed(config, ['Settings embedding check']).catch(() => null);
  return vectors !== null && vectors.length === 1 && vectors[0].length > 0;
}

/** The notification after "Index now" finished. */
export function indexedNoticeText(indexed: number): string {
  return indexed > 0 ? `Indexed ${indexed} past turns for grounded replies.` : 'Past chats are already indexed.';
}

/** "Index now" works only with a model to embed with and something pending. */
export function canIndexNow(running: boolean, config: LLMConfig | null | undefined, status: MemoryIndexStatus | null): boolean {
  return !running && !!config && status !== null && status.pendingCount > 0;
}

/** The index status, or null outside the desktop app or when it cannot be read. */
export async function loadIndexStatus(
  isAvailable: () => boolean = databaseAvailable,
  read: () => Promise<MemoryIndexStatus> = () => memoryStatus(),
): Promise<MemoryIndexStatus | null> {
  if (!isAvailable()) return null;
  try {
    return await read();
  } catch {
    return null;
  }
}
