import { describe, expect, it } from 'vitest';
import { installStreamIteration } from './streamIteration';

/** A stream type as a web view without async iteration offers it: only `getReader`. */
class BareStream {
  cancelled: unknown = 'not cancelled';
  locked = false;
  constructor(private readonly chunks: Array<string | Error>) {}

  getReader() {
    if (this.locked) throw new TypeError('already locked');
    this.locked = true;
    return {
      read: async () => {
        const chunk = this.chunks.shift();
        if (chunk instanceof Error) throw chunk;
        return chunk === undefined ? { done: true, value: undefined } : { done: false, value: chunk };
      },
      cancel: async (reason: unknown) => {
        this.cancelled = reason;
      },
      releaseLock: () => {
        this.locked = false;
      },
    };
  }
}

function bareType() {
  class Stream extends BareStream {}
  return Stream;
}

async function collect(stream: object): Promise<unknown[]> {
  const seen: unknown[] = [];
  for await (const chunk of stream as AsyncIterable<unknown>) seen.push(chunk);
  return seen;
}

describe('installStreamIteration', () => {
  it('lets a stream without async iteration be read with for await, and releases it at the end', async () => {
    const Stream = bareType();
    await expect(collect(new Stream(['a']))).rejects.toThrow(TypeError);
    expect(installStreamIteration(Stream.prototype)).toBe(true);
    const stream = new Stream(['a', 'b', 'c']);
    expect(await collect(stream)).toEqual(['a', 'b', 'c']);
    expect(stream.locked).toBe(false);
    expect(stream.cancelled).toBe('not cancelled');
  });

  it('cancels the stream when the loop is left early, unless asked not to', async () => {
    const Stream = bareType();
    installStreamIteration(Stream.prototype);
    const stream = new Stream(['a', 'b']);
    for await (const chunk of stream as unknown as AsyncIterable<string>) if (chunk === 'a') break;
    expect(stream.cancelled).toBeUndefined();
    expect(stream.locked).toBe(false);

    const kept = new Stream(['a', 'b']);
    const values = (kept as unknown as { values(o: object): AsyncIterableIterator<string> }).values({ preventCancel: true });
    expect(await values.next()).toEqual({ done: false, value: 'a' });
    await values.return?.();
    expect(kept.cancelled).toBe('not cancelled');
    expect(await collect(kept)).toEqual(['b']);
  });

  it('passes a read error on and unlocks the stream', async () => {
    const Stream = bareType();
    installStreamIteration(Stream.prototype);
    const stream = new Stream(['a', new Error('connection lost')]);
    await expect(collect(stream)).rejects.toThrow('connection lost');
    expect(stream.locked).toBe(false);
  });

  it('keeps a native implementation', async () => {
    const proto = ReadableStream.prototype as unknown as Record<PropertyKey, unknown>;
    const native = proto[Symbol.asyncIterator];
    expect(installStreamIteration(ReadableStream.prototype)).toBe(false);
    expect(proto[Symbol.asyncIterator]).toBe(native);
    expect(installStreamIteration(undefined)).toBe(false);
  });
});
