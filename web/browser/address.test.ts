import { describe, expect, it } from 'vitest';
import { withWebScheme } from './address';
import { addressFor } from './paneControl';
import { START_PAGE_URL } from './remoteBrowserStore';

describe('withWebScheme', () => {
  it.each([
    // A server with a port on this machine or the local network speaks plain http.
    ['127.0.0.1:22001/', 'http://127.0.0.1:22001/'],
    ['localhost:3000', 'http://localhost:3000'],
    ['LOCALHOST:3000/app?x=1', 'http://LOCALHOST:3000/app?x=1'],
    ['api.localhost:8080', 'http://api.localhost:8080'],
    ['192.168.1.20:8080/status', 'http://192.168.1.20:8080/status'],
    ['10.0.0.5:9000', 'http://10.0.0.5:9000'],
    ['172.20.1.1:81#top', 'http://172.20.1.1:81#top'],
    ['169.254.10.1:80', 'http://169.254.10.1:80'],
    ['printer.local:631', 'http://printer.local:631'],
    ['[::1]:5173/', 'http://[::1]:5173/'],
    // Anything else keeps https.
    ['example.com', 'https://example.com'],
    ['example.com:8443/path', 'https://example.com:8443/path'],
    ['localhost', 'https://localhost'],
    ['192.168.1.20/admin', 'https://192.168.1.20/admin'],
    ['172.32.0.1:8080', 'https://172.32.0.1:8080'],
    ['11.0.0.1:8080', 'https://11.0.0.1:8080'],
    ['192.168.1.300:8080', 'https://192.168.1.300:8080'],
    ['localhost:99999', 'https://localhost:99999'],
    ['localhost.evil.example:3000', 'https://localhost.evil.example:3000'],
    ['user@localhost:3000', 'https://user@localhost:3000'],
    // A scheme given stays.
    ['http://example.com', 'http://example.com'],
    ['HTTPS://127.0.0.1:8443', 'HTTPS://127.0.0.1:8443'],
  ])('%j opens %j', (typed, opened) => {
    expect(withWebScheme(typed)).toBe(opened);
  });
});

describe('the address bar', () => {
  it('trims what was typed, and an empty field or about:blank opens the start page', () => {
    expect(addressFor('  127.0.0.1:22001/ ')).toBe('http://127.0.0.1:22001/');
    expect(addressFor(' news.example ')).toBe('https://news.example');
    expect(addressFor('   ')).toBe(START_PAGE_URL);
    expect(addressFor('about:blank')).toBe(START_PAGE_URL);
  });
});
