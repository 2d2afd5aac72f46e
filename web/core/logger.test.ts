import { afterEach, describe, expect, it, vi } from 'vitest';
import { logger } from './logger';

afterEach(() => vi.restoreAllMocks());

function parse(line: string, tag: string) {
  expect(line.startsWith(tag)).toBe(true);
  return JSON.parse(line.slice(tag.length));
}

describe('logger', () => {
  it('writes error entries with context and error on the error channel', () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    logger.error('Save failed', new Error('boom'), { id: 7 });
    expect(spy).toHaveBeenCalledTimes(1);
    const entry = parse(spy.mock.calls[0][0] as string, '[ERROR] ');
    expect(Object.keys(entry)).toEqual(['level', 'timestamp', 'message', 'context', 'error']);
    expect(entry.level).toBe('error');
    expect(entry.message).toBe('Save failed');
    expect(entry.context).toEqual({ id: 7 });
    // An Error has no enumerable fields, so it is written as an empty object.
    expect(entry.error).toEqual({});
    expect(entry.timestamp).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
  });

  it('writes info and warn on their channels and leaves absent fields out', () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    logger.info('Started');
    logger.warn('Slow', { ms: 900 });
    const info = parse(log.mock.calls[0][0] as string, '[INFO] ');
    expect(Object.keys(info)).toEqual(['level', 'timestamp', 'message']);
    expect(parse(warn.mock.calls[0][0] as string, '[WARN] ').context).toEqual({ ms: 900 });
  });

  it('drops debug entries in a release build', () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    logger.debug('details', { a: 1 });
    expect(log).not.toHaveBeenCalled();
  });
});
