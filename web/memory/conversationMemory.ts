// Conversation memory: every saved chat message is embedded and stored as a
// memory chunk, and at a chat turn the user's latest message is looked up by
// meaning (vector search) and by words (full-text search) across all saved
// conversations. The two lists are fused by rank, weighted towards recent
// messages and cut to a token budget. Memory never stops a chat: every path
// here answers an empty list or nothing on failure.
import { isCutOffContent } from './cutOff';
import { carriesNoFact } from './noFact';
import { logger } from '@/core/logger';

import { embedTexts, type ChatMessage, type LLMConfig } from '@/llm';
import {
  databaseAvailable,
  memoryHasChunks,
  memoryInsert,
  memorySearch,
  searchMessagesFts,
  type MemoryInsertInput,
} from './database';
import { codePointCount, utf8Length } from './text';
import type { MemoryHit, MemoryRecord, MessageSearchHit } from './types';
import { failureText } from '@/core/failure';

export const VECTOR_LIMIT = 12;
export const FTS_LIMIT = 12;
export const FUSION_CONSTANT = 60;
export const RECENCY_HALF_LIFE_MS = 2_592_000_000;
export const RECALL_BUDGET_TOKENS = 500;
export const MIN_TURN_CHARS = 3;
/** The host's limit on a chunk's text, in UTF-8 bytes. */
export const MAX_CHUNK_BYTES = 100_000;

/** A rough token count: four UTF-16 units per token, at least one. */
export function estimateTokens(text: string): number {
  return Math.max(1, Math.ceil(text.length / 4));
}

/** Whether a (trimmed) text is worth a chunk and fits the host's chunk limit. */
export function indexableText(text: string): boolean {
  return codePointCount(text) >= MIN_TURN_CHARS && utf8Length(text) <= MAX_CHUNK_BYTES;
}

/** Embeds texts: one vector per text in order, or null when embeddings are unavailable. */
export type EmbedFn = (texts: string[]) => Promise<ArrayLike<number>[] | null>;

/** How many of the latest texts keep their vector. */
export const RECENT_VECTORS = 8;

/**
 * The vectors of the latest texts embedded, per model configuration: a sent
 * message is looked up by the turn's recall and stored as a chunk by the
 * saver, and one request to the model answers both. A failed or empty answer
 * is not kept, so the next caller asks again.
 */
export class RecentVectors {
  private readonly byConfig = new WeakMap<object, Map<string, Promise<ArrayLike<number> | null>>>();

  vectorOf(config: LLMConfig, text: string, embed: EmbedFn): Promise<ArrayLike<number> | null> {
    let kept = this.byConfig.get(config);
    if (!kept) {
      kept = new Map();
      this.byConfig.set(config, kept);
    }
    const known = kept.get(text);
    if (known) return known;
    const asked = Promise.resolve()
      .then(() => embed([text]))
      .then((vectors) => vectors?.[0] ?? null);
    const forget = () => {
      if (kept.get(text) === asked) kept.delete(text);
    };
    asked.then((vector) => vector ?? forget(), forget);
    kept.set(text, asked);
    // Oldest first: a Map keeps insertion order.
    while (kept.size > RECENT_VECTORS) kept.delete(kept.keys().next().value!);
    return asked;
  }
}

// One for the app: the saver and the recall of the same turn share it.
const recentVectors = new RecentVectors();

/** The vectors a caller shares: its own, else the app's with the default embedding, else none. */
const vectorsFor = (deps: { embed?: EmbedFn; vectors?: RecentVectors }) =>
  deps.vectors ?? (deps.embed ? new RecentVectors() : recentVectors);

/** The chunk id of a stored message: its chunk names the message, so it no longer counts as pending. */
export const chunkIdFor = (messageId: string) => `msg:${messageId}`;

export interface TurnToRemember {
  messageId: string;
  conversationId: string;
  role: string;
  content: string;
}

export interface RememberTurnDeps {
  isAvailable?: () => boolean;
  embed?: EmbedFn;
  /** Shared vectors; the app's own with the default embedding, none with a given one. */
  vectors?: RecentVectors;
  insert?: (input: MemoryInsertInput) => Promise<void>;
}

/** Embeds one saved chat message and stores it as a memory chunk; failures are only logged. */
export async function rememberTurn(
  config: LLMConfig | null | undefined,
  turn: TurnToRemember,
  deps: RememberTurnDeps = {},
): Promise<void> {
  const isAvailable = deps.isAvailable ?? databaseAvailable;
  if (!config || !isAvailable()) return;
  const content = turn.content.trim();
  if (!indexableText(content) || carriesNoFact(content)) return;
  const embed = deps.embed ?? ((texts: string[]) => embedTexts(config, texts));
  const vectors = vectorsFor(deps);
  const insert = deps.insert ?? ((input: MemoryInsertInput) => memoryInsert(input));
  try {
    const vector = await vectors.vectorOf(config, content, embed);
    if (!vector) return;
    await insert({
      id: chunkIdFor(turn.messageId),
      messageId: turn.messageId,
      conversationId: turn.conversationId,
      role: turn.role,
      content,
      tokenCount: estimateTokens(content),
      embedding: vector,
    });
  } catch (error) {
    logger.debug('Memory store skipped for this turn', { message: failureText(error) });
  }
}

export interface HybridRecallOptions {
  query: string;
  embedding?: ArrayLike<number> | null;
  excludeTexts?: ReadonlySet<string>;
  nowMs?: number;
  budgetTokens?: number;
  vectorLimit?: number;
  ftsLimit?: number;
  searchVectors?: (embedding: ArrayLike<number>, limit: number) => Promise<MemoryHit[]>;
  searchFts?: (query: string, limit: number) => Promise<MessageSearchHit[]>;
}

interface Candidate {
  messageId: string;
  conversationId: string;
  content: string;
  createdAt: number;
  score: number;
}

const quietly = <T>(search: () => Promise<T[]>): Promise<T[]> =>
  Promise.resolve()
    .then(search)
    .catch((): T[] => []);

const fusionScore = (place: number) => 1 / (FUSION_CONSTANT + place + 1);

/** 1 for a message written now, falling towards 0.5 with a 30-day half-life. */
const recencyWeight = (nowMs: number, createdAt: number) =>
  0.5 + 0.5 * 2 ** (-Math.max(0, nowMs - createdAt) / RECENCY_HALF_LIFE_MS);

/** Past messages relevant to `query` by meaning and by words, fused, within a token budget. */
export async function hybridRecall(options: HybridRecallOptions): Promise<MemoryRecord[]> {
  try {
    const query = options.query;
    if (!query.trim()) return [];
    const searchVectors = options.searchVectors ?? ((e: ArrayLike<number>, limit: number) => memorySearch(e, limit));
    const searchFts = options.searchFts ?? ((q: string, limit: number) => searchMessagesFts(q, limit));
    const embedding = options.embedding;
    // A failing search counts as no hits; the other one still answers.
    const [vectorHits, ftsHits] = await Promise.all([
      embedding ? quietly(() => searchVectors(embedding, options.vectorLimit ?? VECTOR_LIMIT)) : [],
      quietly(() => searchFts(query, options.ftsLimit ?? FTS_LIMIT)),
    ]);
    if (vectorHits.length === 0 && ftsHits.length === 0) return [];

    const nowMs = options.nowMs ?? Date.now();
    const exclude = options.excludeTexts ?? new Set<string>();
    const ranked: Candidate[] = [
      // A chunk without a message (older imports) stands for itself.
      ...vectorHits.map((hit, place) => ({
        messageId: hit.messageId || hit.id,
        conversationId: hit.conversationId,
        content: hit.content,
        createdAt: hit.createdAt,
        score: fusionScore(place),
      })),
      ...ftsHits.map((hit, place) => ({
        messageId: hit.id,
        conversationId: hit.conversationId,
        content: hit.content,
        createdAt: hit.createdAt,
        score: fusionScore(place),
      })),
    ];

    // One item per message: the better-weighted of its hits, in the place its first hit took.
    const byMessage = new Map<string, Candidate>();
    for (const candidate of ranked) {
      if (!candidate.content.trim() || exclude.has(candidate.content)) continue;
      // Partial answers, greetings and notes about a turn are not facts.
      if (isCutOffContent(candidate.content) || carriesNoFact(candidate.content)) continue;
      const weighted = { ...candidate, score: candidate.score * recencyWeight(nowMs, candidate.createdAt) };
      const kept = byMessage.get(weighted.messageId);
      if (!kept || weighted.score > kept.score) byMessage.set(weighted.messageId, weighted);
    }
    // Array sort is stable, so equal scores keep their order.
    const ordered = [...byMessage.values()].sort((a, b) => b.score - a.score);

    const budget = options.budgetTokens ?? RECALL_BUDGET_TOKENS;
    const chosen: Candidate[] = [];
    let used = 0;
    for (const candidate of ordered) {
      const cost = estimateTokens(candidate.content);
      if (used + cost > budget) continue;
      used += cost;
      chosen.push(candidate);
    }
    return chosen.map((c) => {
      const record: MemoryRecord = {
        id: c.messageId,
        kind: 'fact',
        content: c.content,
        createdAt: c.createdAt,
        lastAccessedAt: c.createdAt,
        accessCount: 0,
        pinned: false,
        tokens: [],
        score: c.score,
      };
      if (c.conversationId) record.scope = c.conversationId;
      return record;
    });
  } catch (error) {
    logger.warn('Context retrieval failed; answering without memory', { message: failureText(error) });
    return [];
  }
}

/** What the last existence check of a recall answered. */
export interface ChunksSeen {
  seen: boolean;
}

// One for the app: chunks found once are almost always there at the next turn.
const chunksSeen: ChunksSeen = { seen: false };

export interface RecallForTurnDeps {
  isAvailable?: () => boolean;
  /** Whether any chunk is indexed; by default the host's existence check, which counts nothing. */
  hasChunks?: () => Promise<boolean>;
  /** The last existence answer, kept between turns; the app's own when absent. */
  chunksSeen?: ChunksSeen;
  embed?: EmbedFn;
  /** Shared vectors; the app's own with the default embedding, none with a given one. */
  vectors?: RecentVectors;
  /** Replaces the host searches, as in `hybridRecall`. */
  searchVectors?: HybridRecallOptions['searchVectors'];
  searchFts?: HybridRecallOptions['searchFts'];
}

/**
 * The memory for a chat turn: past messages relevant to the user's latest
 * message. The search by words does not need the query's vector, so it runs
 * while the vector is being made; the search by meaning follows the vector.
 * While nothing is indexed no vector is asked for. Once the last turn found
 * chunks, the searches no longer wait for the existence answer (it queues
 * behind the message's own save): they start with it, and a "none" still
 * answers nothing.
 */
export async function recallForTurn(
  config: LLMConfig | null | undefined,
  history: readonly ChatMessage[],
  deps: RecallForTurnDeps = {},
): Promise<MemoryRecord[]> {
  const isAvailable = deps.isAvailable ?? databaseAvailable;
  if (!isAvailable()) return [];
  let lastUser: ChatMessage | undefined;
  for (let i = history.length - 1; i >= 0 && !lastUser; i -= 1) if (history[i].role === 'user') lastUser = history[i];
  const query = lastUser?.content.trim() ?? '';
  if (!query) return [];

  // With nothing indexed there is nothing to find by meaning, and the
  // full-text search alone is not worth a turn's latency.
  const seen = deps.chunksSeen ?? chunksSeen;
  const indexed = Promise.resolve()
    .then(deps.hasChunks ?? (() => memoryHasChunks()))
    .then(
      (found) => {
        seen.seen = found;
        return found;
      },
      // An unknown answer does not stop the recall.
      () => true,
    );
  if (!seen.seen && !(await indexed)) return [];

  const searchFts = deps.searchFts ?? ((q: string, limit: number) => searchMessagesFts(q, limit));
  const ftsHits = quietly(() => searchFts(query, FTS_LIMIT));
  let embedding: ArrayLike<number> | undefined;
  if (config) {
    const embed = deps.embed ?? ((texts: string[]) => embedTexts(config, texts));
    const vectors = vectorsFor(deps);
    try {
      embedding = (await vectors.vectorOf(config, query, embed)) ?? undefined;
    } catch {
      embedding = undefined;
    }
  }
  const recalled = hybridRecall({
    query,
    embedding,
    excludeTexts: new Set(history.slice(-2).map((m) => m.content)),
    searchVectors: deps.searchVectors,
    // Already asked above, with the same query and limit.
    searchFts: () => ftsHits,
    ftsLimit: FTS_LIMIT,
  });
  return (await indexed) ? recalled : [];
}

/** The conversation memory in the shape a chat turn takes it (the agent's `setTurnMemory`). */
export const conversationTurnMemory = {
  recallForTurn: (config: LLMConfig, history: ChatMessage[]): Promise<MemoryRecord[]> => recallForTurn(config, history),
  estimateTokens,
};
