'use client';

// Tells the user where a file the page saved went: the host saves every
// download into the Downloads folder and announces the path, or why it failed.
import { useEffect } from 'react';
import toast from 'react-hot-toast';
import { isDesktop, listen } from '@/core/host';

export const DOWNLOAD_FINISHED_EVENT = 'download-finished';
export const DOWNLOAD_FAILED_EVENT = 'download-failed';

const text = (payload: unknown, key: string): string | undefined => {
  const value = typeof payload === 'object' && payload !== null ? (payload as Record<string, unknown>)[key] : undefined;
  return typeof value === 'string' && value !== '' ? value : undefined;
};

export function DownloadNotices() {
  useEffect(() => {
    if (!isDesktop()) return undefined;
    const stops: Array<Promise<() => void>> = [
      listen(DOWNLOAD_FINISHED_EVENT, (payload) => {
        const path = text(payload, 'path');
        if (path) toast.success(`Saved to ${path}`);
      }),
      listen(DOWNLOAD_FAILED_EVENT, (payload) => {
        toast.error(text(payload, 'error') ?? 'The file could not be saved.');
      }),
    ];
    return () => {
      for (const stop of stops) void stop.then((fn) => fn(), () => undefined);
    };
  }, []);
  return null;
}
