// What a chat turn needs from the conversation memory, as a seam: the page
// plugs the conversation memory in with the agent runtime (app/seams.ts).
import { createSeam } from '@/core/seam';
import type { ChatMessage, LLMConfig } from '@/llm';
import type { MemoryLike } from './types';

export interface TurnMemory {
  /** Facts recalled for the latest user message of the history. */
  recallForTurn(config: LLMConfig, history: ChatMessage[]): Promise<MemoryLike[]>;
  /** The token estimate the prompt budget is counted in. */
  estimateTokens(text: string): number;
}

/** About four UTF-16 units per token, at least one. */
export function roughTokenEstimate(text: string): number {
  return Math.max(1, Math.ceil(text.length / 4));
}

export const turnMemorySeam = createSeam<TurnMemory>('chat-turn memory');

export function turnMemory(): TurnMemory {
  return turnMemorySeam.get();
}
