// Text embeddings for conversation memory. Any failure answers null so the
// caller falls back to keyword retrieval; nothing here throws.
import { logger } from '@/core/logger';
import { isRecord } from './framing';
import { baseAddress, findProvider, type ProviderInfo } from './providers';
import { logSafeMessage } from './redact';
import { redactSecrets } from './secretFilter';
import type { LLMConfig } from './types';

const OLLAMA_EMBED_MODEL = 'nomic-embed-text';
const OPENAI_EMBED_MODEL = 'text-embedding-3-small';
const BATCH_SIZE = 64;
/**
 * Characters of one text that are embedded. Both default embedding models
 * take at most 8,192 tokens; a token is rarely less than one character, so
 * this stays inside in any script. The rest of a longer text adds little to
 * its meaning and would make the request fail or be cut by the server.
 */
export const EMBEDDING_INPUT_MAX_CHARS = 6000;

/** The part of a text that is embedded: at most the input limit, cut on code points. */
export function embeddingInput(text: string): string {
  if (text.length <= EMBEDDING_INPUT_MAX_CHARS) return text;
  return Array.from(text).slice(0, EMBEDDING_INPUT_MAX_CHARS).join('');
}

export interface EmbedOptions {
  model?: string;
  signal?: AbortSignal;
}

class EmbeddingShapeError extends Error {}

/** The numbers as 32-bit floats, or null when any of them is not a finite number. */
function toVector(values: unknown[]): Float32Array | null {
  for (const v of values) if (typeof v !== 'number' || !Number.isFinite(v)) return null;
  return Float32Array.from(values as number[]);
}

async function embedWithOllama(
  info: ProviderInfo,
  config: LLMConfig,
  texts: string[],
  options: EmbedOptions,
): Promise<Float32Array[] | null> {
  const url = `${baseAddress(info, config.baseUrl)}/api/embeddings`;
  const model = options.model?.trim() || OLLAMA_EMBED_MODEL;
  const vectors: Float32Array[] = [];
  try {
    for (const prompt of texts) {
      const response = await fetch(url, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ model, prompt }),
        signal: options.signal,
      });
      if (!response.ok) return null;
      const payload: unknown = await response.json();
      const embedding = isRecord(payload) ? payload.embedding : undefined;
      if (!Array.isArray(embedding)) return null;
      const vector = toVector(embedding);
      if (!vector) return null;
      vectors.push(vector);
    }
  } catch (error) {
    logger.warn('Local embedding request failed; falling back to keyword retrieval', {
      message: logSafeMessage(error),
    });
    return null;
  }
  return vectors;
}

async function embedBatch(
  info: ProviderInfo,
  config: LLMConfig,
  batch: string[],
  model: string,
  signal: AbortSignal | undefined,
): Promise<Float32Array[] | null> {
  if (info.wireFormat !== 'openai') return null;
  const key = config.apiKey?.trim() ?? '';
  if (info.requiresKey && !key) return null;
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (key) headers.Authorization = `Bearer ${key}`;
  try {
    const response = await fetch(`${baseAddress(info, config.baseUrl)}/embeddings`, {
      method: 'POST',
      headers,
      body: JSON.stringify({ input: batch, model }),
      signal,
    });
    if (!response.ok) return null;
    const payload: unknown = await response.json();
    const data = isRecord(payload) ? payload.data : undefined;
    if (!Array.isArray(data) || data.length !== batch.length) return null;
    return data.map((item) => {
      const embedding = isRecord(item) ? item.embedding : undefined;
      if (!Array.isArray(embedding)) throw new EmbeddingShapeError('bad embedding shape');
      const vector = toVector(embedding);
      if (!vector) throw new EmbeddingShapeError('non-finite embedding');
      return vector;
    });
  } catch (error) {
    logger.warn('Embedding request failed; falling back to keyword retrieval', {
      provider: info.id,
      message: logSafeMessage(error, [key]),
    });
    return null;
  }
}

/** One vector per text, in order; [] for no texts; null when embeddings are unavailable. */
export async function embedTexts(
  config: LLMConfig,
  texts: string[],
  options: EmbedOptions = {},
): Promise<Float32Array[] | null> {
  if (texts.length === 0) return [];
  // The embedding service is a model too: no key leaves in a text it indexes.
  texts = texts.map((text) => embeddingInput(redactSecrets(text, [config.apiKey])));
  const info = findProvider(config.provider);
  if (!info) return null;
  if (info.id === 'ollama') return embedWithOllama(info, config, texts, options);

  const model = options.model?.trim() || OPENAI_EMBED_MODEL;
  const vectors: Float32Array[] = [];
  for (let start = 0; start < texts.length; start += BATCH_SIZE) {
    const batch = await embedBatch(info, config, texts.slice(start, start + BATCH_SIZE), model, options.signal);
    if (!batch) return null;
    vectors.push(...batch);
  }
  return vectors;
}
