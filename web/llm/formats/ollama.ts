// Ollama's chat: one JSON object per line.
import { upstreamError } from '../errors';
import { isRecord, parseFrame } from '../framing';
import { FINISH, textPart, type FramePart, type WireCodec } from '../stream';
import { hasImages, parseDataUrl } from '../messages';

export const ollamaFormat: WireCodec = {
  framing: 'ndjson',
  path: () => '/api/chat',
  headers: {},
  // Ollama takes no output limit here; the model's own applies.
  body: (model, messages) => ({
    model,
    messages: messages.map((m) => ({
      role: m.role,
      content: m.content,
      ...(hasImages(m.images) ? { images: m.images.map((url) => parseDataUrl(url)?.data ?? url) } : {}),
    })),
    stream: true,
  }),
  decode(payload, info) {
    const frame = parseFrame(payload, 'Skipped an unparseable Ollama frame', info.id);
    if (!isRecord(frame)) return [];
    if (frame.error !== undefined && frame.error !== null) {
      const text = typeof frame.error === 'string' ? frame.error.trim() : '';
      return [{ type: 'error', error: upstreamError(info.id, text || 'Ollama reported an error mid-stream.') }];
    }
    const out: FramePart[] = textPart(isRecord(frame.message) ? frame.message.content : undefined);
    if (frame.done === true) out.push(frame.done_reason === 'length' ? { type: 'finish', reason: 'length' } : FINISH);
    return out;
  },
};
