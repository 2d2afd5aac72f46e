// How each fake provider writes an answer on the wire: the frames a real
// service sends for a streamed reply, its in-stream error and its end marker.

export type FakeFormat = 'openai' | 'anthropic' | 'google' | 'ollama';

export interface StreamScript {
  model: string;
  /** The answer's text deltas, in order. */
  pieces: string[];
  /** Stop for the provider's content policy after the text (openai, google). */
  filtered?: boolean;
  /** An error frame after the text, carrying this message (not google). */
  errorMessage?: string;
  /**
   * Leave out what marks the answer whole ("[DONE]" and the finish reason,
   * message_stop, done true, Gemini's finish reason): a cut answer.
   */
  omitEnd?: boolean;
  /** End as the output limit ends an answer: its length stop reason in place of the normal one. */
  cutAtLength?: boolean;
}

const CREATED = 1733000000;

function sse(data: unknown, event?: string): string {
  const body = typeof data === 'string' ? data : JSON.stringify(data);
  return `${event ? `event: ${event}\n` : ''}data: ${body}\n\n`;
}

function openaiFrames(s: StreamScript): string[] {
  const chunk = (delta: Record<string, unknown>, finish: string | null) =>
    sse({
      id: 'chatcmpl-fake',
      object: 'chat.completion.chunk',
      created: CREATED,
      model: s.model,
      choices: [{ index: 0, delta, logprobs: null, finish_reason: finish }],
    });
  const frames = [chunk({ role: 'assistant', content: '' }, null), ...s.pieces.map((p) => chunk({ content: p }, null))];
  if (s.errorMessage !== undefined) return [...frames, sse({ error: { message: s.errorMessage, type: 'server_error' } })];
  if (s.omitEnd) return frames;
  frames.push(chunk({}, s.filtered ? 'content_filter' : s.cutAtLength ? 'length' : 'stop'), sse('[DONE]'));
  return frames;
}

function anthropicFrames(s: StreamScript): string[] {
  const frames = [
    sse(
      {
        type: 'message_start',
        message: { id: 'msg_fake', type: 'message', role: 'assistant', model: s.model, content: [], stop_reason: null },
      },
      'message_start',
    ),
    sse({ type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } }, 'content_block_start'),
    sse({ type: 'ping' }, 'ping'),
    ...s.pieces.map((text) =>
      sse({ type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } }, 'content_block_delta'),
    ),
  ];
  if (s.errorMessage !== undefined) {
    return [...frames, sse({ type: 'error', error: { type: 'overloaded_error', message: s.errorMessage } }, 'error')];
  }
  frames.push(
    sse({ type: 'content_block_stop', index: 0 }, 'content_block_stop'),
    sse(
      { type: 'message_delta', delta: { stop_reason: s.cutAtLength ? 'max_tokens' : 'end_turn' }, usage: { output_tokens: 1 } },
      'message_delta',
    ),
  );
  if (!s.omitEnd) frames.push(sse({ type: 'message_stop' }, 'message_stop'));
  return frames;
}

function googleFrames(s: StreamScript): string[] {
  if (s.errorMessage !== undefined) throw new Error('Gemini streams carry no error frames');
  // Gemini separates its events with CRLF pairs and has no end marker.
  const frame = (text: string, finishReason?: string) =>
    `data: ${JSON.stringify({
      candidates: [{ content: { parts: [{ text }], role: 'model' }, ...(finishReason ? { finishReason } : {}), index: 0 }],
      modelVersion: s.model,
    })}\r\n\r\n`;
  const pieces = s.pieces.length > 0 ? s.pieces : [''];
  const last = s.filtered ? 'SAFETY' : s.omitEnd ? undefined : s.cutAtLength ? 'MAX_TOKENS' : 'STOP';
  return pieces.map((p, i) => frame(p, i === pieces.length - 1 ? last : undefined));
}

function ollamaFrames(s: StreamScript): string[] {
  const line = (content: string, done: boolean) =>
    `${JSON.stringify({
      model: s.model,
      created_at: '2024-12-01T10:00:00.000Z',
      message: { role: 'assistant', content },
      ...(done ? { done_reason: s.cutAtLength ? 'length' : 'stop' } : {}),
      done,
    })}\n`;
  const frames = s.pieces.map((p) => line(p, false));
  if (s.errorMessage !== undefined) return [...frames, `${JSON.stringify({ error: s.errorMessage })}\n`];
  if (!s.omitEnd) frames.push(line('', true));
  return frames;
}

/** The frames of one streamed answer, each a complete event with its separator. */
export function streamFrames(format: FakeFormat, script: StreamScript): string[] {
  switch (format) {
    case 'openai':
      return openaiFrames(script);
    case 'anthropic':
      return anthropicFrames(script);
    case 'google':
      return googleFrames(script);
    case 'ollama':
      return ollamaFrames(script);
  }
}

/** The content type each format streams with. */
export function streamContentType(format: FakeFormat): string {
  return format === 'ollama' ? 'application/x-ndjson' : 'text/event-stream; charset=utf-8';
}

/** The error body a format answers a failed request with. */
export function errorBody(format: FakeFormat, status: number, message: string): object {
  switch (format) {
    case 'openai':
      return { error: { message, type: 'invalid_request_error', code: null } };
    case 'anthropic':
      return { type: 'error', error: { type: 'api_error', message } };
    case 'google':
      return { error: { code: status, message, status: 'FAILED_PRECONDITION' } };
    case 'ollama':
      return { error: message };
  }
}

/** Splits text into deltas of `size` characters, never inside a surrogate pair. */
export function textPieces(text: string, size = 4): string[] {
  const chars = Array.from(text);
  const out: string[] = [];
  for (let i = 0; i < chars.length; i += size) out.push(chars.slice(i, i + size).join(''));
  return out;
}
