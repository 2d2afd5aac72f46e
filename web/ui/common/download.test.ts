import { afterEach, describe, expect, it, vi } from 'vitest';
import { RELEASE_AFTER_MS, offerDataUrl, offerDownload } from './download';

describe('offerDownload', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('clicks a temporary link to the content and releases its address 5 s later', async () => {
    vi.useFakeTimers();
    let clicked: HTMLAnchorElement | null = null;
    const blobs: Blob[] = [];
    URL.createObjectURL = vi.fn((blob: Blob) => {
      blobs.push(blob);
      return 'blob:app://localhost/1';
    });
    URL.revokeObjectURL = vi.fn();
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked = this;
    });
    offerDownload('report.json', '{"a":1}', 'application/json');
    expect(clicked!.download).toBe('report.json');
    expect(clicked!.href).toBe('blob:app://localhost/1');
    expect(clicked!.isConnected).toBe(false);
    expect(blobs[0].type).toBe('application/json');
    expect(await blobs[0].text()).toBe('{"a":1}');
    vi.advanceTimersByTime(RELEASE_AFTER_MS - 1);
    expect(URL.revokeObjectURL).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:app://localhost/1');
  });

  it('ignores a failure', () => {
    URL.createObjectURL = vi.fn(() => {
      throw new Error('no blobs here');
    });
    expect(() => offerDownload('a.json', '{}', 'application/json')).not.toThrow();
  });

  it('offers a data URL as a blob of its decoded bytes, never as the data address', async () => {
    const links: string[] = [];
    const blobs: Blob[] = [];
    URL.createObjectURL = vi.fn((blob: Blob) => {
      blobs.push(blob);
      return 'blob:app://localhost/2';
    });
    URL.revokeObjectURL = vi.fn();
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      links.push(`${this.download} ${this.href}`);
    });
    offerDataUrl('cv.pdf', `data:application/pdf;base64,${btoa('%PDF-\u00ff\u0000')}`);
    offerDataUrl('bad.pdf', 'data:application/pdf;base64,@@not base64@@');
    expect(links).toEqual(['cv.pdf blob:app://localhost/2']);
    expect(blobs[0].type).toBe('application/pdf');
    expect([...new Uint8Array(await blobs[0].arrayBuffer())]).toEqual([0x25, 0x50, 0x44, 0x46, 0x2d, 0xff, 0x00]);
  });
});
