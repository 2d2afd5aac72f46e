'use client';

// Two panes side by side with a draggable separator; the first pane's width
// is kept per split in web storage.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { clampSplitWidth, readSplitWidth, writeSplitWidth, type StorageSource } from './layoutStorage';
import { localStore } from '@/core/storage';

export interface ResizableSplitProps {
  first: ReactNode;
  /** Nothing here shows the first pane alone, at full width. */
  second: ReactNode;
  storageKey: string;
  defaultFirstPx: number;
  minFirstPx: number;
  maxFirstPx?: number;
  minSecondPx?: number;
  className?: string;
  /** Web storage; the page's own when absent (tests pass theirs). */
  storage?: StorageSource;
  /** A fixed first-pane width without a separator (the collapsed sidebar's rail). */
  firstFixedPx?: number;
}

export function ResizableSplit({
  first,
  second,
  storageKey,
  defaultFirstPx,
  minFirstPx,
  maxFirstPx = Number.POSITIVE_INFINITY,
  minSecondPx = 200,
  className = '',
  storage = localStore,
  firstFixedPx,
}: ResizableSplitProps) {
  const container = useRef<HTMLDivElement>(null);
  // The stored width shows as stored until the first drag or window resize.
  const [width, setWidth] = useState(() => readSplitWidth(storageKey, defaultFirstPx, storage));
  // One split may serve several keys in turn (the Workspace's side panes):
  // a new key starts from its own stored width.
  const [widthKey, setWidthKey] = useState(storageKey);
  if (widthKey !== storageKey) {
    setWidthKey(storageKey);
    setWidth(readSplitWidth(storageKey, defaultFirstPx, storage));
  }
  const drag = useRef<{ startX: number; startWidth: number } | null>(null);
  const limits = { minFirstPx, maxFirstPx, minSecondPx };
  const limitsRef = useRef(limits);
  limitsRef.current = limits;

  const clamp = useCallback((w: number) => {
    const measured = container.current?.getBoundingClientRect().width ?? 0;
    return clampSplitWidth(w, measured, limitsRef.current);
  }, []);

  useEffect(() => {
    const onMove = (event: MouseEvent) => {
      const start = drag.current;
      if (!start) return;
      const next = clamp(start.startWidth + (event.clientX - start.startX));
      setWidth(next);
      writeSplitWidth(storageKey, next, storage);
    };
    const onUp = () => {
      drag.current = null;
    };
    const onResize = () => setWidth((w) => clamp(w));
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    window.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
      window.removeEventListener('resize', onResize);
    };
  }, [clamp, storageKey, storage]);

  // The panes keep their places in the tree whatever shows, so the first
  // pane's content is never remounted by a pane opening or closing beside it.
  const alone = second === null || second === undefined || second === false;
  const split = !alone && firstFixedPx === undefined;
  const firstStyle = alone ? undefined : { width: firstFixedPx ?? width };
  return (
    <div ref={container} className={`flex min-h-0 min-w-0 ${className}`}>
      <div
        className={`min-h-0 min-w-0 overflow-hidden ${alone ? 'flex-1' : 'shrink-0'}`}
        style={firstStyle}
        data-split-first={storageKey}
      >
        {first}
      </div>
      {split && (
        <div
          role="separator"
          aria-orientation="vertical"
          aria-label="Resize panels"
          title="Drag to resize — double-click to reset"
          className="w-[6px] shrink-0 cursor-col-resize bg-line hover:bg-brand/40"
          onMouseDown={(event) => {
            event.preventDefault();
            drag.current = { startX: event.clientX, startWidth: width };
          }}
          onDoubleClick={() => {
            const next = clamp(defaultFirstPx);
            setWidth(next);
            writeSplitWidth(storageKey, next, storage);
          }}
        />
      )}
      {!alone && <div className="min-h-0 min-w-0 flex-1 overflow-hidden">{second}</div>}
    </div>
  );
}
