// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import { parseFrame, readLines, sseData } from './framing';
import { byteStream, bytes, chunkings, collect } from '@/test/streams';

afterEach(() => vi.restoreAllMocks());

describe('readLines', () => {
  // Blank and white-space-only lines, CRLF endings, multi-byte characters of
  // two, three and four bytes, and a last line without its line feed.
  const body = bytes('first é line\r\n\r\n   \n  second 東京 🚀  \nlast ñ');
  const expected = ['first é line', 'second 東京 🚀', 'last ñ'];

  it.each(chunkings(body))('reads the same lines when the body arrives $name', async ({ chunks }) => {
    expect(await collect(readLines(byteStream(chunks)))).toEqual(expected);
  });

  it('releases the reader after the last line', async () => {
    const stream = byteStream([bytes('a\nb')]);
    await collect(readLines(stream));
    expect(stream.locked).toBe(false);
  });

  it('cancels the body and releases the reader when the consumer stops early', async () => {
    const cancelled = vi.fn();
    const stream = byteStream([bytes('a\n'), bytes('b\n'), bytes('c\n')], cancelled);
    for await (const line of readLines(stream)) {
      if (line === 'a') break;
    }
    expect(cancelled).toHaveBeenCalledTimes(1);
    expect(stream.locked).toBe(false);
  });

  it('fails the next read once the signal aborts, and releases the reader', async () => {
    const controller = new AbortController();
    const stream = byteStream([bytes('a\n'), bytes('b\n')]);
    const lines: string[] = [];
    const run = (async () => {
      for await (const line of readLines(stream, controller.signal)) {
        lines.push(line);
        controller.abort();
      }
    })();
    await expect(run).rejects.toMatchObject({ name: 'AbortError' });
    expect(lines).toEqual(['a']);
    expect(stream.locked).toBe(false);
  });

  it('passes on a failed read', async () => {
    const stream = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(bytes('a\n'));
        controller.error(new TypeError('terminated'));
      },
    });
    await expect(collect(readLines(stream))).rejects.toThrow('terminated');
  });
});

describe('sseData', () => {
  it('keeps only the trimmed payloads of data lines', async () => {
    async function* lines() {
      yield* ['event: delta', 'data:{"a":1}', 'data:   [DONE]  ', ': comment', 'id: 7', 'retry: 10', 'datum: x'];
    }
    expect(await collect(sseData(lines()))).toEqual(['{"a":1}', '[DONE]']);
  });
});

describe('parseFrame', () => {
  it('answers the parsed frame, or undefined with a debug line that leaves the frame out', () => {
    const debug = vi.spyOn(logger, 'debug');
    expect(parseFrame('{"x":[1]}', 'Skipped', 'openai')).toEqual({ x: [1] });
    expect(parseFrame('{"secret": "sk-abc"', 'Skipped an unparseable stream frame', 'groq')).toBeUndefined();
    expect(debug).toHaveBeenCalledTimes(1);
    expect(debug).toHaveBeenCalledWith('Skipped an unparseable stream frame', { provider: 'groq' });
  });
});
