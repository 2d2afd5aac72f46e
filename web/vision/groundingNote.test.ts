// How a found target is told: the tier in words, the confidence in whole percent.
import { describe, expect, it } from 'vitest';
import { groundingNote } from './groundingNote';

describe('groundingNote', () => {
  it.each<[string, unknown, string]>([
    ['ocr', 0.8999999761581421, 'text recognition, 90% confident'],
    ['uia', 1, 'the accessibility tree, 100% confident'],
    ['vlm-cloud', 0.704, 'cloud vision, 70% confident'],
    ['ocr', 0.005, 'text recognition, 1% confident'],
    ['ocr', 1.7, 'text recognition, 100% confident'],
    ['new-tier', 0.5, 'new-tier, 50% confident'],
    ['ocr', Number.NaN, 'text recognition'],
    ['ocr', undefined, 'text recognition'],
  ])('%s at %s reads "%s"', (source, confidence, note) => {
    expect(groundingNote(source, confidence)).toBe(note);
  });
});
