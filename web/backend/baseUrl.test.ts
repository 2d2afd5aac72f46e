import { afterEach, describe, expect, it, vi } from 'vitest';
import { backendBaseUrl, backendSocketUrl, DEFAULT_BACKEND_URL } from './baseUrl';

afterEach(() => {
  vi.unstubAllEnvs();
});

describe('backendBaseUrl', () => {
  it.each<[string, string | undefined, string]>([
    ['unset', undefined, DEFAULT_BACKEND_URL],
    ['blank', '  ', DEFAULT_BACKEND_URL],
    ['set, trailing slashes dropped', ' http://127.0.0.1:8787// ', 'http://127.0.0.1:8787'],
  ])('%s', (_name, value, expected) => {
    vi.stubEnv('NEXT_PUBLIC_ORVANE_BACKEND_URL', value);
    expect(backendBaseUrl()).toBe(expected);
  });
});

describe('backendSocketUrl', () => {
  it.each<[string, string | undefined, string | undefined, string]>([
    ['from the default base', undefined, undefined, 'wss://backend.orvanebot.com/ws'],
    ['from a plain-HTTP test base', 'http://127.0.0.1:8787/', undefined, 'ws://127.0.0.1:8787/ws'],
    ['its own setting wins', 'http://127.0.0.1:8787', ' wss://sock.example/ws ', 'wss://sock.example/ws'],
  ])('%s', (_name, base, socket, expected) => {
    vi.stubEnv('NEXT_PUBLIC_ORVANE_BACKEND_URL', base);
    vi.stubEnv('NEXT_PUBLIC_ORVANE_WS_URL', socket);
    expect(backendSocketUrl()).toBe(expected);
  });
});
