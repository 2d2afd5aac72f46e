// How a target was found, as step output says it to the user and the model:
// the tier in words and the host's 32-bit confidence (0.8999999761581421) in
// whole percent.

const SOURCE_NAMES: Readonly<Record<string, string>> = {
  uia: 'the accessibility tree',
  ocr: 'text recognition',
  'vlm-cloud': 'cloud vision',
};

/** "text recognition, 90% confident"; the tier alone when the confidence is not a number. */
export function groundingNote(source: string, confidence: unknown): string {
  const via = SOURCE_NAMES[source] ?? source;
  if (typeof confidence !== 'number' || !Number.isFinite(confidence)) return via;
  return `${via}, ${Math.round(Math.min(1, Math.max(0, confidence)) * 100)}% confident`;
}
