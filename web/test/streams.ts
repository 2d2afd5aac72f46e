// Helpers for replaying recorded response bodies in page tests: byte streams
// cut at chosen places, and collecting async sequences.

import type { StreamPart } from '@/llm';

const encoder = new TextEncoder();

export function bytes(text: string): Uint8Array {
  return encoder.encode(text);
}

/** A body stream that hands out exactly these chunks, one per read. */
export function byteStream(chunks: Uint8Array[], onCancel?: () => void): ReadableStream<Uint8Array> {
  let i = 0;
  return new ReadableStream<Uint8Array>({
    pull(controller) {
      if (i < chunks.length) controller.enqueue(chunks[i++]);
      else controller.close();
    },
    cancel() {
      onCancel?.();
    },
  });
}

/** The bytes in pieces of `size`. */
export function splitEvery(data: Uint8Array, size: number): Uint8Array[] {
  const out: Uint8Array[] = [];
  for (let i = 0; i < data.length; i += size) out.push(data.subarray(i, i + size));
  return out;
}

/**
 * Ways to cut a body: whole, byte by byte, and in two at every offset — which
 * splits every frame boundary, every line feed and every multi-byte character.
 */
export function chunkings(data: Uint8Array): Array<{ name: string; chunks: Uint8Array[] }> {
  const out = [
    { name: 'whole', chunks: [data] },
    { name: 'byte by byte', chunks: splitEvery(data, 1) },
  ];
  for (let at = 1; at < data.length; at++) {
    out.push({ name: `split at ${at}`, chunks: [data.subarray(0, at), data.subarray(at)] });
  }
  return out;
}

export async function collect<T>(source: AsyncIterable<T>): Promise<T[]> {
  const out: T[] = [];
  for await (const item of source) out.push(item);
  return out;
}

/** The texts of a model stream's pieces, in order. */
export async function textPieces(source: AsyncIterable<StreamPart>): Promise<string[]> {
  return (await collect(source)).flatMap((part) => (part.type === 'text-delta' ? [part.text] : []));
}

/** The settled rejection of a promise (fails the test when it resolves). */
export async function rejectionOf(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  throw new Error('expected a rejection');
}
