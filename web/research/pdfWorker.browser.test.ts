// @vitest-environment node
// The reader in a real browser engine: pdf.js loads its worker from the page's
// own origin at /pdf.worker.min.mjs and extracts a PDF's text there.
import { readFileSync } from 'node:fs';
import type { Server } from 'node:http';
import path from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { bundleForBrowser, launchChromium, serveFiles } from '@/test/browserPage';
import { makePdf } from './__fixtures__/documents';

const web = path.resolve(__dirname, '..');
let server: Server;
let browser: Browser;
let base = '';
const requested: string[] = [];

beforeAll(async () => {
  const script = await bundleForBrowser(
    "import { readDocument } from '@/research/documents'; (globalThis as any).readDocument = readDocument;",
  );
  const worker = readFileSync(path.join(web, 'node_modules/pdfjs-dist/legacy/build/pdf.worker.min.mjs'));
  ({ server, base } = await serveFiles(
    {
      '/': ['text/html', '<!doctype html><html><body><script type="module" src="/reader.mjs"></script></body></html>'],
      '/reader.mjs': ['text/javascript', script],
      '/pdf.worker.min.mjs': ['text/javascript', worker],
    },
    requested,
  ));
  browser = await launchChromium();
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
