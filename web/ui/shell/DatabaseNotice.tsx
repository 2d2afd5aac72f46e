'use client';

// Tells the user, once per start, when the host found the conversation history
// unreadable and started a new one (the old file is kept under another name):
// otherwise past chats would simply be gone without a word.
import { useEffect } from 'react';
import toast from 'react-hot-toast';
import { databaseAvailable, takeDatabaseNotice } from '@/memory/database';

/** Long enough to be read, since it is not repeated; it can be closed sooner. */
export const DATABASE_NOTICE_MS = 20_000;

export function DatabaseNotice() {
  useEffect(() => {
    if (!databaseAvailable()) return;
    takeDatabaseNotice().then(
      (notice) => {
        if (!notice) return;
        toast.error(
          (shown) => (
            <span className="flex items-start gap-2">
              <span>{notice}</span>
              <button
                type="button"
                aria-label="Close notice"
                className="shrink-0 rounded px-1 text-ink3 hover:text-ink1"
                onClick={() => toast.dismiss(shown.id)}
              >
                ×
              </button>
            </span>
          ),
          { duration: DATABASE_NOTICE_MS },
        );
      },
      // The database's own failures are told where they happen.
      () => undefined,
    );
  }, []);
  return null;
}
