// Anthropic messages over an event stream.
import { upstreamError } from '../errors';
import { isRecord, parseFrame } from '../framing';
import { MAX_OUTPUT_TOKENS } from '../providers';
import { CUT_AT_LENGTH, FINISH, textPart, type WireCodec } from '../stream';
import { hasImages, parseDataUrl, systemText } from '../messages';
import type { ChatMessage } from '../types';

function content(message: ChatMessage): unknown {
  if (!hasImages(message.images)) return message.content;
  const blocks: unknown[] = message.content ? [{ type: 'text', text: message.content }] : [];
  for (const url of message.images) {
    const image = parseDataUrl(url);
    if (image) blocks.push({ type: 'image', source: { type: 'base64', media_type: image.mediaType, data: image.data } });
  }
  return blocks;
}

export const anthropicFormat: WireCodec = {
  framing: 'sse',
  path: () => '/v1/messages',
  headers: {
    'anthropic-version': '2023-06-01',
    // The page calls the provider directly with the user's own key.
    'anthropic-dangerous-direct-browser-access': 'true',
  },
  body(model, messages) {
    const system = systemText(messages);
    return {
      model,
      max_tokens: MAX_OUTPUT_TOKENS,
      stream: true,
      ...(system ? { system } : {}),
      messages: messages.filter((m) => m.role !== 'system').map((m) => ({ role: m.role, content: content(m) })),
    };
  },
  decode(payload, info) {
    const frame = parseFrame(payload, 'Skipped an unparseable Anthropic frame', info.id);
    if (!isRecord(frame)) return [];
    switch (frame.type) {
      case 'error': {
        const message = isRecord(frame.error) ? frame.error.message : undefined;
        const text = typeof message === 'string' && message.trim() ? message.trim() : 'Anthropic reported an error mid-stream.';
        return [{ type: 'error', error: upstreamError(info.id, text) }];
      }
      case 'content_block_delta':
        return textPart(isRecord(frame.delta) ? frame.delta.text : undefined);
      case 'message_delta':
        // The stop reason comes before the end frame.
        return isRecord(frame.delta) && frame.delta.stop_reason === 'max_tokens' ? [CUT_AT_LENGTH] : [];
      case 'message_stop':
        return [FINISH];
      default:
        return [];
    }
  },
};
