'use client';

// The header: mark, tab pills, search, execution plane, Workspace pane
// toggles, settings and the user menu.
import { useState } from 'react';
import { useStore } from 'zustand';
import type { StoreApi } from 'zustand/vanilla';
import type { RunModeStore } from '@/backend/runMode';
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

const pill = (active: boolean) =>
  `rounded-full px-3 py-1 text-sm ${active ? 'bg-brand-soft font-medium text-ink1' : 'text-ink2 hover:bg-sec hover:text-ink1'}`;

function BrowserToggle({ store }: { store: StoreApi<RemoteBrowserState> }) {
  const open = useStore(store, (s) => s.isOpen);
  const busy = useStore(store, (s) => s.executionState !== 'IDLE');
  const label = open ? 'Hide remote browser' : 'Show remote browser';
  return (
    <button type="button" title={label} aria-label={label} aria-pressed={open} onClick={() => store.getState().toggleOpen()} className={pill(open)}>
      Browser{busy && <span data-pulse className="ml-1 inline-block h-2 w-2 animate-pulse rounded-full bg-ok" />}
    </button>
  );
}

export function HeaderBar({ activeTab, onTabChange, onSearchFocus, filesOpen, onToggleFiles, deps }: HeaderBarProps) {
  const mode = useStore(deps.runMode, (s) => s.mode);
  const [menuOpen, setMenuOpen] = useState(false);
  const shown = mode ?? 'auto';
  const filesLabel = filesOpen ? 'Hide files pane' : 'Show files pane';

  return (
    <header className="flex h-[52px] shrink-0 items-center gap-3 border-b border-line bg-canvas px-4 text-ink1">
      <div className="flex items-center gap-2 font-semibold tracking-wide">
        <span aria-hidden="true" className="inline-block h-5 w-5 rounded-md bg-brand" />
        ORVANE
      </div>
      <nav aria-label="Primary" className="flex items-center gap-1">
        {SHELL_TABS.map((tab) => (
          <button key={tab.id} type="button" aria-current={activeTab === tab.id ? 'page' : undefined} onClick={() => onTabChange(tab.id)} className={pill(activeTab === tab.id)}>
            {tab.label}
          </button>
        ))}
      </nav>
      <div className="ml-auto flex items-center gap-2">
        <button type="button" aria-label="Focus command input" onClick={onSearchFocus} className="hidden items-center gap-2 rounded-md border border-line px-2 py-1 text-sm text-ink2 md:flex">
          Search <kbd className="text-[11px] text-ink3">{paletteShortcutHint(deps.platform)}</kbd>
        </button>
        <button
          type="button"
          title={`Execution plane: ${shown} (click to toggle between local and backend)`}
          aria-label="Toggle execution plane"
          onClick={() => {
            const next = mode === 'local' ? 'backend' : 'local';
            deps.runMode.getState().setMode(next);
            deps.notify(`Switched execution plane to ${next} mode`);
          }}
          className="hidden rounded-md border border-line px-2 py-1 text-xs text-ink2 lg:block"
        >
          {shown}
        </button>
        {activeTab === 'home' && (
          <>
            {deps.remoteBrowser && <BrowserToggle store={deps.remoteBrowser} />}
            <button type="button" title={filesLabel} aria-label={filesLabel} aria-pressed={filesOpen} onClick={onToggleFiles} className={pill(filesOpen)}>
              Files
            </button>
          </>
        )}
        <button type="button" title="Settings" aria-label="Open settings" onClick={() => onTabChange('settings')} className="rounded-md px-2 py-1 text-ink2 hover:bg-sec">
          <span aria-hidden="true">⚙</span>
        </button>
        <div className="relative">
          <button
            type="button"
            title="Account & User Menu"
            aria-label="Open user menu"
            aria-expanded={menuOpen}
            onClick={() => setMenuOpen((o) => !o)}
            className="h-8 w-8 rounded-full bg-brand text-sm font-semibold text-white"
          >
            U
          </button>
          {menuOpen && (
            <div role="menu" className="absolute right-0 top-10 z-40 w-40 rounded-lg border border-line2 bg-canvas py-1 shadow-lg">
              <button
                type="button"
                role="menuitem"
                className="block w-full px-3 py-1.5 text-left text-sm hover:bg-sec"
                onClick={() => {
                  setMenuOpen(false);
                  onTabChange('settings');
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
                  setMenuOpen(false);
                  deps.logOut();
                }}
              >
                Log Out
              </button>
            </div>
          )}
        </div>
      </div>
    </header>
  );
}
