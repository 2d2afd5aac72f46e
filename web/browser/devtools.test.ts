// Where the main-set browser tools reach DevTools.
import { afterEach, describe, expect, it } from 'vitest';
import { conversationBrowserPorts, devtoolsBaseUrl } from './devtools';

afterEach(() => conversationBrowserPorts.clear());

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
