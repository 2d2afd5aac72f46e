// A chat turn: the machine state and the recalled memory are gathered at once
// (the Command Center starts that while the message is still being routed),
// then the reply streams piece by piece after the chat system prompt. Also the
// prompt that compiles research extracts into an answer.

import { logger } from '@/core/logger';
import { streamChat, type ChatMessage, type LLMConfig, type StreamPart } from '@/llm';
import { answeringModelLabel, buildMachineState, type MachineProbes } from './machineState';
import { chatSystemPrompt } from './prompts';
import { turnMemory, type TurnMemory } from './turnMemory';
import type { MemoryLike } from './types';
import { trimWhiteSpace } from '@/core/whiteSpace';
import { failureText } from '@/core/failure';

export interface ChatTurnPreparation {
  machineState: string;
  memories: MemoryLike[];
  machineMs: number;
  recallMs: number;
}

export interface ChatTurnPrepareOptions {
  /** The conversation memory; the wired one (none until the memory module wires it) when absent. */
  memory?: TurnMemory;
  probes?: MachineProbes;
}

export interface ChatTurnOptions extends ChatTurnPrepareOptions {
  /** `prepareChatTurn` already started for these messages; started here when absent. */
  prepared?: Promise<ChatTurnPreparation>;
  signal?: AbortSignal;
}

/** The chat reply of a conversation turn, part by part as it arrives. */
export function streamChatReply(
  config: LLMConfig,
  messages: ChatMessage[],
  memories: MemoryLike[] = [],
  machineState: string | null = null,
  signal?: AbortSignal,
): AsyncGenerator<StreamPart, void, undefined> {
  const system: ChatMessage = { role: 'system', content: chatSystemPrompt(memories, machineState) };
  return streamChat(config, [system, ...messages], signal);
}

function elapsedSince(start: number): number {
  return Math.round(performance.now() - start);
}

async function timed<T>(work: () => Promise<T>): Promise<{ value: T; ms: number }> {
  const start = performance.now();
  const value = await work();
  return { value, ms: elapsedSince(start) };
}

async function recallOrNothing(memory: TurnMemory, config: LLMConfig, messages: ChatMessage[]): Promise<MemoryLike[]> {
  try {
    return await memory.recallForTurn(config, messages);
  } catch (error) {
    logger.warn('Memory recall failed; answering without memory.', { error: failureText(error) });
    return [];
  }
}

/**
 * The machine state and the memory for a chat turn, gathered at once. Needs
 * only the messages, not the route, so it can start before the route is known;
 * never fails.
 */
export async function prepareChatTurn(
  config: LLMConfig,
  messages: ChatMessage[],
  options: ChatTurnPrepareOptions = {},
): Promise<ChatTurnPreparation> {
  const memory = options.memory ?? turnMemory();
  const [machine, recall] = await Promise.all([
    timed(() => buildMachineState({ providerLabel: answeringModelLabel(config), probes: options.probes })),
    timed(() => recallOrNothing(memory, config, messages)),
  ]);
  return { machineState: machine.value, memories: recall.value, machineMs: machine.ms, recallMs: recall.ms };
}

/** The reply to a conversation, part by part. A model failure passes to the caller. */
export async function* chatTurn(
  config: LLMConfig,
  messages: ChatMessage[],
  options: ChatTurnOptions = {},
): AsyncGenerator<StreamPart, void, undefined> {
  const memory = options.memory ?? turnMemory();
  const { machineState, memories, machineMs, recallMs } = await (options.prepared ??
    prepareChatTurn(config, messages, options));
  const promptTokens =
    memory.estimateTokens(machineState) +
    messages.reduce((sum, m) => sum + memory.estimateTokens(m.content), 0) +
    memories.reduce((sum, m) => sum + memory.estimateTokens(m.content), 0);
  logger.info('Chat turn prepared', {
    promptTokens,
    memoryChunks: memories.length,
    machineMs,
    recallMs,
  });

  const streamStart = performance.now();
  let first = true;
  for await (const part of streamChatReply(config, messages, memories, machineState, options.signal)) {
    if (first && part.type === 'text-delta') {
      first = false;
      logger.info('Chat first token', { latencyMs: elapsedSince(streamStart), machineMs, recallMs });
    }
    yield part;
  }
}

export interface ResearchSource {
  title: string;
  url: string;
  text: string;
}

/** What the research reader hands over for compilation. */
export interface ResearchCompilationInput {
  goal: string;
  sources: ResearchSource[];
  /** One text per source that could not be read. */
  unreadable: string[];
}

/** The one user message that asks for the deliverable. */
export function researchCompilationPrompt(input: ResearchCompilationInput): string {
  const parts = [
    `The user asked: ${input.goal}`,
    'Compile the deliverable they asked for from the research extracts below.',
    'Rules: use ONLY the extracts (never invent specs, prices, or models); cite each claim inline as (Source: title);',
    'if the extracts do not cover something they asked for, say so plainly instead of filling the gap.',
    ...input.sources.map((source, i) => `Source ${i + 1}: ${source.title} — ${source.url}\n${source.text}`),
    input.unreadable.length > 0
      ? `\nUnreadable sources (do not pretend to have read these):\n${input.unreadable.map((text) => `- ${text}`).join('\n')}`
      : '',
  ];
  return parts.filter((part) => part !== '').join('\n\n');
}

/** The compiled answer to a research task, part by part; no memories, no machine state. */
export function compileResearchReply(
  config: LLMConfig,
  input: ResearchCompilationInput,
  signal?: AbortSignal,
): AsyncGenerator<StreamPart, void, undefined> {
  return streamChatReply(config, [{ role: 'user', content: researchCompilationPrompt(input) }], [], null, signal);
}

export { errorText } from './errorText';
