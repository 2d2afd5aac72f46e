// Gemini generate-content over an event stream.
import { contentFilteredError, GEMINI_FILTERED_MESSAGE } from '../errors';
import { isRecord, parseFrame } from '../framing';
import { MAX_OUTPUT_TOKENS } from '../providers';
import { COMPLETE, CUT_AT_LENGTH, textPart, type FramePart, type WireCodec } from '../stream';
import { hasImages, parseDataUrl, systemText } from '../messages';
import type { ChatMessage } from '../types';

const BLOCKED = /SAFETY|BLOCKLIST|PROHIBITED_CONTENT|SPII/;

function parts(message: ChatMessage): unknown[] {
  const out: unknown[] = [{ text: message.content }];
  if (hasImages(message.images)) {
    for (const url of message.images) {
      const image = parseDataUrl(url);
      if (image) out.push({ inline_data: { mime_type: image.mediaType, data: image.data } });
    }
  }
  return out;
}

function blocked(reason: unknown): boolean {
  return typeof reason === 'string' && BLOCKED.test(reason);
}

export const googleFormat: WireCodec = {
  framing: 'sse',
  // The query string is already open, so the key follows after "&".
  path: (model) => `/models/${encodeURIComponent(model)}:streamGenerateContent?alt=sse`,
  headers: {},
  body(model, messages) {
    const system = systemText(messages);
    return {
      contents: messages
        .filter((m) => m.role !== 'system')
        .map((m) => ({ role: m.role === 'assistant' ? 'model' : 'user', parts: parts(m) })),
      ...(system ? { systemInstruction: { parts: [{ text: system }] } } : {}),
      generationConfig: { maxOutputTokens: MAX_OUTPUT_TOKENS },
    };
  },
  decode(payload, info) {
    if (payload === '[DONE]') return [];
    const frame = parseFrame(payload, 'Skipped an unparseable Gemini frame', info.id);
    if (!isRecord(frame)) return [];
    const out: FramePart[] = [];
    const candidate = Array.isArray(frame.candidates) && isRecord(frame.candidates[0]) ? frame.candidates[0] : undefined;
    const content = candidate && isRecord(candidate.content) ? candidate.content : undefined;
    if (content && Array.isArray(content.parts)) {
      for (const part of content.parts) if (isRecord(part)) out.push(...textPart(part.text));
    }
    // A refused prompt comes back with no candidate at all, only the block reason.
    const promptBlock = isRecord(frame.promptFeedback) ? frame.promptFeedback.blockReason : undefined;
    const reason = candidate?.finishReason;
    if (blocked(reason) || blocked(promptBlock)) {
      out.push({ type: 'error', error: contentFilteredError(info.id, GEMINI_FILTERED_MESSAGE) });
    } else if (reason === 'MAX_TOKENS') {
      out.push(CUT_AT_LENGTH);
    } else if (typeof reason === 'string' && reason !== '' && reason !== 'FINISH_REASON_UNSPECIFIED') {
      // Gemini has no end frame: the last candidate carries the reason it stopped.
      out.push(COMPLETE);
    }
    return out;
  },
};
