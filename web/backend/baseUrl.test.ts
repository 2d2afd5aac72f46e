import { afterEach, describe, expect, it, vi } from 'vitest';
import { backendBaseUrl, DEFAULT_BACKEND_URL } from './baseUrl';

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
