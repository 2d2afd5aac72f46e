// Message helpers the wire formats share: image data URLs, which travel as
// base64 "data:" addresses, and the joined system text.

export interface DataUrlParts {
  mediaType: string;
  data: string;
}

const DATA_URL = /^data:([^;,]+);base64,([\s\S]+)$/;

/** The media type and payload of a well-formed base64 data URL, else null. */
export function parseDataUrl(url: string): DataUrlParts | null {
  const match = DATA_URL.exec(url.trim());
  return match ? { mediaType: match[1], data: match[2] } : null;
}

export function hasImages(images: string[] | undefined): images is string[] {
  return Array.isArray(images) && images.length > 0;
}

/** The system messages' text joined by a blank line ("" when there is none). */
export function systemText(messages: Array<{ role: string; content: string }>): string {
  return messages
    .filter((m) => m.role === 'system')
    .map((m) => m.content)
    .join('\n\n');
}
