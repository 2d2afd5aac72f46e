'use client';

// After the page's web process ended (killed for memory, or crashed) the host
// loads the page again and says why; this tells the user what happened and
// what was kept.
import { useEffect } from 'react';
import toast from 'react-hot-toast';
import { isDesktop, listen } from '@/core/host';

export const PAGE_RELOADED_EVENT = 'page-reloaded';

const KEPT = 'Your saved conversations and settings are kept; an answer or task that was still running was stopped.';

/** The notice for the reason the host gives ("memory" or "crashed"). */
export function pageReloadedText(payload: unknown): string {
  const reason = typeof payload === 'object' && payload !== null ? (payload as Record<string, unknown>).reason : undefined;
  const what =
    reason === 'memory'
      ? 'The app ran out of memory and was reloaded.'
      : 'The app stopped unexpectedly and was reloaded.';
  return `${what} ${KEPT}`;
}

export function PageReloadNotice() {
  useEffect(() => {
    if (!isDesktop()) return undefined;
    const stop = listen(PAGE_RELOADED_EVENT, (payload) => {
      toast.error(pageReloadedText(payload), { duration: 20000 });
    });
    return () => void stop.then((fn) => fn(), () => undefined);
  }, []);
  return null;
}
