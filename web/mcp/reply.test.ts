import { describe, expect, it } from 'vitest';
import { eventStreamData, readReply, readText } from './reply';

function streamOf(chunks: Array<string | Uint8Array>): ReadableStream<Uint8Array> {
  const encoder = new TextEncoder();
  return new ReadableStream({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(typeof chunk === 'string' ? encoder.encode(chunk) : chunk);
      controller.close();
    },
  });
}

async function events(chunks: Array<string | Uint8Array>): Promise<string[]> {
  const out: string[] = [];
  for await (const data of eventStreamData(streamOf(chunks))) out.push(data);
  return out;
}

// Every way to cut a body into two reads.
function allSplits(text: string): Uint8Array[][] {
  const bytes = new TextEncoder().encode(text);
  const splits: Uint8Array[][] = [];
  for (let i = 0; i <= bytes.length; i++) splits.push([bytes.subarray(0, i), bytes.subarray(i)]);
  return splits;
}

describe('eventStreamData', () => {
  const cases: Array<[string, string, string[]]> = [
    ['LF line ends', 'event: message\ndata: {"a":1}\n\ndata: {"b":2}\n\n', ['{"a":1}', '{"b":2}']],
    ['CRLF line ends', 'event: message\r\ndata: {"a":1}\r\n\r\ndata: {"b":2}\r\n\r\n', ['{"a":1}', '{"b":2}']],
    ['CR line ends', 'data: one\r\rdata: two\r\r', ['one', 'two']],
    ['data over several lines', 'data: {"a":\ndata: 1}\n\n', ['{"a":\n1}']],
    ['comments, ids and no blank after the colon', ': ping\nid: 4\ndata:{"x":"é"}\n\n', ['{"x":"é"}']],
    ['events without data', 'event: ping\n\n\n\ndata: x\n\n', ['x']],
    ['a last event with no blank line after it', 'data: a\n\ndata: b', ['a', 'b']],
    ['a last event ended by a lone CR', 'data: a\r', ['a']],
  ];

  it.each(cases)('reads %s, however the body is cut', async (_label, body, expected) => {
    for (const chunks of allSplits(body)) expect(await events(chunks)).toEqual(expected);
  });
});

describe('readReply', () => {
  const sse = (body: string) => new Response(body, { headers: { 'Content-Type': 'text/event-stream; charset=utf-8' } });

  it('picks the reply with the request id out of an event stream, past notifications and requests of the server', async () => {
    const body =
      'data: {"jsonrpc":"2.0","method":"notifications/progress","params":{}}\n\n' +
      'data: {"jsonrpc":"2.0","id":"srv-1","method":"roots/list"}\n\n' +
      'data: {"jsonrpc":"2.0","id":41,"result":{"stale":true}}\n\n' +
      'data: {"jsonrpc":"2.0","id":42,"result":{"ok":true}}\n\n';
    expect(await readReply(sse(body), 'tools/call', 42)).toEqual({ jsonrpc: '2.0', id: 42, result: { ok: true } });
  });

  it('takes an error the server could not tie to a request (null id)', async () => {
    const body = 'data: {"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}}\n\n';
    expect(await readReply(sse(body), 'tools/list', 3)).toMatchObject({ error: { message: 'Parse error' } });
  });

  it('reads a JSON body whatever its declared type', async () => {
    const json = new Response('{"jsonrpc":"2.0","id":1,"result":{}}', { headers: { 'Content-Type': 'application/json' } });
    expect(await readReply(json, 'initialize', 1)).toEqual({ jsonrpc: '2.0', id: 1, result: {} });
  });
});

describe('the byte limit', () => {
  const limit = { bytes: 10, error: () => new Error('too large') };

  it.each([
    ['exactly the limit', ['12345', '67890'], '1234567890'],
    ['one byte past it', ['12345', '678901'], null],
  ])('readText with %s', async (_label, chunks, text) => {
    const reading = readText(new Response(streamOf(chunks)), limit);
    if (text === null) await expect(reading).rejects.toThrow('too large');
    else expect(await reading).toBe(text);
  });

  it('refuses a declared length past the limit before reading', async () => {
    let pulled = false;
    const body = new ReadableStream<Uint8Array>({
      pull() {
        pulled = true;
      },
    });
    await expect(readText(new Response(body, { headers: { 'Content-Length': '11' } }), limit)).rejects.toThrow('too large');
    expect(pulled).toBe(false);
  });

  it('counts every byte of an event stream, events and all', async () => {
    await expect(events(['data: a\n\n', 'data: bc\n\n'])).resolves.toEqual(['a', 'bc']);
    const out: string[] = [];
    const reading = (async () => {
      for await (const data of eventStreamData(streamOf(['data: a\n\n', 'data: bc\n\n']), limit)) out.push(data);
    })();
    await expect(reading).rejects.toThrow('too large');
    expect(out).toEqual(['a']);
  });
});
