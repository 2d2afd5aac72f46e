import { describe, expect, it } from 'vitest';
import { codePointCount, cutCodePoints, utf8Length, wellFormed } from './text';

const THUMBS = '\u{1F44D}'; // one code point, two UTF-16 units
const HIGH = '\ud83d';
const LOW = '\udc4d';

describe('cutCodePoints', () => {
  it.each([
    ['short text stays whole', 'hello', 80, 'hello'],
    ['plain text cut at the limit', 'abcdef', 4, 'abcd'],
    ['a pair at the limit is kept whole', `abc${THUMBS}def`, 4, `abc${THUMBS}`],
    ['a pair just past the limit is left out whole', `abc${THUMBS}def`, 3, 'abc'],
    ['pairs count one each', THUMBS.repeat(5), 3, THUMBS.repeat(3)],
    ['a lone surrogate counts as one', `a${HIGH}bcd`, 2, `a${HIGH}`],
    ['zero keeps nothing', 'abc', 0, ''],
  ])('%s', (_name, text, max, expected) => {
    expect(cutCodePoints(text, max)).toBe(expected);
  });

  it('never leaves half a pair, wherever the cut falls', () => {
    const text = `x${THUMBS}y${THUMBS}${THUMBS}z`.repeat(20);
    for (let max = 0; max <= codePointCount(text); max += 1) {
      const cut = cutCodePoints(text, max);
      expect(wellFormed(cut)).toBe(cut);
      expect(codePointCount(cut)).toBe(max);
      expect(text.startsWith(cut)).toBe(true);
    }
  });
});

describe('measuring', () => {
  it.each([
    ['ascii', 'abc'],
    ['two-byte', 'ñé'],
    ['three-byte', '日本語'],
    ['pairs', `${THUMBS}${THUMBS}`],
    ['lone high surrogate', `a${HIGH}`],
    ['lone low surrogate', `${LOW}b`],
    ['reversed pair', `${LOW}${HIGH}`],
  ])('utf8Length agrees with the UTF-8 encoder: %s', (_name, text) => {
    expect(utf8Length(text)).toBe(new TextEncoder().encode(text).length);
  });

  it('counts code points', () => {
    expect(codePointCount(`a${THUMBS}b`)).toBe(3);
    expect(codePointCount(`${HIGH}${HIGH}${LOW}`)).toBe(2);
  });
});

describe('wellFormed', () => {
  it.each([
    ['whole pairs stay', `a${THUMBS}b`, `a${THUMBS}b`],
    ['a lone high surrogate becomes U+FFFD', `a${HIGH}b`, 'a\ufffdb'],
    ['a lone low surrogate becomes U+FFFD', `${LOW}b`, '\ufffdb'],
    ['a high surrogate at the end becomes U+FFFD', `ab${HIGH}`, 'ab\ufffd'],
    ['a pair after a lone high surrogate stays', `${HIGH}${HIGH}${LOW}`, `\ufffd${HIGH}${LOW}`],
  ])('%s', (_name, text, expected) => {
    expect(wellFormed(text)).toBe(expected);
  });
});
