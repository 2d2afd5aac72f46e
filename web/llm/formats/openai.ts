// Chat completions over an event stream (OpenAI and the providers that copy it).
import { contentFilteredError, upstreamError, OPENAI_FILTERED_MESSAGE } from '../errors';
import { isRecord, parseFrame } from '../framing';
import { MAX_OUTPUT_TOKENS } from '../providers';
import { COMPLETE, CUT_AT_LENGTH, FINISH, textPart, type FramePart, type WireCodec } from '../stream';
import { hasImages } from '../messages';
import type { ChatMessage } from '../types';

function content(message: ChatMessage): unknown {
  if (!hasImages(message.images)) return message.content;
  return [
    { type: 'text', text: message.content },
    ...message.images.map((url) => ({ type: 'image_url', image_url: { url } })),
  ];
}

function errorText(error: unknown): string {
  const message = isRecord(error) ? error.message : error;
  const trimmed = typeof message === 'string' ? message.trim() : '';
  return trimmed || 'unknown provider error';
}

export const openaiFormat: WireCodec = {
  framing: 'sse',
  path: () => '/chat/completions',
  headers: {},
  body: (model, messages) => ({
    model,
    messages: messages.map((m) => ({ role: m.role, content: content(m) })),
    stream: true,
    max_tokens: MAX_OUTPUT_TOKENS,
  }),
  decode(payload, info) {
    if (payload === '[DONE]') return [FINISH];
    const frame = parseFrame(payload, 'Skipped an unparseable stream frame', info.id);
    if (!isRecord(frame)) return [];
    if (frame.error !== undefined && frame.error !== null) {
      const message = `${info.label} reported an error mid-stream: ${errorText(frame.error)}`;
      return [{ type: 'error', error: upstreamError(info.id, message) }];
    }
    const choice = Array.isArray(frame.choices) && isRecord(frame.choices[0]) ? frame.choices[0] : undefined;
    if (!choice) return [];
    const parts: FramePart[] = textPart(isRecord(choice.delta) ? choice.delta.content : undefined);
    if (choice.finish_reason === 'content_filter') {
      parts.push({ type: 'error', error: contentFilteredError(info.id, OPENAI_FILTERED_MESSAGE) });
    } else if (choice.finish_reason === 'length') {
      parts.push(CUT_AT_LENGTH);
    } else if (typeof choice.finish_reason === 'string' && choice.finish_reason !== '') {
      parts.push(COMPLETE);
    }
    return parts;
  },
};
