// The argument readers and result builders every executor shares.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bytesToBase64, devtoolsBaseUrl, okResult, optionalDisplayId, requireIntArg, requireStringArg } from './toolArgs';
import { conversationBrowserPorts, locateObservations, rememberLocateObservation } from './toolState';

afterEach(() => {
  vi.useRealTimers();
  conversationBrowserPorts.clear();
  locateObservations.clear();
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
  it.each([0, 1, 2, 3, 32_767, 32_768, 32_769, 100_000])('matches the standard encoding for %i bytes', (length) => {
    const bytes = Uint8Array.from({ length }, (_, i) => (i * 31 + 7) % 256);
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });
});

describe('devtoolsBaseUrl', () => {
  it.each<[Record<string, unknown>, number | undefined, string]>([
    [{}, undefined, 'http://127.0.0.1:9222'],
    [{}, 9223, 'http://127.0.0.1:9223'],
    [{ port: 9300 }, 9223, 'http://127.0.0.1:9300'],
    [{ port: '9301' }, undefined, 'http://127.0.0.1:9301'],
    [{ port: 9301.8 }, undefined, 'http://127.0.0.1:9301'],
    [{ port: 65_535 }, undefined, 'http://127.0.0.1:65535'],
    [{ port: 65_536 }, 9223, 'http://127.0.0.1:9223'],
    [{ port: 0 }, undefined, 'http://127.0.0.1:9222'],
    [{ port: 0.5 }, undefined, 'http://127.0.0.1:9222'],
    [{ port: -1 }, 9223, 'http://127.0.0.1:9223'],
    [{ port: 'chrome' }, undefined, 'http://127.0.0.1:9222'],
    [{ port: '' }, 9223, 'http://127.0.0.1:9223'],
  ])('args %j with stored port %s → %s', (args, stored, expected) => {
    if (stored !== undefined) conversationBrowserPorts.set('conv', stored);
    expect(devtoolsBaseUrl(args, { conversationId: 'conv' })).toBe(expected);
  });

  it("never uses another conversation's port", () => {
    conversationBrowserPorts.set('conv', 9223);
    expect(devtoolsBaseUrl({}, { conversationId: 'other' })).toBe('http://127.0.0.1:9222');
  });
});

describe('locate observations', () => {
  it('keeps the newest five boxes per conversation', () => {
    for (let i = 1; i <= 6; i++) rememberLocateObservation('a', { x1: i, y1: i, x2: i, y2: i });
    rememberLocateObservation('b', { x1: 9, y1: 9, x2: 9, y2: 9 });
    expect(locateObservations.get('a')?.map((b) => b.x1)).toEqual([2, 3, 4, 5, 6]);
    expect(locateObservations.get('b')).toHaveLength(1);
  });
});
