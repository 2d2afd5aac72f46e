// Offers a file the page made as a download through a temporary link. Inside
// the desktop app the host saves it to the Downloads folder and announces
// where it went; in a plain browser the browser's own download takes over.

export const RELEASE_AFTER_MS = 5000;

/** Starts the download of `content` as `fileName`; failures are ignored. */
export function offerDownload(fileName: string, content: BlobPart, type: string): void {
  try {
    const url = URL.createObjectURL(new Blob([content], { type }));
    const link = document.createElement('a');
    link.href = url;
    link.download = fileName;
    link.rel = 'noopener';
    link.style.display = 'none';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), RELEASE_AFTER_MS);
  } catch {
    // Nothing to save is better than a broken panel.
  }
}

/**
 * Starts the download of a base64 data URL's bytes as `fileName`. The link
 * goes through a blob address: the window shell saves the page's own blobs,
 * and a data address would navigate the app's window instead.
 */
export function offerDataUrl(fileName: string, dataUrl: string): void {
  const comma = dataUrl.indexOf(',');
  const header = comma < 0 ? '' : dataUrl.slice(0, comma);
  const type = /^data:([^;,]*)/.exec(header)?.[1] || 'application/octet-stream';
  try {
    const binary = atob(dataUrl.slice(comma + 1));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    offerDownload(fileName, bytes, type);
  } catch {
    // A malformed address saves nothing rather than breaking the card.
  }
}
