'use client';

// The command palette: a filtered list of the shell's actions, driven by the keyboard.
import { useEffect, useMemo, useRef, useState } from 'react';
import { filterActions, type PaletteAction } from './paletteActions';

export interface CommandPaletteProps {
  open: boolean;
  onClose: () => void;
  actions: readonly PaletteAction[];
}

export function CommandPalette({ open, onClose, actions }: CommandPaletteProps) {
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const shown = useMemo(() => filterActions(actions, query), [actions, query]);

  useEffect(() => {
    if (!open) return;
    setQuery('');
    setSelected(0);
    const frame = requestAnimationFrame(() => input.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [open]);

  const choose = (action: PaletteAction | undefined) => {
    onClose();
    action?.run();
  };

  // The latest list and selection for the window listener, without re-binding it on each key.
  const live = useRef({ shown, selected, onClose, choose });
  live.current = { shown, selected, onClose, choose };

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      const { shown: rows, selected: at } = live.current;
      if (event.key === 'Escape') {
        event.preventDefault();
        live.current.onClose();
      } else if (event.key === 'ArrowDown') {
        event.preventDefault();
        setSelected(Math.max(0, Math.min(at + 1, rows.length - 1)));
      } else if (event.key === 'ArrowUp') {
        event.preventDefault();
        setSelected(Math.max(at - 1, 0));
      } else if (event.key === 'Enter') {
        event.preventDefault();
        live.current.choose(rows[at]);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);

  useEffect(() => {
    const row = list.current?.querySelector<HTMLElement>(`[data-index="${selected}"]`);
    row?.scrollIntoView?.({ block: 'nearest' });
  }, [selected]);

  if (!open) return null;
  return (
    <div
      className="fixed inset-0 z-50 bg-black/40"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Command palette"
        className="mx-auto w-full max-w-lg overflow-hidden rounded-xl border border-line2 bg-canvas text-ink1 shadow-2xl"
        style={{ marginTop: '18vh' }}
      >
        <div className="flex items-center gap-2 border-b border-line px-3">
          <input
            ref={input}
            value={query}
            onChange={(event) => {
              setQuery(event.target.value);
              setSelected(0);
            }}
            placeholder="Type a command…"
            aria-label="Command search"
            className="h-11 flex-1 bg-transparent text-sm outline-none placeholder:text-ink3"
          />
          <kbd className="rounded border border-line px-1.5 text-[11px] text-ink3">esc</kbd>
        </div>
        <ul ref={list} role="listbox" aria-label="Commands" className="max-h-[320px] overflow-y-auto py-1">
          {shown.length === 0 && <li className="px-3 py-2 text-sm text-ink2">No matching commands.</li>}
          {shown.map((action, index) => (
            <li
              key={action.id}
              role="option"
              aria-selected={index === selected}
              data-index={index}
              onMouseEnter={() => setSelected(index)}
              onClick={() => choose(action)}
              className={`flex cursor-pointer items-center justify-between px-3 py-2 text-sm ${
                index === selected ? 'bg-brand-soft text-ink1' : 'text-ink1'
              }`}
            >
              <span>{action.label}</span>
              {action.hint && <span className="text-xs text-ink3">{action.hint}</span>}
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}
