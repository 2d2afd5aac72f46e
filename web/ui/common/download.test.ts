import { afterEach, describe, expect, it, vi } from 'vitest';
import { RELEASE_AFTER_MS, offerDownload } from './download';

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
});
