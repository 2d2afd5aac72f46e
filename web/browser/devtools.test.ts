// Where the browser tools reach DevTools.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CdpError } from './cdpClient';
import {
  PORT_REFUSED_MESSAGE,
  checkedClient,
  conversationBrowserPorts,
  devtoolsBaseUrl,
  interactiveBaseUrl,
} from './devtools';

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

describe('checkedClient', () => {
  const ROGUE = '127.0.0.1:9223 is answered by a browser or program that this app did not start, so the agent will not drive it. Close that program and retry.';

  it("asks the host about the client's own port before the first request", async () => {
    const fetchFn = vi.fn(async () => new Response('[]')) as unknown as typeof fetch;
    const ask = vi.fn(async () => true);
    const client = checkedClient({ baseUrl: 'http://127.0.0.1:9223', fetchFn }, ask as never);
    expect(await client.tabs()).toEqual([]);
    expect(ask).toHaveBeenCalledWith('browser_check_endpoint', { port: 9223 });
    expect(ask.mock.invocationCallOrder[0]).toBeLessThan((fetchFn as unknown as ReturnType<typeof vi.fn>).mock.invocationCallOrder[0]);

    const agent = checkedClient({ fetchFn }, ask as never);
    await agent.tabs();
    expect(ask).toHaveBeenLastCalledWith('browser_check_endpoint', { port: 9222 });
  });

  it("refuses with the host's sentence and sends nothing", async () => {
    const fetchFn = vi.fn(async () => new Response('[]')) as unknown as typeof fetch;
    const ask = vi.fn(async () => Promise.reject(ROGUE));
    const client = checkedClient({ baseUrl: 'http://127.0.0.1:9223', fetchFn }, ask as never);
    await expect(client.tabs()).rejects.toEqual(new CdpError(ROGUE));
    expect(fetchFn).not.toHaveBeenCalled();
  });
});
