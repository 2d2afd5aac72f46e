'use client';

// The header: mark, tab pills, search, execution plane, Workspace pane
// toggles, settings and the user menu. It stays one 52 px row: controls that
// do not fit (or that a narrow window leaves out) fold into the "More
// controls" menu beside the settings button, so each one stays reachable.
import { useEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { useLayoutEffectInBrowser } from '@/ui/common/layoutEffect';
import { useStore } from 'zustand';
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { RunModeStore } from '@/backend/runMode';
import { FOLD_BELOW_WINDOW_PX, foldedControls, sameIds } from './headerFold';
import { SHELL_TABS, paletteShortcutHint, type ShellTab } from './tabs';

/** What the header needs of the remote browser pane. */
export interface RemoteBrowserState {
  isOpen: boolean;
  executionState: string;
  toggleOpen(): void;
}

export interface HeaderDeps {
  runMode: RunModeStore;
  /** Absent while the remote browser pane is not part of the build: no Browser toggle. */
  remoteBrowser?: StoreApi<RemoteBrowserState>;
  notify: (text: string) => void;
  logOut: () => void;
  platform?: string;
}

export interface HeaderBarProps {
  activeTab: ShellTab;
  onTabChange: (tab: ShellTab) => void;
  onSearchFocus: () => void;
  filesOpen: boolean;
  onToggleFiles: () => void;
  deps: HeaderDeps;
}


const ROW_GAP_PX = 8;
const MORE_BUTTON_PX = 32 + ROW_GAP_PX;

const pill = (active: boolean) =>
  `shrink-0 whitespace-nowrap rounded-full px-3 py-1 text-sm ${active ? 'bg-brand-soft font-medium text-ink1' : 'text-ink2 hover:bg-sec hover:text-ink1'}`;
const menuItem = 'flex w-full items-center justify-between gap-3 px-3 py-1.5 text-left text-sm hover:bg-sec';

/** One control of the header, shown in the row or as an entry of the overflow menu. */
interface Control {
  id: string;
  label: string;
  /** Its entry in the overflow menu; the label when absent. */
  menuLabel?: string;
  /** Its accessible name, the same in the row and in the menu. */
  name?: string;
  title?: string;
  pressed?: boolean;
  current?: boolean;
  pulse?: boolean;
  hint?: string;
  run: () => void;
  /** How it looks in the row. */
  rowClass: string;
}

function usePopup() {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return undefined;
    const outside = (event: PointerEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) setOpen(false);
    };
    const escape = (event: KeyboardEvent) => event.key === 'Escape' && setOpen(false);
    window.addEventListener('pointerdown', outside);
    window.addEventListener('keydown', escape);
    return () => {
      window.removeEventListener('pointerdown', outside);
      window.removeEventListener('keydown', escape);
    };
  }, [open]);
  return { open, setOpen, box };
}

function Pulse() {
  return <span data-pulse className="ml-1 inline-block h-2 w-2 animate-pulse rounded-full bg-ok" />;
}

function RowButton({ control }: { control: Control }) {
  return (
    <button
      type="button"
      data-fold={control.id}
      title={control.title}
      aria-label={control.name}
      aria-pressed={control.pressed}
      aria-current={control.current ? 'page' : undefined}
      onClick={control.run}
      className={control.rowClass}
    >
      {control.label}
      {control.hint && (
        <>
          {' '}
          <kbd className="text-[11px] text-ink3">{control.hint}</kbd>
        </>
      )}
      {control.pulse && <Pulse />}
    </button>
  );
}

function MoreMenu({ controls }: { controls: Control[] }) {
  const { open, setOpen, box } = usePopup();
  return (
    <div className="relative" ref={box}>
      <button
        type="button"
        title="More controls"
        aria-label="More controls"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="h-8 w-8 rounded-md text-ink2 hover:bg-sec"
      >
        <span aria-hidden="true">⋯</span>
      </button>
      {open && (
        <div role="menu" aria-label="More controls" className="absolute right-0 top-10 z-40 w-56 rounded-lg border border-line2 bg-canvas py-1 shadow-lg">
          {controls.map((control) => (
            <button
              key={control.id}
              type="button"
              role="menuitem"
              aria-label={control.name}
              aria-current={control.current ? 'page' : undefined}
              className={`${menuItem} ${control.current || control.pressed ? 'font-medium text-ink1' : 'text-ink2'}`}
              onClick={() => {
                setOpen(false);
                control.run();
              }}
            >
              <span>
                {control.menuLabel ?? control.label}
                {control.pulse && <Pulse />}
              </span>
              {control.hint && <kbd className="text-[11px] text-ink3">{control.hint}</kbd>}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function UserMenu({ onSettings, logOut }: { onSettings: () => void; logOut: () => void }) {
  const { open, setOpen, box } = usePopup();
  return (
    <div className="relative" ref={box}>
      <button
        type="button"
        title="Account & User Menu"
        aria-label="Open user menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="h-8 w-8 rounded-full bg-brand text-sm font-semibold text-white"
      >
        U
      </button>
      {open && (
        <div role="menu" className="absolute right-0 top-10 z-40 w-40 rounded-lg border border-line2 bg-canvas py-1 shadow-lg">
          <button
            type="button"
            role="menuitem"
            className="block w-full px-3 py-1.5 text-left text-sm hover:bg-sec"
            onClick={() => {
              setOpen(false);
              onSettings();
            }}
          >
            Settings
          </button>
          <hr className="my-1 border-line" />
          <button
            type="button"
            role="menuitem"
            className="block w-full px-3 py-1.5 text-left text-sm text-danger hover:bg-danger-soft"
            onClick={() => {
              setOpen(false);
              logOut();
            }}
          >
            Log Out
          </button>
        </div>
      )}
    </div>
  );
}

// Stands in while the build has no remote browser pane: never open.
/** The browser pane's state where no pane is wired in: closed. */
export const NO_BROWSER = createStore<RemoteBrowserState>()(() => ({ isOpen: false, executionState: 'IDLE', toggleOpen() {} }));

/** The header's foldable controls, in the order the row shows them. */
function useControls({ activeTab, onTabChange, onSearchFocus, filesOpen, onToggleFiles, deps }: HeaderBarProps): Control[] {
  const mode = useStore(deps.runMode, (s) => s.mode);
  const browser = deps.remoteBrowser ?? NO_BROWSER;
  const browserOpen = useStore(browser, (s) => s.isOpen);
  const browserBusy = useStore(browser, (s) => s.executionState !== 'IDLE');
  const shown = mode ?? 'auto';
  const controls: Control[] = SHELL_TABS.map((tab) => ({
    id: `tab:${tab.id}`,
    label: tab.label,
    current: activeTab === tab.id,
    run: () => onTabChange(tab.id),
    rowClass: pill(activeTab === tab.id),
  }));
  controls.push({
    id: 'search',
    label: 'Search',
    name: 'Focus command input',
    hint: paletteShortcutHint(deps.platform),
    run: onSearchFocus,
    rowClass: 'flex shrink-0 items-center gap-2 whitespace-nowrap rounded-md border border-line px-2 py-1 text-sm text-ink2',
  });
  controls.push({
    id: 'plane',
    label: shown,
    menuLabel: `Execution plane: ${shown}`,
    name: 'Toggle execution plane',
    title: `Execution plane: ${shown} (click to toggle between local and backend)`,
    run: () => {
      const next = mode === 'local' ? 'backend' : 'local';
      deps.runMode.getState().setMode(next);
      deps.notify(`Switched execution plane to ${next} mode`);
    },
    rowClass: 'shrink-0 whitespace-nowrap rounded-md border border-line px-2 py-1 text-xs text-ink2',
  });
  if (activeTab === 'home') {
    if (deps.remoteBrowser) {
      const label = browserOpen ? 'Hide remote browser' : 'Show remote browser';
      controls.push({
        id: 'browser',
        label: 'Browser',
        menuLabel: label,
        name: label,
        title: label,
        pressed: browserOpen,
        pulse: browserBusy,
        run: () => browser.getState().toggleOpen(),
        rowClass: pill(browserOpen),
      });
    }
    const filesLabel = filesOpen ? 'Hide files pane' : 'Show files pane';
    controls.push({
      id: 'files',
      label: 'Files',
      menuLabel: filesLabel,
      name: filesLabel,
      title: filesLabel,
      pressed: filesOpen,
      run: onToggleFiles,
      rowClass: pill(filesOpen),
    });
  }
  return controls;
}

// The tab pills go first (the sidebar and its rail list the tabs too), from
// the right; the Workspace toggles stay longest.
const FOLD_ORDER = [
  ...SHELL_TABS.map((tab) => `tab:${tab.id}`).reverse(),
  'plane',
  'search',
  'files',
  'browser',
];

/**
 * Folds the row's controls to the header's width, measured before each paint.
 * The controls in the row are measured every time; a folded one keeps the
 * width it last had there.
 */
function useFolding(ids: readonly string[]) {
  const header = useRef<HTMLElement>(null);
  const fixed = useRef<HTMLDivElement>(null);
  const widths = useRef(new Map<string, number>());
  const [folded, setFolded] = useState<ReadonlySet<string>>(new Set());
  const [, remeasure] = useState(0);

  useLayoutEffectInBrowser(() => {
    const el = header.current;
    if (!el) return;
    el.querySelectorAll<HTMLElement>('[data-fold]').forEach((item) => {
      widths.current.set(item.dataset.fold!, item.offsetWidth + ROW_GAP_PX);
    });
    const present = FOLD_ORDER.filter((id) => ids.includes(id));
    // A control never seen in the row is shown once to learn its width.
    const unknown = present.filter((id) => !widths.current.has(id));
    const forced = new Set(present.filter((id) => window.innerWidth < (FOLD_BELOW_WINDOW_PX[id] ?? 0)));
    let next: Set<string>;
    if (unknown.length > 0) {
      next = new Set([...folded].filter((id) => !unknown.includes(id)));
    } else {
      const style = getComputedStyle(el);
      const padding = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
      const gap = parseFloat(style.columnGap) || 0;
      const mark = (el.firstElementChild as HTMLElement | null)?.offsetWidth ?? 0;
      const available = el.clientWidth - padding - mark - (fixed.current?.offsetWidth ?? 0) - 2 * gap;
      const items = present.map((id) => ({ id, width: widths.current.get(id)! }));
      next = el.clientWidth > 0 ? foldedControls(items, available, MORE_BUTTON_PX, forced) : forced;
    }
    if (!sameIds(next, folded)) setFolded(next);
  });

  useEffect(() => {
    const el = header.current;
    if (!el || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(() => remeasure((n) => n + 1));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  return { header, fixed, folded };
}

export function HeaderBar(props: HeaderBarProps) {
  const { onTabChange, deps } = props;
  const controls = useControls(props);
  const { header, fixed, folded } = useFolding(controls.map((c) => c.id));
  const inRow = (id: string) => !folded.has(id);
  const tabs = controls.filter((c) => c.id.startsWith('tab:'));
  const others = controls.filter((c) => !c.id.startsWith('tab:'));
  const menu = controls.filter((c) => folded.has(c.id));

  return (
    <header ref={header} className="relative z-30 flex h-[52px] shrink-0 items-center gap-3 border-b border-line bg-canvas px-4 text-ink1">
      <div className="flex shrink-0 items-center gap-2 font-semibold tracking-wide">
        <span aria-hidden="true" className="inline-block h-5 w-5 rounded-md bg-brand" />
        ORVANE
      </div>
      <div className="flex min-w-0 flex-1 items-center gap-2 overflow-hidden">
        <nav aria-label="Primary" className="flex items-center gap-2">
          {tabs.filter((c) => inRow(c.id)).map((c) => <RowButton key={c.id} control={c} />)}
        </nav>
        <div className="ml-auto flex items-center gap-2">
          {others.filter((c) => inRow(c.id)).map((c) => <RowButton key={c.id} control={c} />)}
        </div>
      </div>
      <HeaderEnd fixedRef={fixed} more={menu.length > 0 ? <MoreMenu controls={menu} /> : null}>
        <button type="button" title="Settings" aria-label="Open settings" onClick={() => onTabChange('settings')} className="rounded-md px-2 py-1 text-ink2 hover:bg-sec">
          <span aria-hidden="true">⚙</span>
        </button>
        <UserMenu onSettings={() => onTabChange('settings')} logOut={deps.logOut} />
      </HeaderEnd>
    </header>
  );
}

/** The controls that never fold, with the overflow menu before them. */
function HeaderEnd({ fixedRef, more, children }: { fixedRef: RefObject<HTMLDivElement>; more: ReactNode; children: ReactNode }) {
  return (
    <div className="flex shrink-0 items-center gap-2">
      {more}
      <div ref={fixedRef} className="flex items-center gap-2">
        {children}
      </div>
    </div>
  );
}
