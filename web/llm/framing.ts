// Shared framing for every wire format: a streaming UTF-8 line reader, the
// event-stream "data:" filter on top of it, and the tolerant JSON frame parse.
import { logger } from '@/core/logger';

/**
 * Yields each trimmed, non-empty line of a byte stream. A line or a character
 * split across reads is held until it is whole. The reader is released however
 * the iteration ends; ending early also cancels the body so the connection
 * closes. An abort of `signal` fails the next read with the signal's reason.
 * `onRead` hears of every read that brought bytes.
 */
export async function* readLines(
  body: ReadableStream<Uint8Array>,
  signal?: AbortSignal,
  onRead?: () => void,
): AsyncGenerator<string, void, undefined> {
  const reader = body.getReader();
  const decoder = new TextDecoder('utf-8');
  let pending = '';
  let finished = false;
  try {
    for (;;) {
      signal?.throwIfAborted();
      const { done, value } = await reader.read();
      if (done) break;
      if (value.byteLength > 0) onRead?.();
      pending += decoder.decode(value, { stream: true });
      const lines = pending.split('\n');
      pending = lines.pop() ?? '';
      for (const raw of lines) {
        const line = raw.trim();
        if (line) yield line;
      }
    }
    finished = true;
    const rest = (pending + decoder.decode()).trim();
    if (rest) yield rest;
  } finally {
    if (!finished) reader.cancel().catch(() => {});
    reader.releaseLock();
  }
}

/** Keeps the payload of event-stream "data:" lines; other lines are dropped. */
export async function* sseData(lines: AsyncIterable<string>): AsyncGenerator<string, void, undefined> {
  for await (const line of lines) {
    if (line.startsWith('data:')) yield line.slice(5).trim();
  }
}

/**
 * Parses one frame, or answers undefined after a debug line. The frame itself
 * is never logged: it is the provider's response body.
 */
export function parseFrame(payload: string, skipMessage: string, provider: string): unknown {
  try {
    return JSON.parse(payload) as unknown;
  } catch {
    logger.debug(skipMessage, { provider });
    return undefined;
  }
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
