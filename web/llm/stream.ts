// The one internal streaming shape: every wire format turns its frames into
// these parts, and `streamChat` turns parts into the chunks callers see.
import type { LLMError } from './errors';
import type { ChatMessage } from './types';
import type { ProviderInfo } from './providers';

export type StreamPart =
  | { type: 'text-delta'; text: string }
  /** The answer is whole; frames after it (usage and the like) may still come. */
  | { type: 'complete' }
  | { type: 'finish' }
  | { type: 'error'; error: LLMError };

export const FINISH: StreamPart = { type: 'finish' };
export const COMPLETE: StreamPart = { type: 'complete' };

export function textPart(text: unknown): StreamPart[] {
  return typeof text === 'string' && text !== '' ? [{ type: 'text-delta', text }] : [];
}

/** What a wire format contributes: its request and how its frames read. */
export interface WireCodec {
  /** "sse": payloads are the "data:" lines; "ndjson": every line is a payload. */
  framing: 'sse' | 'ndjson';
  path(model: string): string;
  headers: Record<string, string>;
  body(model: string, messages: ChatMessage[]): unknown;
  /**
   * One frame's payload as parts; a finish or error part ends the stream. A
   * body that ends before a finish or complete part was cut off.
   */
  decode(payload: string, info: ProviderInfo): StreamPart[];
}
