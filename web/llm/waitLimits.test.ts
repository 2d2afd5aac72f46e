import { afterEach, describe, expect, it } from 'vitest';
import { spokenDuration } from './errors';
import { findProvider, type ProviderId } from './providers';
import {
  CLOUD_WAIT_LIMITS,
  LOCAL_WAIT_LIMITS,
  WAIT_LIMITS_STORAGE_KEY,
  noAnswerError,
  stalledError,
  waitLimitsFor,
} from './waitLimits';

const info = (id: ProviderId) => findProvider(id)!;

afterEach(() => localStorage.clear());

describe('waitLimitsFor', () => {
  it.each<[ProviderId, string, typeof CLOUD_WAIT_LIMITS]>([
    ['openai', 'https://api.openai.com/v1', CLOUD_WAIT_LIMITS],
    ['google', 'https://generativelanguage.googleapis.com/v1beta', CLOUD_WAIT_LIMITS],
    ['ollama', 'http://gpu-box.lan:11434', LOCAL_WAIT_LIMITS],
    ['openai', 'http://localhost:1234/v1', LOCAL_WAIT_LIMITS],
    ['openai', 'http://127.0.0.2:8000/v1', LOCAL_WAIT_LIMITS],
    ['openai', 'http://[::1]:8000/v1', LOCAL_WAIT_LIMITS],
    ['openai', 'not an address', CLOUD_WAIT_LIMITS],
  ])('%s at %s', (id, address, limits) => {
    expect(waitLimitsFor(info(id), address)).toEqual(limits);
  });

  it('a server on this computer gets far longer for its first bytes than a cloud provider', () => {
    expect(LOCAL_WAIT_LIMITS.firstByteMs).toBeGreaterThanOrEqual(5 * 60_000);
    expect(CLOUD_WAIT_LIMITS.firstByteMs).toBeLessThan(LOCAL_WAIT_LIMITS.firstByteMs);
  });

  it.each<[string, string, Partial<typeof CLOUD_WAIT_LIMITS>]>([
    ['both limits', '{"firstByteMs":2000,"stallMs":1500}', { firstByteMs: 2000, stallMs: 1500 }],
    ['one limit', '{"stallMs":2500.4}', { stallMs: 2500 }],
    ['values out of range', '{"firstByteMs":5,"stallMs":99999999}', {}],
    ['values of the wrong kind', '{"firstByteMs":"2000","stallMs":null}', {}],
    ['a text that is not JSON', 'fast please', {}],
    ['JSON that is no object', '42', {}],
  ])('stored %s', (_name, stored, expected) => {
    localStorage.setItem(WAIT_LIMITS_STORAGE_KEY, stored);
    expect(waitLimitsFor(info('openai'), 'https://api.openai.com/v1')).toEqual({ ...CLOUD_WAIT_LIMITS, ...expected });
  });

  it("a caller's limits win over stored ones", () => {
    localStorage.setItem(WAIT_LIMITS_STORAGE_KEY, '{"firstByteMs":2000,"stallMs":2000}');
    expect(waitLimitsFor(info('openai'), 'https://api.openai.com/v1', { stallMs: 700 })).toEqual({ firstByteMs: 2000, stallMs: 700 });
  });
});

describe('what the user is told', () => {
  it.each([
    [400, '1 second'],
    [1_000, '1 second'],
    [20_000, '20 seconds'],
    [60_000, '1 minute'],
    [120_000, '2 minutes'],
    [600_000, '10 minutes'],
  ])('%i ms reads "%s"', (ms, text) => {
    expect(spokenDuration(ms)).toBe(text);
  });

  it.each<[ProviderId, string, string, string]>([
    [
      'openai',
      'https://api.openai.com/v1',
      'OpenAI has not started answering after 2 minutes. It may be overloaded: try again in a moment, or pick another model in Settings.',
      'OpenAI stopped sending its reply for 1 minute, so the reply was ended there. Try again in a moment.',
    ],
    [
      'ollama',
      'http://localhost:11434',
      'Ollama has not started answering after 10 minutes. Check that it is running (`ollama serve`) and try again; a large model can take a while to load.',
      'Ollama stopped sending its reply for 3 minutes, so the reply was ended there. Check that the model server on this computer is still running, then try again.',
    ],
  ])('%s at %s', (id, address, noAnswer, stalled) => {
    const limits = waitLimitsFor(info(id), address);
    expect(noAnswerError(info(id), address, limits.firstByteMs)).toMatchObject({ message: noAnswer, code: 'provider_unreachable', retryable: true });
    expect(stalledError(info(id), address, limits.stallMs)).toMatchObject({ message: stalled, code: 'provider_unreachable', retryable: true });
  });
});
