// Reading a server's answer to one JSON-RPC request. Streamable-HTTP servers
// answer either with a JSON body or with an event stream whose "data:" lines
// carry the reply, possibly after notifications of their own; anything else
// is no reply. A reply is read up to MAX_REPLY_BYTES: a server cannot make the
// page hold more than that, however long it streams.
import { notRpcReplyError, replyTooLargeError, wrongIdError } from './errors';

export const MAX_REPLY_BYTES = 8 * 1024 * 1024;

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

/**
 * Cuts text that arrives in pieces into lines ended by CRLF, LF or CR. Only the
 * new piece is scanned and an unfinished line is kept as its pieces, so a long
 * line costs its length once, not once per read.
 */
export function lineSplitter(): { feed(text: string): string[]; end(): string[] } {
  const ends = /\r\n|\r|\n/g;
  let partial: string[] = [];
  // A CR ended the last piece: an LF starting the next one belongs to it.
  let skipLineFeed = false;
  return {
    feed(text) {
      if (text === '') return [];
      let start = skipLineFeed && text.startsWith('\n') ? 1 : 0;
      skipLineFeed = false;
      const lines: string[] = [];
      ends.lastIndex = start;
      for (let match = ends.exec(text); match; match = ends.exec(text)) {
        partial.push(text.slice(start, match.index));
        lines.push(partial.join(''));
        partial = [];
        start = match.index + match[0].length;
        if (match[0] === '\r' && start === text.length) skipLineFeed = true;
      }
      if (start < text.length) partial.push(text.slice(start));
      return lines;
    },
    end() {
      const rest = partial.length > 0 ? [partial.join('')] : [];
      partial = [];
      return rest;
    },
  };
}

/** The most a body may carry, and the error to throw once it carries more. */
export interface ByteLimit {
  bytes: number;
  error: () => Error;
}

const NO_LIMIT: ByteLimit = { bytes: Infinity, error: () => new Error('unreachable') };

// One read of the body, counted against the limit; past it the error is thrown
// and the caller's cleanup cancels the body.
async function readCounted(
  reader: ReadableStreamDefaultReader<Uint8Array>,
  limit: ByteLimit,
  counted: { bytes: number },
): Promise<ReadableStreamReadResult<Uint8Array>> {
  const result = await reader.read();
  if (!result.done) {
    counted.bytes += result.value.byteLength;
    if (counted.bytes > limit.bytes) throw limit.error();
  }
  return result;
}

/**
 * Yields the data of each event of an event stream: its "data:" lines joined by
 * line feeds, dispatched at a blank line (or at the end of the stream). A line
 * or a character split across reads is held until it is whole. Ending the
 * iteration early, or a body past the limit, cancels the body so the
 * connection closes.
 */
export async function* eventStreamData(
  body: ReadableStream<Uint8Array>,
  limit: ByteLimit = NO_LIMIT,
): AsyncGenerator<string, void, undefined> {
  const reader = body.getReader();
  const decoder = new TextDecoder('utf-8');
  const counted = { bytes: 0 };
  const lines = lineSplitter();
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
      const { done, value } = await readCounted(reader, limit, counted);
      if (done) break;
      for (const line of lines.feed(decoder.decode(value, { stream: true }))) {
        const event = take(line);
        if (event !== undefined) yield event;
      }
    }
    finished = true;
    // The stream's end also ends its last line and its last event.
    for (const line of [...lines.feed(decoder.decode()), ...lines.end(), '']) {
      const event = take(line);
      if (event !== undefined) yield event;
    }
  } finally {
    if (!finished) reader.cancel().catch(() => {});
    reader.releaseLock();
  }
}

// Whether a message answers request `id`: it carries that id, or it is an
// error with a null id (the server could not read the request at all).
function answersId(message: RpcMessage, id: number): boolean {
  return message.id === id || (message.id === null && 'error' in message);
}

// The reply to request `id` in an event stream, where the server may also
// send notifications, requests of its own and replies to other requests.
function isReplyTo(message: unknown, id: number): message is RpcMessage {
  if (!isRecord(message) || !('result' in message || 'error' in message)) return false;
  return answersId(message, id);
}

/** The whole body as text, read up to the limit; past it the body is cancelled and the error thrown. */
export async function readText(response: Response, limit: ByteLimit): Promise<string> {
  const declared = Number(response.headers.get('content-length') ?? '');
  if (Number.isFinite(declared) && declared > limit.bytes) {
    response.body?.cancel().catch(() => {});
    throw limit.error();
  }
  if (!response.body) return '';
  const reader = response.body.getReader();
  const counted = { bytes: 0 };
  const parts: Uint8Array[] = [];
  let finished = false;
  try {
    for (;;) {
      const { done, value } = await readCounted(reader, limit, counted);
      if (done) break;
      parts.push(value);
    }
    finished = true;
  } finally {
    if (!finished) reader.cancel().catch(() => {});
    reader.releaseLock();
  }
  const whole = new Uint8Array(counted.bytes);
  let offset = 0;
  for (const part of parts) {
    whole.set(part, offset);
    offset += part.byteLength;
  }
  return new TextDecoder('utf-8').decode(whole);
}

function isEventStream(response: Response): boolean {
  return /^\s*text\/event-stream/i.test(response.headers.get('content-type') ?? '');
}

/**
 * The JSON-RPC reply to request `id` of `method` in a 2xx answer. A JSON body
 * must be one object carrying that id; an event stream must carry the reply
 * before it ends, and whatever answers other ids is passed over. Either is
 * read up to MAX_REPLY_BYTES.
 */
export async function readReply(response: Response, method: string, id: number): Promise<RpcMessage> {
  const limit: ByteLimit = { bytes: MAX_REPLY_BYTES, error: () => replyTooLargeError(method) };
  if (isEventStream(response)) {
    if (response.body) {
      for await (const data of eventStreamData(response.body, limit)) {
        const message = parseJson(data);
        if (isReplyTo(message, id)) return message;
      }
    }
    throw notRpcReplyError(method);
  }
  const message = parseJson(await readText(response, limit));
  if (!isRecord(message)) throw notRpcReplyError(method);
  if (!answersId(message, id)) throw wrongIdError(method);
  return message;
}
