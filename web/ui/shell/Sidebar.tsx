'use client';

// The expanded sidebar: new task, search, the tabs, the recent conversations
// grouped by day, and the footer with status, theme, collapse, log-out and
// the local data size.
import { useEffect, useMemo, useState } from 'react';
import { useStore } from 'zustand';
import type { RunModeStore } from '@/backend/runMode';
import { APP_VERSION } from '@/core/version';
import type { Conversation } from '@/memory/types';
import { formatBytes } from '@/ui/files/formatBytes';
import { dayGroupLabel } from './dayGroupLabel';
import { statusLine } from './health';
import { SHELL_TABS, type ShellTab } from './tabs';
import { ThemeButton } from './ThemeButton';
import type { ThemeStore } from './themeStore';
import { UpdateSlot } from './updateSlot';

export const RECENT_LIMIT = 30;
/** How often the status line asks a local model server whether it still answers. */
export const LOCAL_SERVER_RECHECK_MS = 30_000;
/** How often it asks a server that did not answer: the line clears soon after it is back. */
export const LOCAL_SERVER_DOWN_RECHECK_MS = 3_000;

export interface SidebarDeps {
  runMode: RunModeStore;
  theme?: ThemeStore;
  hostPresent: () => boolean;
  databaseAvailable: () => boolean;
  listConversations: (limit: number) => Promise<Conversation[]>;
  /** Calls the listener after every change to the saved conversations; answers the unsubscribe. */
  watchConversations?: (listener: () => void) => () => void;
  dbSize: () => Promise<number>;
  logout: () => void;
  now?: () => number;
}

export interface SidebarProps {
  activeTab: ShellTab;
  onTabChange: (tab: ShellTab) => void;
  onNewTask: () => void;
  onOpenRun: (conversationId: string, title: string) => void;
  onCollapse: () => void;
  deps: SidebarDeps;
}

interface Group {
  label: string;
  items: Conversation[];
}

/** Conversations under their day headings, in list order. */
export function groupByDay(items: readonly Conversation[], now: number): Group[] {
  const groups: Group[] = [];
  for (const item of items) {
    const label = dayGroupLabel(item.updatedAt || item.createdAt || now, new Date(now));
    const last = groups[groups.length - 1];
    if (last && last.label === label) last.items.push(item);
    else if (groups.some((g) => g.label === label)) groups.find((g) => g.label === label)!.items.push(item);
    else groups.push({ label, items: [item] });
  }
  return groups;
}

export function Sidebar({ activeTab, onTabChange, onNewTask, onOpenRun, onCollapse, deps }: SidebarProps) {
  const [search, setSearch] = useState('');
  const [runs, setRuns] = useState<Conversation[]>([]);
  const [loading, setLoading] = useState(false);
  const [size, setSize] = useState<number | null>(null);
  const health = useStore(deps.runMode, (s) => statusLine(s, deps.hostPresent()));
  const watchLocalServer = useStore(deps.runMode, (s) => s.mode === 'local' && s.llmConfig?.provider === 'ollama');
  const localServerDown = useStore(deps.runMode, (s) => s.localServerUp === false);

  // A local model server can stop after start-up; the status line keeps asking
  // it, more often while it does not answer.
  const checkLocalServer = () => void deps.runMode.getState().checkLocalServer().catch(() => undefined);
  useEffect(() => {
    if (watchLocalServer) checkLocalServer();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [watchLocalServer]);
  useEffect(() => {
    if (!watchLocalServer) return undefined;
    const timer = setInterval(checkLocalServer, localServerDown ? LOCAL_SERVER_DOWN_RECHECK_MS : LOCAL_SERVER_RECHECK_MS);
    return () => clearInterval(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [watchLocalServer, localServerDown]);

  useEffect(() => {
    let live = true;
    if (!deps.databaseAvailable()) return undefined;
    // Read at mount and again after each change, one read at a time: a change
    // during a read asks for one more.
    let reading = false;
    let again = false;
    const read = () => {
      if (reading) {
        again = true;
        return;
      }
      reading = true;
      // Every save grows the database: the size is read with the list.
      deps.dbSize().then((bytes) => live && setSize(bytes), () => undefined);
      deps
        .listConversations(RECENT_LIMIT)
        .then((list) => live && setRuns(list), () => undefined)
        .finally(() => {
          reading = false;
          if (!live) return;
          setLoading(false);
          if (again) {
            again = false;
            read();
          }
        });
    };
    setLoading(true);
    read();
    const unwatch = deps.watchConversations?.(read);
    return () => {
      live = false;
      unwatch?.();
    };
    // The deps are fixed for the shell's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const needle = search.trim().toLowerCase();
  const shown = useMemo(
    () => (needle === '' ? runs : runs.filter((r) => r.title.toLowerCase().includes(needle))),
    [runs, needle],
  );
  const groups = useMemo(() => groupByDay(shown, (deps.now ?? Date.now)()), [shown, deps.now]);

  return (
    <aside className="flex h-full flex-col border-r border-line bg-soft text-ink1" aria-label="Sidebar">
      <div className="p-3">
        <button type="button" onClick={onNewTask} className="w-full rounded-lg bg-brand px-3 py-2 text-sm font-medium text-white">
          New task
        </button>
        <input
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          placeholder="Search tasks"
          aria-label="Search tasks"
          className="mt-3 w-full rounded-md border border-line bg-canvas px-2 py-1.5 text-sm outline-none placeholder:text-ink3"
        />
      </div>
      <p className="px-4 pb-1 text-[11px] font-semibold uppercase tracking-wide text-ink3">Workspace</p>
      <nav aria-label="Destinations" className="flex flex-col px-2">
        {SHELL_TABS.map((tab) => (
          <button
            key={tab.id}
            type="button"
            aria-current={activeTab === tab.id ? 'page' : undefined}
            onClick={() => onTabChange(tab.id)}
            className={`rounded-md px-2 py-1.5 text-left text-sm ${activeTab === tab.id ? 'bg-brand-soft font-medium' : 'hover:bg-sec'}`}
          >
            {tab.label}
          </button>
        ))}
      </nav>
      <div className="mt-3 min-h-0 flex-1 overflow-y-auto px-2" aria-label="Recent runs" role="region">
        {loading ? (
          [0, 1, 2, 3].map((i) => <div key={i} data-placeholder className="mb-2 h-10 animate-pulse rounded-md bg-sec" />)
        ) : groups.length === 0 ? (
          <p className="px-2 py-3 text-xs text-ink2">
            {needle !== '' ? 'No runs match your search.' : 'No runs yet — start a task from Workspace.'}
          </p>
        ) : (
          groups.map((group) => (
            <div key={group.label} className="mb-2">
              <p className="px-2 py-1 text-[11px] font-semibold text-ink3">{group.label}</p>
              {group.items.map((run) => {
                const title = run.title || 'Untitled run';
                return (
                  <button
                    key={run.id}
                    type="button"
                    title={title}
                    aria-label={`Continue run ${title} in chat`}
                    onClick={() => onOpenRun(run.id, title)}
                    className="block w-full rounded-md px-2 py-1.5 text-left hover:bg-sec"
                  >
                    <span className="block truncate text-sm">{title}</span>
                    <span className="block text-[11px] text-ink2">
                      {run.messageCount} msgs{run.provider ? ` · ${run.provider}` : ''}
                    </span>
                  </button>
                );
              })}
            </div>
          ))
        )}
      </div>
      <footer className="border-t border-line p-3 text-xs text-ink2">
        <p data-testid="sidebar-status">{health}</p>
        <div className="mt-2 flex items-center gap-1">
          <ThemeButton store={deps.theme} />
          <button type="button" onClick={onCollapse} aria-label="Collapse sidebar" title="Collapse sidebar" className="rounded-md px-2 py-1 hover:bg-sec">
            «
          </button>
          <button type="button" onClick={deps.logout} aria-label="Log out" title="Log out" className="rounded-md px-2 py-1 hover:bg-sec">
            Log out
          </button>
        </div>
        <p className="mt-2">
          Local data <span data-testid="local-data-size">{size === null ? '—' : formatBytes(size)}</span>
        </p>
        <div className="flex items-center justify-between gap-2">
          <p>v{APP_VERSION}</p>
          <UpdateSlot />
        </div>
      </footer>
    </aside>
  );
}
