// The texts and rules of the chat-memory line in Settings → Local Mode; the
// component in ChatMemoryLine.tsx only draws them.
import type { LLMConfig } from '@/llm';
import { listOllamaModels } from '@/llm/models';
import { databaseAvailable, memoryStatus } from './database';
import type { MemoryIndexStatus } from './types';

// The embedding models the model client uses by default.
const OLLAMA_EMBED_MODEL = 'nomic-embed-text';
const PROVIDER_EMBED_MODEL = 'text-embedding-3-small';

export const INDEXING_FAILED_TEXT = 'Indexing failed — keyword search still covers past chats.';

/**
 * The line: how much of the chat history is indexed, and which embeddings
 * index it, as two sentences. `embedModelOnServer` is whether the local
 * server has the embedding model (null or absent: not known).
 */
export function chatMemoryLineText(
  status: MemoryIndexStatus | null,
  config: LLMConfig | null | undefined,
  embedModelOnServer: boolean | null = null,
): string {
  const index = status
    ? `Chat memory: ${status.chunkCount}/${status.messageCount} turns indexed` +
      (status.pendingCount > 0 ? ` (${status.pendingCount} pending).` : ' — fully indexed.')
    : 'Chat memory: index status unavailable off-device.';
  const embeddings = !config
    ? 'unavailable (no model configured)'
    : config.provider === 'ollama'
      ? embedModelOnServer === false
        ? `unavailable — the local server has no ${OLLAMA_EMBED_MODEL} model (ollama pull ${OLLAMA_EMBED_MODEL})`
        : `Ollama local (${OLLAMA_EMBED_MODEL})`
      : `provider API (${PROVIDER_EMBED_MODEL})`;
  return `${index} Embeddings: ${embeddings}.`;
}

/**
 * Whether the local server at the configuration's address has the embedding
 * model; null when it is not an Ollama configuration or the server does not answer.
 */
export async function localEmbedModelPresent(
  config: LLMConfig | null | undefined,
  list: (baseUrl?: string) => Promise<string[] | null> = listOllamaModels,
): Promise<boolean | null> {
  if (config?.provider !== 'ollama') return null;
  const models = await list(config.baseUrl?.trim() || undefined).catch(() => null);
  if (models === null) return null;
  return models.some((name) => name === OLLAMA_EMBED_MODEL || name.startsWith(`${OLLAMA_EMBED_MODEL}:`));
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
