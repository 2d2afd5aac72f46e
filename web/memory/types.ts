// Shapes of both memories and of the host database records as the page sees
// them. No React, no DOM.

/** One keyword-memory item; also the shape of conversation-memory results. */
export interface MemoryRecord {
  id: string;
  /** "outcome" for distilled run facts, "fact" for conversation-memory results. */
  kind: string;
  content: string;
  /** The conversation id; absent means global. */
  scope?: string;
  createdAt: number;
  lastAccessedAt: number;
  accessCount: number;
  /** Pinned records never lose freshness. */
  pinned: boolean;
  tokens: string[];
  /** Set on the records a recall answers. */
  score?: number;
}

/** A saved conversation, every field filled. */
export interface Conversation {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  summary: string;
  model: string;
  provider: string;
  messageCount: number;
  workspace: string;
  serverId: string;
  syncedAt: number;
  dirty: number;
}

/** A stored chat message, every field filled. */
export interface StoredMessage {
  id: string;
  conversationId: string;
  role: string;
  content: string;
  createdAt: number;
  tokenCount: number;
  toolCall: string;
  toolResult: string;
  serverId: string;
  syncedAt: number;
  dirty: number;
}

/** A memory chunk found by vector search; score is the cosine similarity. */
export interface MemoryHit {
  id: string;
  messageId: string;
  conversationId: string;
  role: string;
  content: string;
  createdAt: number;
  score: number;
}

/** A message found by full-text search; a smaller rank is a better match. */
export interface MessageSearchHit {
  id: string;
  conversationId: string;
  role: string;
  content: string;
  createdAt: number;
  rank: number;
}

/** How much of the saved message history has a memory chunk. */
export interface MemoryIndexStatus {
  messageCount: number;
  chunkCount: number;
  pendingCount: number;
}

/** A document kept in the host's extract cache. */
export interface ExtractCacheEntry {
  key: string;
  sourceUrl: string;
  kind: string;
  title: string;
  author: string;
  published: string;
  markdown: string;
  excerpt: string;
  createdAt: number;
}
