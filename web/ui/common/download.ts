// Offers a file the page made as a download through a temporary link. Inside
// the desktop app the host saves it to the Downloads folder and announces
// where it went; in a plain browser the browser's own download takes over.

export const RELEASE_AFTER_MS = 5000;

/** Starts the download of `content` as `fileName`; failures are ignored. */
export function offerDownload(fileName: string, content: string, type: string): void {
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
