// @vitest-environment node
// The reader in a real browser engine: pdf.js loads its worker from the page's
// own origin at /pdf.worker.min.mjs and extracts a PDF's text there.
import { readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import { build } from 'esbuild';
import { chromium, type Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makePdf } from './__fixtures__/documents';

const web = path.resolve(__dirname, '..');
let server: Server;
let browser: Browser;
let base = '';
const requested: string[] = [];

beforeAll(async () => {
  const bundle = await build({
    stdin: {
      contents: "import { readDocument } from '@/research/documents'; (globalThis as any).readDocument = readDocument;",
      loader: 'ts',
      resolveDir: web,
    },
    alias: { '@': web },
    bundle: true,
    format: 'esm',
    platform: 'browser',
    write: false,
    logLevel: 'silent',
  });
  const script = bundle.outputFiles[0].contents;
  const worker = readFileSync(path.join(web, 'node_modules/pdfjs-dist/legacy/build/pdf.worker.min.mjs'));
  const files: Record<string, [string, Uint8Array | string]> = {
    '/': ['text/html', '<!doctype html><html><body><script type="module" src="/reader.mjs"></script></body></html>'],
    '/reader.mjs': ['text/javascript', script],
    '/pdf.worker.min.mjs': ['text/javascript', worker],
  };
  server = createServer((req, res) => {
    requested.push(req.url ?? '');
    const file = files[req.url ?? ''];
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': file[0] }).end(file[1]);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  const root = process.getuid?.() === 0;
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: root ? ['--no-sandbox'] : [] });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await new Promise((resolve) => server?.close(resolve));
});

describe('pdf.js in the browser', () => {
  it('extracts text through the worker served by the page', async () => {
    const bytes = await makePdf(2, (n) => [`Browser page ${n}`, 'second line']);
    const page = await browser.newPage();
    const workers: string[] = [];
    page.on('worker', (w) => workers.push(w.url()));
    await page.goto(base);
    await page.waitForFunction(() => 'readDocument' in globalThis);
    const doc = await page.evaluate(async (data: number[]) => {
      const read = (globalThis as unknown as { readDocument: (n: string, b: Uint8Array) => Promise<unknown> }).readDocument;
      return read('sample.pdf', new Uint8Array(data));
    }, Array.from(bytes));
    expect(doc).toEqual({
      kind: 'pdf',
      title: 'sample',
      markdown: '## Page 1\n\nBrowser page 1\nsecond line\n\n## Page 2\n\nBrowser page 2\nsecond line',
      pageCount: 2,
      scanned: false,
    });
    expect(workers).toEqual([`${base}/pdf.worker.min.mjs`]);
    expect(requested).toContain('/pdf.worker.min.mjs');
  }, 120_000);
});
