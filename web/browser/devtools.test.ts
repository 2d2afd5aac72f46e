// Where the browser tools reach DevTools.
import { afterEach, describe, expect, it } from 'vitest';
import { PORT_REFUSED_MESSAGE, conversationBrowserPorts, devtoolsBaseUrl, interactiveBaseUrl } from './devtools';

afterEach(() => conversationBrowserPorts.clear());

describe('devtoolsBaseUrl', () => {
  it.each<[Record<string, unknown>, number | undefined, string]>([
    [{}, undefined, 'http://127.0.0.1:9222'],
    [{}, 9223, 'http://127.0.0.1:9223'],
    [{ port: 9222 }, 9223, 'http://127.0.0.1:9222'],
    [{ port: '9223' }, undefined, 'http://127.0.0.1:9223'],
    [{ port: 9223.8 }, undefined, 'http://127.0.0.1:9223'],
    [{ port: null }, 9223, 'http://127.0.0.1:9223'],
    [{ port: '' }, 9223, 'http://127.0.0.1:9223'],
  ])('args %j with stored port %s → %s', (args, stored, expected) => {
    if (stored !== undefined) conversationBrowserPorts.set('conv', stored);
    expect(devtoolsBaseUrl(args, { conversationId: 'conv' })).toBe(expected);
  });

  it("never uses another conversation's port", () => {
    conversationBrowserPorts.set('conv', 9223);
    expect(devtoolsBaseUrl({}, { conversationId: 'other' })).toBe('http://127.0.0.1:9222');
  });

  it.each([9300, '5432', 65_535, 0, -1, 'chrome', 80])('refuses port %j, so no other local service is reached', (port) => {
    conversationBrowserPorts.set('conv', 9223);
    expect(() => devtoolsBaseUrl({ port }, { conversationId: 'conv' })).toThrow(PORT_REFUSED_MESSAGE);
    expect(() => interactiveBaseUrl({ port })).toThrow(PORT_REFUSED_MESSAGE);
  });
});

describe('interactiveBaseUrl', () => {
  it('ignores the conversation port and takes only the step port', () => {
    conversationBrowserPorts.set('conv', 9223);
    expect(interactiveBaseUrl({})).toBe('http://127.0.0.1:9222');
    expect(interactiveBaseUrl({ port: 9223 })).toBe('http://127.0.0.1:9223');
  });
});
