// Image preparation checks that need no decoder: accepted formats, the byte
// size from the base64 text, the cap (never above what the host accepts,
// applied to what would be sent), and the redraw decision over a scripted codec. The real decoding and drawing run
// in prepareImage.browser.test.ts.
import { describe, expect, it } from 'vitest';
import { DEFAULT_VISION_CONFIG } from './config';
import { VisionError } from './errors';
import { HOST_IMAGE_BYTES, base64ByteLength, prepareImage, type ImageCodec } from './prepareImage';

const keepAll: ImageCodec = { decode: async () => null, drawPng: async () => null };
const sized = (width: number, height: number, drawn: string | null = 'data:image/png;base64,AAAA'): ImageCodec & { drawn: number[][] } => {
  const codec = {
    drawn: [] as number[][],
    decode: async () => ({ width, height, source: {} as CanvasImageSource }),
    drawPng: async (_s: CanvasImageSource, w: number, h: number) => {
      codec.drawn.push([w, h]);
      return drawn;
    },
  };
  return codec;
};

async function refusal(promise: Promise<unknown>): Promise<string> {
  try {
    await promise;
    return 'accepted';
  } catch (error) {
    return error instanceof VisionError ? `${error.code}: ${error.message}` : String(error);
  }
}

const UNSUPPORTED = 'unsupported_format: Vision needs a PNG or JPEG image (data URL). WebP converts on send where supported.';

describe('prepareImage', () => {
  it.each<[string, string, string]>([
    ['a GIF', 'data:image/gif;base64,R0lGODlh', UNSUPPORTED],
    ['a PNG type in capitals', 'data:IMAGE/PNG;base64,iVBORw0K', UNSUPPORTED],
    ['bare base64', 'iVBORw0KGgo=', UNSUPPORTED],
    ['base64 with a line break inside', 'data:image/png;base64,iVBO\nRw0K', UNSUPPORTED],
    ['an empty image', 'data:image/png;base64,==', 'invalid_image: That image is empty.'],
    ['9 MiB of JPEG', `data:image/jpeg;base64,${'A'.repeat((9 * 1_048_576 * 4) / 3)}`, 'image_too_large: That image exceeds the 6 MB vision limit.'],
  ])('refuses %s', async (_name, input, expected) => {
    expect(await refusal(prepareImage(input, DEFAULT_VISION_CONFIG, keepAll))).toBe(expected);
  });

  it('never lets through more than the host takes, and names a lower configured cap', async () => {
    expect(HOST_IMAGE_BYTES * (4 / 3)).toBe(8_000_000);
    const atHostLimit = `data:image/png;base64,${'A'.repeat(8_000_000)}`;
    expect((await prepareImage(atHostLimit, DEFAULT_VISION_CONFIG, keepAll)).bytes).toBe(6_000_000);
    expect(await refusal(prepareImage(`${atHostLimit}AAAA`, DEFAULT_VISION_CONFIG, keepAll))).toBe('image_too_large: That image exceeds the 6 MB vision limit.');
    const small = { ...DEFAULT_VISION_CONFIG, maxImageBytes: 2_097_152 };
    expect(await refusal(prepareImage(`data:image/png;base64,${'A'.repeat(2_796_204)}`, small, keepAll))).toBe('image_too_large: That image exceeds the 2 MB vision limit.');
  });

  it('applies the cap to what would be sent: a large screenshot is redrawn, not refused', async () => {
    // A busy full-HD screen as a PNG: past the 6 MB cap, under it once redrawn.
    const screen = `data:image/png;base64,${'A'.repeat(8_300_000)}`;
    const codec = sized(1920, 1080);
    expect(await prepareImage(screen, DEFAULT_VISION_CONFIG, codec)).toMatchObject({ resized: true, bytes: 3 });
    expect(codec.drawn).toEqual([[1152, 648]]);
    // Kept as it is (within the edge, or not decodable), it is still too large.
    expect(await refusal(prepareImage(screen, DEFAULT_VISION_CONFIG, sized(1152, 648)))).toBe('image_too_large: That image exceeds the 6 MB vision limit.');
    expect(await refusal(prepareImage(screen, DEFAULT_VISION_CONFIG, keepAll))).toBe('image_too_large: That image exceeds the 6 MB vision limit.');
    // A redraw that is itself too large is refused.
    const huge = `data:image/png;base64,${'A'.repeat(8_000_004)}`;
    expect(await refusal(prepareImage(screen, DEFAULT_VISION_CONFIG, sized(3000, 2000, huge)))).toBe('image_too_large: That image exceeds the 6 MB vision limit.');
    // Far past the cap, nothing is decoded at all.
    const decoded: string[] = [];
    const watching: ImageCodec = { decode: async (url) => (decoded.push(url), null), drawPng: async () => null };
    expect(await refusal(prepareImage(`data:image/png;base64,${'A'.repeat(32_000_004)}`, DEFAULT_VISION_CONFIG, watching))).toBe(
      'image_too_large: That image exceeds the 6 MB vision limit.',
    );
    expect(decoded).toEqual([]);
  });

  it.each<[string, number]>([['AAAA', 3], ['AAA=', 2], ['AA==', 1], ['AAAAAA==', 4]])('%s holds %i bytes', (text, bytes) => {
    expect(base64ByteLength(text)).toBe(bytes);
  });

  it('keeps an image within the edge, reads image/jpg as JPEG, and keeps what cannot be decoded', async () => {
    const jpg = ' data:image/jpg;base64,/9j/4AAQ ';
    expect(await prepareImage(jpg, DEFAULT_VISION_CONFIG, sized(1152, 800))).toEqual({
      dataUrl: 'data:image/jpeg;base64,/9j/4AAQ', mimeType: 'image/jpeg', bytes: 6, resized: false,
    });
    expect((await prepareImage(jpg, DEFAULT_VISION_CONFIG, keepAll)).resized).toBe(false);
    expect((await prepareImage(jpg, DEFAULT_VISION_CONFIG, sized(3000, 1000, null))).dataUrl).toBe('data:image/jpeg;base64,/9j/4AAQ');
  });

  it.each<[number, number, number[]]>([[3000, 1000, [1152, 384]], [1000, 3000, [384, 1152]], [5000, 1, [1152, 1]]])(
    'redraws %i x %i once as %j',
    async (width, height, drawnAs) => {
      const codec = sized(width, height);
      expect(await prepareImage('data:image/webp;base64,UklGRg==', DEFAULT_VISION_CONFIG, codec)).toEqual({
        dataUrl: 'data:image/png;base64,AAAA', mimeType: 'image/png', bytes: 3, resized: true,
      });
      expect(codec.drawn).toEqual([drawnAs]);
    },
  );
});
