import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import toast, { Toaster } from 'react-hot-toast';
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '@/test/fakeBridge';
import { DOWNLOAD_FAILED_EVENT, DOWNLOAD_FINISHED_EVENT, DownloadNotices } from './DownloadNotices';

afterEach(() => {
  act(() => toast.remove());
  cleanup();
});

describe('DownloadNotices', () => {
  it('says where the host saved a file, or why it could not, and stops listening when gone', async () => {
    const bridge = installFakeBridge();
    const { unmount } = render(
      <>
        <Toaster />
        <DownloadNotices />
      </>,
    );
    await waitFor(() => expect(bridge.listenerCount(DOWNLOAD_FINISHED_EVENT)).toBe(1));
    act(() => bridge.emit(DOWNLOAD_FINISHED_EVENT, { path: '/home/u/Downloads/report (1).json', file_name: 'report (1).json' }));
    expect(await screen.findByText('Saved to /home/u/Downloads/report (1).json')).toBeTruthy();
    act(() => bridge.emit(DOWNLOAD_FAILED_EVENT, { file_name: 'a.json', error: "Could not save 'a.json': disk full" }));
    expect(await screen.findByText("Could not save 'a.json': disk full")).toBeTruthy();
    unmount();
    await waitFor(() => expect(bridge.listenerCount(DOWNLOAD_FINISHED_EVENT)).toBe(0));
    expect(bridge.listenerCount(DOWNLOAD_FAILED_EVENT)).toBe(0);
  });
});
