// The argument readers and result builders every executor shares.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bytesToBase64, okResult, optionalDisplayId, requireIntArg, requireStringArg } from './toolArgs';

afterEach(() => {
  vi.useRealTimers();
});

const NOT_A_NUMBER = 'Tool argument "x" must be a number.';
const BAD_DISPLAY = 'Tool argument "displayId" must be a non-negative monitor id.';

describe('requireStringArg', () => {
  it.each<[unknown, boolean, string | Error]>([
    ['hello', true, 'hello'],
    ['  padded ', true, '  padded '],
    ['', true, new Error('Tool argument "k" must be a non-empty string.')],
    [undefined, true, new Error('Tool argument "k" must be a non-empty string.')],
    [42, true, new Error('Tool argument "k" must be a non-empty string.')],
    ['', false, ''],
    [undefined, false, ''],
    [{ a: 1 }, false, ''],
  ])('%j (required %s) → %s', (value, required, expected) => {
    const read = () => requireStringArg({ k: value }, 'k', required);
    if (expected instanceof Error) expect(read).toThrow(expected.message);
    else expect(read()).toBe(expected);
  });
});

describe('requireIntArg', () => {
  it.each<[unknown, number | null]>([
    [12, 12],
    [2.7, 2],
    [-2.7, -2],
    ['3', 3],
    [' 40 ', 40],
    ['1e3', 1000],
    ['', null],
    ['   ', null],
    ['ten', null],
    [undefined, null],
    [null, null],
    [true, null],
    [Number.NaN, null],
    [Number.POSITIVE_INFINITY, null],
  ])('%j → %s', (value, expected) => {
    const read = () => requireIntArg({ x: value }, 'x');
    if (expected === null) expect(read).toThrow(NOT_A_NUMBER);
    else expect(read()).toBe(expected);
  });
});

describe('optionalDisplayId', () => {
  it.each<[Record<string, unknown>, number | undefined | null]>([
    [{}, undefined],
    [{ displayId: null }, undefined],
    [{ displayId: '' }, undefined],
    [{ displayId: 2 }, 2],
    [{ displayId: '1' }, 1],
    [{ displayId: 1.9 }, 1],
    [{ display_id: 3 }, 3],
    [{ displayId: 0, display_id: 5 }, 0],
    [{ displayId: null, display_id: 4 }, 4],
    [{ displayId: -1 }, null],
    [{ displayId: -0.5 }, null],
    [{ displayId: 'main' }, null],
    [{ displayId: Number.POSITIVE_INFINITY }, null],
  ])('%j → %s', (args, expected) => {
    if (expected === null) expect(() => optionalDisplayId(args)).toThrow(BAD_DISPLAY);
    else expect(optionalDisplayId(args)).toBe(expected);
  });
});

describe('okResult', () => {
  it('times the result from its start and carries the screenshot when given', () => {
    vi.useFakeTimers();
    vi.setSystemTime(10_250);
    expect(okResult('done', 10_000)).toEqual({ ok: true, output: 'done', durationMs: 250 });
    expect(okResult('seen', 10_200, 'data:image/png;base64,AA==')).toEqual({
      ok: true,
      output: 'seen',
      screenshot: 'data:image/png;base64,AA==',
      durationMs: 50,
    });
  });
});

describe('bytesToBase64', () => {
  it.each([0, 1, 2, 3, 4, 5, 32_767, 32_768, 32_769, 100_000])('matches the standard encoding for %i bytes', (length) => {
    const bytes = Uint8Array.from({ length }, (_, i) => (i * 31 + 7) % 256);
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });
});
