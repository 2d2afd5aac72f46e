import { describe, expect, it } from 'vitest';
import { isWhiteSpace, trimWhiteSpace } from './whiteSpace';

// The host's set, listed out: U+0009–000D, 0020, 0085, 00A0, 1680, 2000–200A, 2028, 2029, 202F, 205F, 3000.
const HOST_SET = [
  0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007,
  0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000,
];

describe('isWhiteSpace', () => {
  it('holds exactly the host set among the first 0x3100 code points and U+FEFF', () => {
    const found: number[] = [];
    for (let cp = 0; cp <= 0x3100; cp++) if (isWhiteSpace(cp)) found.push(cp);
    expect(found).toEqual(HOST_SET);
    expect(isWhiteSpace(0xfeff)).toBe(false);
    expect(isWhiteSpace(0x200b)).toBe(false);
  });
});

describe('trimWhiteSpace', () => {
  it.each([
    ['plain blanks', '  git status \t', 'git status'],
    ['next line and no-break space', '\u0085\u00a0git status\u3000\u2029', 'git status'],
    ['inner white space kept', ' npm  run\u0085dev ', 'npm  run\u0085dev'],
    ['byte-order mark is not white space', '\ufeffgit status\ufeff', '\ufeffgit status\ufeff'],
    ['zero-width space is not white space', '\u200bgit\u200b', '\u200bgit\u200b'],
    ['all white space', ' \u2028\u00a0\t', ''],
    ['empty', '', ''],
    ['astral characters untouched', ' 😀 ', '😀'],
  ])('%s', (_name, input, expected) => {
    expect(trimWhiteSpace(input)).toBe(expected);
  });
});
