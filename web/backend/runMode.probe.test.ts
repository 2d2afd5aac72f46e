// @vitest-environment node
// The backend health probe against a real local server: what is requested,
// in which order, and which answers count as healthy.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import { backendAnswers, createRunModeStore } from './runMode';

interface HealthServer {
  baseUrl: string;
  requests: Array<{ method: string; path: string; authorization?: string; cookie?: string }>;
  close(): Promise<void>;
}

async function startHealthServer(statuses: Record<string, number>): Promise<HealthServer> {
  const requests: HealthServer['requests'] = [];
  const server: Server = createServer((req, res) => {
    requests.push({ method: req.method!, path: req.url!, authorization: req.headers.authorization, cookie: req.headers.cookie });
    res.writeHead(statuses[req.url!] ?? 404, { 'Content-Type': 'application/json' });
    res.end('{"status":"ok"}');
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    baseUrl: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

let server: HealthServer | undefined;
afterEach(async () => {
  await server?.close();
  server = undefined;
  vi.restoreAllMocks();
});

describe('backendAnswers', () => {
  it.each<[string, Record<string, number>, boolean, string[]]>([
    ['/health answers 200', { '/health': 200 }, true, ['/health']],
    ['/health answers 204', { '/health': 204 }, true, ['/health']],
    ['only /api/health answers', { '/api/health': 200 }, true, ['/health', '/api/health']],
    ['/health answers 304 and /api/health 500', { '/health': 304, '/api/health': 500 }, false, ['/health', '/api/health']],
    ['both fail', { '/health': 503, '/api/health': 404 }, false, ['/health', '/api/health']],
  ])('%s', async (_name, statuses, healthy, paths) => {
    server = await startHealthServer(statuses);
    await expect(backendAnswers(server.baseUrl)).resolves.toBe(healthy);
    expect(server.requests.map((r) => `${r.method} ${r.path}`)).toEqual(paths.map((p) => `GET ${p}`));
    expect(server.requests.every((r) => r.authorization === undefined && r.cookie === undefined)).toBe(true);
  });

  it('answers false for a closed port', async () => {
    server = await startHealthServer({});
    const { baseUrl } = server;
    await server.close();
    server = undefined;
    await expect(backendAnswers(baseUrl)).resolves.toBe(false);
  });
});

describe('detection against a live backend', () => {
  it('chooses the backend when no model is configured and the backend is healthy', async () => {
    vi.spyOn(logger, 'warn').mockImplementation(() => {});
    server = await startHealthServer({ '/health': 200 });
    const baseUrl = server.baseUrl;
    const store = createRunModeStore({ backendUrl: () => baseUrl, detectConfig: async () => null });
    await store.getState().detect();
    expect(store.getState()).toMatchObject({ mode: 'backend', detecting: false, llmAvailable: false, error: null });
  });
});
