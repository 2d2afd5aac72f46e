// Start-up shared by the tests that run page code in a real browser engine:
// the code bundled as one module, served from 127.0.0.1, Debian's Chromium.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import { build } from 'esbuild';
import { chromium, type Browser } from 'playwright-core';

const web = path.resolve(__dirname, '..');

/** Bundles `entry` (TypeScript with the page's `@` alias) as one ES module for the browser. */
export async function bundleForBrowser(entry: string): Promise<Uint8Array> {
  const bundle = await build({
    stdin: { contents: entry, loader: 'ts', resolveDir: web },
    alias: { '@': web },
    bundle: true,
    format: 'esm',
    platform: 'browser',
    write: false,
    logLevel: 'silent',
  });
  return bundle.outputFiles[0].contents;
}

/** Serves `files` (path → [type, body]) on 127.0.0.1; every request path goes into `requested`. */
export async function serveFiles(
  files: Record<string, [string, Uint8Array | string]>,
  requested: string[] = [],
): Promise<{ server: Server; base: string }> {
  const server = createServer((req, res) => {
    requested.push(req.url ?? '');
    const file = files[req.url ?? ''];
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': file[0] }).end(file[1]);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, base: `http://127.0.0.1:${(server.address() as AddressInfo).port}` };
}

/** Debian's Chromium; without its sandbox when the tests run as root. */
export function launchChromium(): Promise<Browser> {
  const root = process.getuid?.() === 0;
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: root ? ['--no-sandbox'] : [] });
}
