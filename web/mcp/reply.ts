// Reading a server's answer to one JSON-RPC request. Streamable-HTTP servers
// answer either with a JSON body or with an event stream whose "data:" lines
// carry the reply, possibly after notifications of their own; anything else
// is no reply.
import { notRpcReplyError } from './errors';

export type RpcMessage = Record<string, unknown>;

function isRecord(value: unknown): value is RpcMessage {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

const LINE_END = /\r\n|\r|\n/;

/**
 * Yields the data of each event of an event stream: its "data:" lines joined by
 * line feeds, dispatched at a blank line (or at the end of the stream). A line
 * or a character split across reads is held until it is whole. Ending the
 * iteration early cancels the body so the connection closes.
 */
export async function* eventStreamData(body: ReadableStream<Uint8Array>): AsyncGenerator<string, void, undefined> {
  const reader = body.getReader();
  const decoder = new TextDecoder('utf-8');
  let pending = '';
  let data: string[] = [];
  let finished = false;

  // Takes one line; answers the event's data when the line ends an event.
  const take = (line: string): string | undefined => {
    if (line === '') {
      const event = data.length > 0 ? data.join('\n') : undefined;
      data = [];
      return event;
    }
    if (line.startsWith(':')) return undefined;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'data') data.push(value);
    return undefined;
  };

  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      pending += decoder.decode(value, { stream: true });
      for (;;) {
        const match = LINE_END.exec(pending);
        // A lone "\r" at the end may be the first half of "\r\n": wait for more.
        if (!match || (match[0] === '\r' && match.index === pending.length - 1)) break;
        const event = take(pending.slice(0, match.index));
        pending = pending.slice(match.index + match[0].length);
        if (event !== undefined) yield event;
      }
    }
    finished = true;
    pending += decoder.decode();
    for (const line of pending.split(LINE_END)) {
      const event = take(line);
      if (event !== undefined) yield event;
    }
    const last = take('');
    if (last !== undefined) yield last;
  } finally {
    if (!finished) reader.cancel().catch(() => {});
    reader.releaseLock();
  }
}

// The reply to request `id`: a result or an error with that id, or an error
// with a null id (the server could not read the request at all).
function isReplyTo(message: unknown, id: number): message is RpcMessage {
  if (!isRecord(message) || !('result' in message || 'error' in message)) return false;
  return message.id === id || (message.id === null && 'error' in message);
}

function isEventStream(response: Response): boolean {
  return /^\s*text\/event-stream/i.test(response.headers.get('content-type') ?? '');
}

/**
 * The JSON-RPC reply to request `id` of `method` in a 2xx answer. A JSON body
 * must be one object; an event stream must carry the reply before it ends.
 */
export async function readReply(response: Response, method: string, id: number): Promise<RpcMessage> {
  if (isEventStream(response)) {
    if (response.body) {
      for await (const data of eventStreamData(response.body)) {
        const message = parseJson(data);
        if (isReplyTo(message, id)) return message;
      }
    }
    throw notRpcReplyError(method);
  }
  const message = parseJson(await response.text());
  if (!isRecord(message)) throw notRpcReplyError(method);
  return message;
}
