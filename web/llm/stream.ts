// The one streaming shape: every wire format turns its frames into parts, and
// `streamChat` hands the parts on to its callers as they are.
import type { LLMError } from './errors';
import type { ChatMessage } from './types';
import type { ProviderInfo } from './providers';

/**
 * Why an answer ended short of its own end: "length", the output limit cut it.
 * An answer that ended by itself has none.
 */
export type FinishReason = 'length';

/**
 * What `streamChat` yields: pieces of the answer, then one finish part. A
 * failure is thrown as an LLMError, never yielded.
 */
export type StreamPart = { type: 'text-delta'; text: string } | { type: 'finish'; reason?: FinishReason };

/** What a codec reads out of one frame: stream parts, and the two markers only the client acts on. */
export type FramePart =
  | StreamPart
  /** The provider says why the answer ends; frames after it (usage and the like) may still come. */
  | { type: 'complete'; reason?: FinishReason }
  | { type: 'error'; error: LLMError };

export const FINISH: StreamPart = { type: 'finish' };
export const COMPLETE: FramePart = { type: 'complete' };
export const CUT_AT_LENGTH: FramePart = { type: 'complete', reason: 'length' };

export function textPart(text: unknown): FramePart[] {
  return typeof text === 'string' && text !== '' ? [{ type: 'text-delta', text }] : [];
}

/** The text of the answer's pieces among `parts`, in order. */
export function textOf(parts: Iterable<StreamPart>): string {
  let text = '';
  for (const part of parts) if (part.type === 'text-delta') text += part.text;
  return text;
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
  decode(payload: string, info: ProviderInfo): FramePart[];
}
