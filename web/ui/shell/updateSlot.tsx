'use client';

// Where the update check button sits. The notifier is mounted in the root
// layout, above every screen; a button fixed over the page's corner covers
// what lies there (the Send button, a Settings radio button), so the shell
// offers it a place of its own in the sidebar's footer or the rail. Without
// one (the login gate) the button stays fixed at the bottom right.
import { useCallback, useRef } from 'react';
import { createStore } from 'zustand/vanilla';

export interface UpdateSlotState {
  element: HTMLElement | null;
  /** The rail's narrow column: an icon instead of the words. */
  compact: boolean;
}

export const updateSlotStore = createStore<UpdateSlotState>()(() => ({ element: null, compact: false }));

/** The place the update check button is drawn into while this is mounted. */
export function UpdateSlot({ compact = false, className = '' }: { compact?: boolean; className?: string }) {
  const mine = useRef<HTMLElement | null>(null);
  const attach = useCallback(
    (element: HTMLDivElement | null) => {
      if (element) {
        mine.current = element;
        updateSlotStore.setState({ element, compact });
        return;
      }
      // The rail's slot may already have replaced the sidebar's.
      if (updateSlotStore.getState().element === mine.current) updateSlotStore.setState({ element: null, compact: false });
      mine.current = null;
    },
    [compact],
  );
  return <div ref={attach} data-update-slot className={className} />;
}
