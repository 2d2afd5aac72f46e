// The OCR provider: the host's text recognition reads exact text, which the
// router also fuses into descriptions.
import { errorMessage, VisionError } from './errors';
import { hostInvoke } from './hostInvoke';
import type { Invoke, VisionElement, VisionProvider } from './types';

/** A word the host recognised, its box in image pixels. */
export interface OcrWord {
  text: string;
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Words grouped into lines by their tops, each line read left to right. */
export function assembleLines(words: readonly OcrWord[]): string[] {
  if (words.length === 0) return [];
  const sorted = [...words].sort((a, b) => a.top - b.top || a.left - b.left);
  const lines: OcrWord[][] = [];
  for (const word of sorted) {
    const line = lines.find((members) =>
      members.some((other) => Math.abs(other.top - word.top) < 0.6 * Math.max(1, word.bottom - word.top)),
    );
    if (line) line.push(word);
    else lines.push([word]);
  }
  return lines.map((line) => [...line].sort((a, b) => a.left - b.left).map((w) => w.text).join(' '));
}

export function wordsToElements(words: readonly OcrWord[]): VisionElement[] {
  return words.map((w) => ({
    type: 'text',
    description: w.text,
    text: w.text,
    confidence: 0.9,
    box: { x1: w.left, y1: w.top, x2: w.right, y2: w.bottom },
  }));
}

export function createOcrProvider(call: Invoke = hostInvoke): VisionProvider {
  return {
    id: 'ocr',
    supports: (operation) => operation === 'extract_text',
    async healthy() {
      try {
        const status = (await call('vision_status')) as { tiers?: Array<{ id?: string; available?: boolean; detail?: string }> } | null;
        const tier = status?.tiers?.find((t) => t.id === 'ocr');
        if (tier?.available) return { ok: true, detail: tier.detail || 'OCR engine ready.' };
        return { ok: false, detail: tier?.detail || 'OCR is unavailable on this machine.' };
      } catch {
        return { ok: false, detail: 'Local vision service is unreachable.' };
      }
    },
    async execute(operation, { image }) {
      const started = Date.now();
      if (operation !== 'extract_text') {
        throw new VisionError('unavailable', 'The OCR provider extracts exact text; meaning is VLM work.');
      }
      let words: OcrWord[];
      try {
        const answer = await call('vision_read_text', { imageBase64: image });
        words = Array.isArray(answer) ? (answer as OcrWord[]) : [];
      } catch (error) {
        throw new VisionError('unavailable', errorMessage(error) ?? 'Text recognition failed.');
      }
      return {
        text: assembleLines(words).join('\n'),
        elements: wordsToElements(words),
        model: 'inbox-ocr',
        durationMs: Date.now() - started,
      };
    },
  };
}
