// The local provider: the host's grounding chain locates, and the host's
// retired on-device model is asked (and always refuses) to describe and answer.
import { errorMessage, VisionError } from './errors';
import { groundingNote } from './groundingNote';
import { hostInvoke } from './hostInvoke';
import type { Invoke, VisionProvider } from './types';

const DESCRIBE_PROMPT = 'Describe what is shown in this image precisely and briefly.';

interface HostGrounding {
  success?: boolean;
  verified?: boolean;
  bbox?: { x1: number; y1: number; x2: number; y2: number } | null;
  confidence?: number;
  source?: string;
  detail?: string;
}

export function createLocalProvider(call: Invoke = hostInvoke): VisionProvider {
  return {
    id: 'local',
    supports: (operation) => operation !== 'extract_text',
    async healthy() {
      try {
        const status = (await call('vision_status')) as { models_spec_id?: unknown } | null;
        const spec = status?.models_spec_id;
        if (typeof spec !== 'string' || spec === 'none') return { ok: false, detail: 'No vision model fits this machine.' };
        return { ok: true, detail: `On-device model slot ready (${spec}).` };
      } catch {
        return { ok: false, detail: 'Local vision service is unreachable.' };
      }
    },
    async execute(operation, { image, prompt }) {
      const started = Date.now();
      const asked = (prompt ?? '').trim();
      if (operation === 'extract_text') {
        throw new VisionError('unavailable', 'The local provider answers and locates; exact text is the OCR provider.');
      }
      if (operation === 'locate') {
        if (!asked) throw new VisionError('invalid_image', 'Locating an element needs a description of the target.');
        let answer: HostGrounding;
        try {
          answer = ((await call('ground_target', { target: { description: asked }, displayId: null })) ?? {}) as HostGrounding;
        } catch (error) {
          throw new VisionError('unavailable', errorMessage(error) ?? 'Element grounding is unavailable.');
        }
        if (!answer.success || !answer.verified || !answer.bbox) {
          throw new VisionError('unavailable', answer.detail || 'The target was not found on screen.');
        }
        const confidence = answer.confidence ?? 0;
        return {
          text: `Found "${asked}" via ${groundingNote(answer.source ?? '', confidence)}.`,
          elements: [{ type: 'other', description: asked, confidence, box: answer.bbox }],
          model: `local-chain:${answer.source}`,
          durationMs: Date.now() - started,
        };
      }
      if (operation === 'answer' && !asked) {
        throw new VisionError('invalid_image', 'Answering a visual question needs the question.');
      }
      try {
        await call('vision_ask_vlm', { prompt: asked || DESCRIBE_PROMPT, imageBase64: image });
      } catch (error) {
        throw new VisionError('unavailable', errorMessage(error) ?? 'The on-device vision model is unavailable.');
      }
      // The host never answers a question; an answer would be a host from another build.
      throw new VisionError('unavailable', 'The on-device vision model is unavailable.');
    },
  };
}
