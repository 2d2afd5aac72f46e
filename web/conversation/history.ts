// The chat session's id and the earlier messages the model sees.
import type { ChatMessage } from '@/llm';
import { HISTORY_MESSAGES } from './limits';

export const SESSION_STORAGE_KEY = 'orvane_session_id';

/** A shown message as far as the model's history is concerned. */
export interface HistorySource {
  role: 'user' | 'assistant';
  text: string;
  images?: string[];
  error?: boolean;
}

/**
 * The earlier messages the model sees, the last `limit` of them. Error
 * replies are the app's, not the model's, and are left out; so is a user
 * message that got no answer, so two user turns never follow each other
 * (the new message comes after these).
 */
export function chatHistory(messages: readonly HistorySource[], limit: number = HISTORY_MESSAGES): ChatMessage[] {
  const answered = messages.filter((m) => !m.error);
  const kept = answered.filter((m, i) => m.role !== 'user' || answered[i + 1]?.role === 'assistant');
  return kept.slice(-limit).map((m) => ({
    role: m.role,
    content: m.text,
    ...(m.images?.length ? { images: m.images } : {}),
  }));
}

/** A chat session id: a random UUID, else "sess-" and the time. */
export function newSessionId(now: number = Date.now()): string {
  return globalThis.crypto?.randomUUID?.() ?? `sess-${now}`;
}
