// An image made ready for a vision provider: only PNG, JPEG and WebP data URLs,
// the longer side redrawn once to the configured edge, and the byte cap applied
// to what would be sent (a busy full-HD screenshot is larger than the cap as a
// PNG, and well under it once redrawn). Files far past the cap are refused
// before any decoding. The cap is never above what the host's vision commands
// accept (8,000,000 base64 characters), so an image the page lets through is
// never refused by the text recognition it may be sent to.
import type { VisionConfig } from './config';
import { VisionError } from './errors';

const DATA_URL = /^data:(image\/(png|jpeg|jpg|webp));base64,([A-Za-z0-9+/=]+)$/;

/** The host's limit on an image argument, in base64 characters, as bytes. */
export const HOST_IMAGE_BYTES = (8_000_000 / 4) * 3;

/** How many times the cap a file may be and still be decoded to be redrawn smaller. */
export const DECODE_CAP_FACTOR = 4;

export interface PreparedImage {
  dataUrl: string;
  mimeType: string;
  bytes: number;
  resized: boolean;
}

/** Decodes and redraws images; the DOM's by default, replaced in tests. */
export interface ImageCodec {
  /** The picture's size, or null when it cannot be decoded. */
  decode(dataUrl: string): Promise<{ width: number; height: number; source: CanvasImageSource } | null>;
  /** The picture drawn at the size as a PNG data URL, or null when it cannot be drawn. */
  drawPng(source: CanvasImageSource, width: number, height: number): Promise<string | null>;
}

/** The bytes a base64 text holds. */
export function base64ByteLength(base64: string): number {
  const padding = base64.endsWith('==') ? 2 : base64.endsWith('=') ? 1 : 0;
  return Math.floor((base64.length * 3) / 4) - padding;
}

function toBytes(base64: string): Uint8Array<ArrayBuffer> {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
  return bytes;
}

export const domImageCodec: ImageCodec = {
  async decode(dataUrl) {
    try {
      const comma = dataUrl.indexOf(',');
      const type = dataUrl.slice(5, dataUrl.indexOf(';'));
      const bitmap = await createImageBitmap(new Blob([toBytes(dataUrl.slice(comma + 1))], { type }));
      return { width: bitmap.width, height: bitmap.height, source: bitmap };
    } catch {
      return null;
    }
  },
  async drawPng(source, width, height) {
    try {
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const context = canvas.getContext('2d');
      if (!context) return null;
      context.drawImage(source, 0, 0, width, height);
      const url = canvas.toDataURL('image/png');
      return url.startsWith('data:image/png;base64,') ? url : null;
    } catch {
      return null;
    }
  },
};

/** The image as a provider gets it, or a VisionError. */
export async function prepareImage(
  input: string,
  config: Pick<VisionConfig, 'maxImageBytes' | 'maxEdgePx'>,
  codec: ImageCodec = domImageCodec,
): Promise<PreparedImage> {
  const match = DATA_URL.exec(input.trim());
  if (!match) {
    throw new VisionError(
      'unsupported_format',
      'Vision needs a PNG or JPEG image (data URL). WebP converts on send where supported.',
    );
  }
  const mimeType = match[1] === 'image/jpg' ? 'image/jpeg' : match[1];
  const base64 = match[3];
  const bytes = base64ByteLength(base64);
  if (bytes <= 0) throw new VisionError('invalid_image', 'That image is empty.');
  const cap = Math.min(config.maxImageBytes, HOST_IMAGE_BYTES);
  const tooLarge = () => new VisionError('image_too_large', `That image exceeds the ${Math.round(cap / 1_048_576)} MB vision limit.`);
  if (bytes > cap * DECODE_CAP_FACTOR) throw tooLarge();
  const dataUrl = `data:${mimeType};base64,${base64}`;
  const kept: PreparedImage = { dataUrl, mimeType, bytes, resized: false };
  // The image as it is, when it is what will be sent.
  const keep = () => {
    if (bytes > cap) throw tooLarge();
    return kept;
  };

  const decoded = await codec.decode(dataUrl);
  if (!decoded) return keep();
  const longer = Math.max(decoded.width, decoded.height);
  if (longer <= config.maxEdgePx) return keep();
  const scale = config.maxEdgePx / longer;
  const width = Math.max(1, Math.round(decoded.width * scale));
  const height = Math.max(1, Math.round(decoded.height * scale));
  const png = await codec.drawPng(decoded.source, width, height);
  if (!png) return keep();
  const pngBytes = base64ByteLength(png.slice(png.indexOf(',') + 1));
  // A large edge setting can redraw into more bytes than the host takes.
  if (pngBytes > cap) throw tooLarge();
  return { dataUrl: png, mimeType: 'image/png', bytes: pngBytes, resized: true };
}
