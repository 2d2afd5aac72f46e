// What a chat turn needs from the conversation memory, as a seam: the memory
// module supplies the real recall with setTurnMemory; until then, and in
// tests that do not care, a turn is answered without memory.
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

/** No memory: every recall answers nothing. */
export const NO_TURN_MEMORY: TurnMemory = {
  recallForTurn: async () => [],
  estimateTokens: roughTokenEstimate,
};

let current: TurnMemory = NO_TURN_MEMORY;

/** Wires the conversation memory into every later chat turn. */
export function setTurnMemory(memory: TurnMemory): void {
  current = memory;
}

export function turnMemory(): TurnMemory {
  return current;
}
