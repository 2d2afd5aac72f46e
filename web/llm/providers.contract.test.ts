// The addresses the page may connect to, from the shared table in
// tests/contract/ that the host's security policy is held to: every provider's
// address is admitted by a source that names it, and the table names only
// providers the page knows. A provider added on one side alone fails here or
// in the host's test.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { backendSocketUrl, DEFAULT_BACKEND_URL } from '@/backend/baseUrl';
import { PROVIDERS } from './providers';

interface ConnectSources {
  connect_src: Array<{ source: string; for?: string; providers?: string[] }>;
}

const shared = JSON.parse(
  readFileSync(path.resolve(__dirname, '../../tests/contract/connect_sources.json'), 'utf8'),
) as ConnectSources;

// Whether a host source of a security policy ("scheme://[*.]host[:port|:*]")
// admits `url`. A source without a port admits the scheme's default port only.
function admits(source: string, url: string): boolean {
  const match = /^([a-z][a-z0-9+.-]*):\/\/(\*\.)?([^:/*]+)(?::(\d+|\*))?$/.exec(source);
  if (!match) return false;
  const [, scheme, wildcard, host, port] = match;
  const target = new URL(url);
  if (target.protocol !== `${scheme}:`) return false;
  const hostMatches = wildcard ? target.hostname.endsWith(`.${host}`) : target.hostname === host;
  const portMatches = port === '*' || (port ?? '') === target.port;
  return hostMatches && portMatches;
}

const sourcesNaming = (id: string) => shared.connect_src.filter((row) => row.providers?.includes(id)).map((row) => row.source);

describe('the addresses the page may connect to', () => {
  it.each<[string, string, boolean]>([
    ['https://*.openai.com', 'https://api.openai.com/v1/chat/completions', true],
    ['https://*.openai.com', 'https://openai.com.attacker.example/v1', false],
    ['https://*.openai.com', 'http://api.openai.com/v1', false],
    ['https://api.groq.com', 'https://api.groq.com:8443/openai/v1', false],
    ['http://localhost:*', 'http://localhost:11434', true],
    ['http://localhost:*', 'http://127.0.0.1:11434', false],
  ])('reads %s as admitting %s: %s', (source, url, admitted) => {
    expect(admits(source, url)).toBe(admitted);
  });

  it.each(Object.values(PROVIDERS).map((info) => [info.id, info.baseUrl]))(
    'admits %s at its address %s through a source that names it',
    (id, baseUrl) => {
      const sources = sourcesNaming(id);
      expect(sources, `add ${id} to tests/contract/connect_sources.json and the host's policy`).not.toEqual([]);
      for (const source of sources) expect(admits(source, baseUrl), source).toBe(true);
    },
  );

  it('names only providers the page knows', () => {
    const named = shared.connect_src.flatMap((row) => row.providers ?? []);
    expect(named.filter((id) => !Object.hasOwn(PROVIDERS, id))).toEqual([]);
    expect(new Set(named).size).toBe(named.length);
  });

  it("admits the backend and its socket at the page's default address", () => {
    const resolve = (source: string) =>
      source.replace('{backend_socket}', DEFAULT_BACKEND_URL.replace(/^https:/, 'wss:')).replace('{backend}', DEFAULT_BACKEND_URL);
    const sources = shared.connect_src.map((row) => resolve(row.source));
    expect(sources.some((source) => admits(source, `${DEFAULT_BACKEND_URL}/api/chat`))).toBe(true);
    expect(sources.some((source) => admits(source, backendSocketUrl()))).toBe(true);
  });
});
