// Stored split widths and their limits.
import { describe, expect, it } from 'vitest';
import { clampSplitWidth, readSplitWidth, writeSplitWidth } from './layoutStorage';

function memoryStorage(entries: Record<string, string> = {}): Storage {
  const map = new Map(Object.entries(entries));
  return {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    key: (i) => [...map.keys()][i] ?? null,
    getItem: (k) => map.get(k) ?? null,
    setItem: (k, v) => void map.set(k, String(v)),
    removeItem: (k) => void map.delete(k),
  };
}

const throwing = (): Storage => {
  throw new Error('storage refused');
};

describe('readSplitWidth', () => {
  it.each([
    ['0', 272],
    ['-5', 272],
    ['abc', 272],
    ['', 272],
    ['Infinity', 272],
    ['300', 300],
    ['12.5', 12.5],
    ['900', 900],
  ])('a stored %j gives %d', (stored, expected) => {
    const storage = memoryStorage({ 'orvane_layout:shell-sidebar': stored });
    expect(readSplitWidth('shell-sidebar', 272, () => storage)).toBe(expected);
  });

  it('gives the default with nothing stored or a storage that throws', () => {
    expect(readSplitWidth('home-files', 560, () => memoryStorage())).toBe(560);
    expect(readSplitWidth('home-files', 560, throwing)).toBe(560);
  });

  it('stores a whole number under the split key and ignores a failing write', () => {
    const storage = memoryStorage();
    writeSplitWidth('home-browser', 401.6, () => storage);
    expect(storage.getItem('orvane_layout:home-browser')).toBe('402');
    expect(() => writeSplitWidth('home-browser', 10, throwing)).not.toThrow();
  });
});

describe('clampSplitWidth', () => {
  const open = { minFirstPx: 360, maxFirstPx: Number.POSITIVE_INFINITY, minSecondPx: 200 };
  it.each([
    ['no maximum, room for the second pane', 900, 1000, open, 800],
    ['below the minimum', 100, 1000, open, 360],
    ['inside the limits', 500, 1000, open, 500],
    ['a minimum that does not fit wins', 100, 500, { ...open, minFirstPx: 420 }, 420],
    ['the maximum', 400, 1600, { minFirstPx: 220, maxFirstPx: 340, minSecondPx: 200 }, 340],
    ['an unmeasured container uses the maximum alone', 400, 0, { minFirstPx: 220, maxFirstPx: 340, minSecondPx: 200 }, 340],
    ['an unmeasured container without maximum keeps the width', 5000, 0, open, 5000],
  ])('%s', (_name, width, container, limits, expected) => {
    expect(clampSplitWidth(width, container, limits)).toBe(expected);
  });
});
