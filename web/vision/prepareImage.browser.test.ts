// @vitest-environment node
// Image preparation in a real browser engine: a large PNG and a JPEG are
// decoded and redrawn as PNGs of the configured edge; a small one is kept.
import type { Server } from 'node:http';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { bundleForBrowser, launchChromium, serveFiles } from '@/test/browserPage';

let server: Server;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  const script = await bundleForBrowser(
    "import { prepareImage } from '@/vision/prepareImage'; (globalThis as any).prepareImage = prepareImage;",
  );
  const served = await serveFiles({
    '/': ['text/html', '<!doctype html><script type="module" src="/prepare.mjs"></script>'],
    '/prepare.mjs': ['text/javascript', script],
  });
  server = served.server;
  browser = await launchChromium();
  page = await browser.newPage();
  await page.goto(`${served.base}/`);
  await page.waitForFunction(() => 'prepareImage' in globalThis);
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await new Promise((resolve) => server?.close(resolve));
});

// Draws a picture in the page, prepares it, and reports the result's size as the browser decodes it.
function prepareIn(width: number, height: number, type: 'image/png' | 'image/jpeg') {
  return page.evaluate(
    async ({ width, height, type }) => {
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const context = canvas.getContext('2d')!;
      context.fillStyle = '#0a7';
      context.fillRect(0, 0, width, height);
      context.fillStyle = '#fff';
      context.fillRect(width / 4, height / 4, width / 2, height / 2);
      const input = canvas.toDataURL(type);
      const prepare = (globalThis as unknown as { prepareImage: (u: string, c: object) => Promise<{ dataUrl: string; mimeType: string; bytes: number; resized: boolean }> }).prepareImage;
      const out = await prepare(input, { maxImageBytes: 8_388_608, maxEdgePx: 1152 });
      const bitmap = await createImageBitmap(await (await fetch(out.dataUrl)).blob());
      return { ...out, dataUrl: out.dataUrl.slice(0, 22), width: bitmap.width, height: bitmap.height, kept: out.dataUrl === input };
    },
    { width, height, type },
  );
}

describe('prepareImage in the browser', () => {
  it.each<[number, number, 'image/png' | 'image/jpeg', number, number]>([
    [3000, 1000, 'image/png', 1152, 384],
    [900, 2400, 'image/jpeg', 432, 1152],
  ])('redraws %i x %i %s as a %i x %i PNG', async (width, height, type, outWidth, outHeight) => {
    const out = await prepareIn(width, height, type);
    expect(out).toMatchObject({ dataUrl: 'data:image/png;base64,', mimeType: 'image/png', resized: true, width: outWidth, height: outHeight, kept: false });
    expect(out.bytes).toBeGreaterThan(0);
  });

  it('keeps a picture whose longer side is within the edge', async () => {
    expect(await prepareIn(1152, 700, 'image/jpeg')).toMatchObject({ mimeType: 'image/jpeg', resized: false, kept: true, width: 1152, height: 700 });
  });
});
