import { describe, expect, it } from 'vitest';
import { failureText } from './failure';

describe('failureText', () => {
  const FALLBACK = 'Something went wrong.';

  it.each<[string, unknown, string, string]>([
    // name, failure, text without a fallback, text with one
    ['a host sentence', 'Refused: this path holds credentials (.ssh)', 'Refused: this path holds credentials (.ssh)', 'Refused: this path holds credentials (.ssh)'],
    ['an error', new Error('The model did not return a JSON object.'), 'The model did not return a JSON object.', 'The model did not return a JSON object.'],
    ['an object with a message', { message: 'Quota exceeded.' }, 'Quota exceeded.', 'Quota exceeded.'],
    ['a sentence in Unicode white space', '\u2003 Disk full.\u0085', '\u2003 Disk full.\u0085', 'Disk full.'],
    ['an error without a message', new Error(''), '', FALLBACK],
    ['a blank sentence', ' \u00a0 ', ' \u00a0 ', FALLBACK],
    ['a message that is not text', { message: 7 }, '[object Object]', FALLBACK],
    ['nothing', undefined, 'undefined', FALLBACK],
    ['a number', 42, '42', FALLBACK],
  ])('%s', (_name, reason, bare, withFallback) => {
    expect(failureText(reason)).toBe(bare);
    expect(failureText(reason, FALLBACK)).toBe(withFallback);
  });
});
