'use client';

// The page's one notification host, at the bottom right; the shell and the
// update card post to it.
import toast, { Toaster } from 'react-hot-toast';

export function notify(text: string): void {
  toast(text);
}

export function NotificationHost() {
  return (
    <Toaster
      position="bottom-right"
      toastOptions={{
        style: {
          background: 'rgb(var(--c-canvas))',
          color: 'rgb(var(--c-ink1))',
          border: '1px solid rgb(var(--c-line2))',
          borderRadius: '8px',
          fontSize: '13px',
        },
      }}
    />
  );
}
