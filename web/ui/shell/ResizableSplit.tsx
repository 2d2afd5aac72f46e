'use client';

// Two panes side by side with a draggable separator; the first pane's width
// is kept per split in web storage.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useLayoutEffectInBrowser } from '@/ui/common/layoutEffect';
import { clampSplitWidth, readSplitWidth, storedSplitWidth, writeSplitWidth, type StorageSource } from './layoutStorage';
import { localStore } from '@/core/storage';


export interface ResizableSplitProps {
  first: ReactNode;
  /** Nothing here shows the first pane alone, at full width. */
  second: ReactNode;
  storageKey: string;
  defaultFirstPx: number;
  /**
   * The default as a share of the split's width, at most defaultFirstPx: a
   * side pane that needs room (the browser's picture) gets the rest. Used
   * while the user has not set a width of their own.
   */
  defaultFirstShare?: number;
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
  defaultFirstShare,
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
  // Whether the width is the default, which follows the split's width until the user sets one.
  const usesDefault = useRef(storedSplitWidth(storageKey, storage) === null);
  if (widthKey !== storageKey) {
    setWidthKey(storageKey);
    setWidth(readSplitWidth(storageKey, defaultFirstPx, storage));
    usesDefault.current = storedSplitWidth(storageKey, storage) === null;
  }
  const drag = useRef<{ startX: number; startWidth: number } | null>(null);
  const limits = { minFirstPx, maxFirstPx, minSecondPx };
  const limitsRef = useRef(limits);
  limitsRef.current = limits;

  const clamp = useCallback((w: number) => {
    const measured = container.current?.getBoundingClientRect().width ?? 0;
    return clampSplitWidth(w, measured, limitsRef.current);
  }, []);

  const defaults = useRef({ defaultFirstPx, defaultFirstShare });
  defaults.current = { defaultFirstPx, defaultFirstShare };
  const defaultWidth = useCallback(() => {
    const { defaultFirstPx: px, defaultFirstShare: share } = defaults.current;
    const measured = container.current?.getBoundingClientRect().width ?? 0;
    return clamp(share !== undefined && measured > 0 ? Math.min(px, Math.round(measured * share)) : px);
  }, [clamp]);

  useEffect(() => {
    const onMove = (event: MouseEvent) => {
      const start = drag.current;
      if (!start) return;
      const next = clamp(start.startWidth + (event.clientX - start.startX));
      usesDefault.current = false;
      setWidth(next);
      writeSplitWidth(storageKey, next, storage);
    };
    const onUp = () => {
      drag.current = null;
    };
    const onResize = () => setWidth((w) => (usesDefault.current && defaults.current.defaultFirstShare !== undefined ? defaultWidth() : clamp(w)));
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    window.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
      window.removeEventListener('resize', onResize);
    };
  }, [clamp, defaultWidth, storageKey, storage]);

  // The panes keep their places in the tree whatever shows, so the first
  // pane's content is never remounted by a pane opening or closing beside it.
  const alone = second === null || second === undefined || second === false;
  const split = !alone && firstFixedPx === undefined;

  // A default that depends on the split's width is set once the split is laid out.
  useLayoutEffectInBrowser(() => {
    if (split && usesDefault.current && defaultFirstShare !== undefined) setWidth(defaultWidth());
  }, [split, storageKey, defaultFirstShare, defaultWidth]);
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
            const next = defaultWidth();
            setWidth(next);
            writeSplitWidth(storageKey, next, storage);
          }}
        />
      )}
      {!alone && <div className="min-h-0 min-w-0 flex-1 overflow-hidden">{second}</div>}
    </div>
  );
}
