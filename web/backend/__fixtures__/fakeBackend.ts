// A local stand-in for the hosted backend on 127.0.0.1: each route answers
// from a handler the test sets; every request is recorded with its bearer.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface Recorded {
  method: string;
  path: string;
  authorization?: string;
  body: unknown;
}

export type Handler = (req: Recorded, res: ServerResponse) => void | Promise<void>;

export interface FakeBackend {
  baseUrl: string;
  requests: Recorded[];
  /** Routes by "METHOD /path" (the query is not part of the key). */
  routes: Map<string, Handler>;
  close(): Promise<void>;
}

export function json(res: ServerResponse, status: number, body: unknown): void {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(body === undefined ? '' : JSON.stringify(body));
}

async function readJson(req: IncomingMessage): Promise<unknown> {
  const chunks: Buffer[] = [];
  for await (const chunk of req) chunks.push(chunk as Buffer);
  const text = Buffer.concat(chunks).toString('utf8');
  if (text === '') return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return text;
  }
}

export async function startFakeBackend(): Promise<FakeBackend> {
  const requests: Recorded[] = [];
  const routes = new Map<string, Handler>();
  const server: Server = createServer((req, res) => {
    void (async () => {
      const path = (req.url ?? '/').split('?')[0];
      const recorded: Recorded = {
        method: req.method ?? 'GET',
        path: req.url ?? '/',
        authorization: req.headers.authorization,
        body: await readJson(req),
      };
      requests.push(recorded);
      const handler = routes.get(`${recorded.method} ${path}`);
      if (!handler) return json(res, 404, { detail: 'Not Found' });
      await handler(recorded, res);
    })();
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    baseUrl: `http://127.0.0.1:${port}`,
    requests,
    routes,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

/** An in-memory session vault for the client. */
export function memoryVault(access: string | null = null, refresh: string | null = null) {
  const vault = {
    access,
    refresh,
    cleared: 0,
    getAccessToken: () => vault.access,
    getRefreshToken: () => vault.refresh,
    async saveSession(a: string, r?: string | null) {
      vault.access = a;
      vault.refresh = r ?? null;
    },
    async clearSession() {
      vault.access = null;
      vault.refresh = null;
      vault.cleared += 1;
    },
  };
  return vault;
}
