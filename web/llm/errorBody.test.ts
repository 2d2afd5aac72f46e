import { describe, expect, it } from 'vitest';
import { retryAfterHeaderMs } from './errorBody';

describe('retryAfterHeaderMs', () => {
  const now = Date.parse('Wed, 21 Oct 2026 07:28:00 GMT');
  it.each<[string | null, number | undefined]>([
    ['20', 20_000],
    [' 1.5 ', 1_500],
    ['Wed, 21 Oct 2026 07:28:45 GMT', 45_000],
    ['Wed, 21 Oct 2026 07:27:00 GMT', 0],
    ['soon', undefined],
    ['', undefined],
    [null, undefined],
  ])('%j', (header, ms) => {
    expect(retryAfterHeaderMs(header, now)).toBe(ms);
  });
});
