// Async iteration of ReadableStream (`for await (const chunk of stream)`).
// WebKitGTK 2.50 has streams without it, and pdf.js reads a page's text that
// way, so the method is added where the engine lacks it. A native one is kept.

type Iterable = { getReader(): ReadableStreamDefaultReader<unknown> };

function streamValues(this: Iterable, options?: { preventCancel?: boolean }): AsyncIterableIterator<unknown> {
  const reader = this.getReader();
  const preventCancel = options?.preventCancel === true;
  let finished = false;
  const finish = () => {
    finished = true;
    reader.releaseLock();
  };
  return {
    async next() {
      if (finished) return { done: true, value: undefined };
      let step: ReadableStreamReadResult<unknown>;
      try {
        step = await reader.read();
      } catch (error) {
        finish();
        throw error;
      }
      if (step.done) finish();
      return step.done ? { done: true, value: undefined } : { done: false, value: step.value };
    },
    async return(value?: unknown) {
      if (!finished) {
        // Leaving the loop early cancels the stream, as the native iterator does.
        const cancelled = preventCancel ? undefined : reader.cancel(value);
        finish();
        await cancelled;
      }
      return { done: true, value };
    },
    [Symbol.asyncIterator]() {
      return this;
    },
  };
}

/** Adds `values()` and `[Symbol.asyncIterator]` to a stream prototype that lacks them; answers whether it did. */
export function installStreamIteration(proto: object | undefined = globalThis.ReadableStream?.prototype): boolean {
  if (!proto) return false;
  const target = proto as Record<PropertyKey, unknown>;
  if (typeof target[Symbol.asyncIterator] === 'function') return false;
  const values = typeof target.values === 'function' ? target.values : streamValues;
  for (const key of ['values', Symbol.asyncIterator] as const) {
    Object.defineProperty(proto, key, { value: values, writable: true, configurable: true, enumerable: false });
  }
  return true;
}
