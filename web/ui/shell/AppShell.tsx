'use client';

// The page's root component: sidebar (or rail), header, the tab shown, the
// split panes beside the Command Center, the palette and the dialogs above.
// The Workspace stays mounted while another tab is shown, so a running task
// and its chat survive tab changes; the other tabs mount only while active.
import { useCallback, useEffect, useMemo, useRef, useState, type ComponentType, type ReactNode } from 'react';
import { useStore } from 'zustand';
import type { StoreApi } from 'zustand/vanilla';
import { SESSION_EXPIRED_EVENT } from '@/backend/client';
import type { RunModeStore } from '@/backend/runMode';
import { RECHECK_INTERVAL_MS } from '@/backend/session';
import type { PermissionCall } from '@/desktop/permissions';
import type { ConversationResumeStore } from '@/memory/resume';
import type { Conversation } from '@/memory/types';
import { CommandCenter } from '@/ui/command-center/CommandCenter';
import type { PdfPreviewRenderer } from '@/ui/command-center/ReaderDrawer';
import type { ConversationDeps } from '@/conversation/state';
import { FilesPane } from '@/ui/files/FilesPane';
import { CommandPalette } from './CommandPalette';
import { HeaderBar, NO_BROWSER, type RemoteBrowserState } from './HeaderBar';
import {
  ENTERED_KEY,
  EXPLICIT_LOGOUT_KEY,
  FILES_OPEN_KEY,
  readItem,
  SIDEBAR_COLLAPSED_KEY,
  readFlag,
  writeFlag,
  writeItem,
  type StorageSource,
} from './layoutStorage';
import { notify as postNotice } from './notifications';
import { shellActions } from './paletteActions';
import { PermissionBanner } from './PermissionBanner';
import { ResizableSplit } from './ResizableSplit';
import { Sidebar } from './Sidebar';
import { SidebarRail } from './SidebarRail';
import { SHELL_TABS, type ShellTab } from './tabs';
import { nextChoice, type ThemeStore } from './themeStore';

export { SESSION_EXPIRED_EVENT };

/** What a tab other than the Workspace is given. */
export interface TabContext {
  openRun: (conversationId: string, title: string) => void;
}

/** Decides between the login gate and the app, when the build has a gate. */
export interface ShellGate {
  /** The start-up check: whether the app may be shown. */
  check: () => Promise<boolean>;
  /** The periodic re-check while the app shows: false returns to the gate. */
  recheck?: () => Promise<boolean>;
  /** Told how the user entered: without an account, that is a choice of the local plane. */
  LoginGate: ComponentType<{ onAuthenticated: (entry: 'account' | 'local') => void }>;
}

export interface ShellDeps {
  commandCenter: ConversationDeps;
  /** The reader drawer's preview of a PDF. */
  renderPdfPreview?: PdfPreviewRenderer;
  runMode: RunModeStore;
  theme: ThemeStore;
  resumeStore: ConversationResumeStore;
  resumeConversation: (conversationId: string, title: string) => Promise<boolean>;
  hostPresent: () => boolean;
  databaseAvailable: () => boolean;
  listConversations: (limit: number) => Promise<Conversation[]>;
  watchConversations?: (listener: () => void) => () => void;
  dbSize: () => Promise<number>;
  /** The backend log-out; it ends the session and announces the expiry. */
  logout: () => Promise<void>;
  /** Forgets the stored login tokens. */
  clearSession: () => Promise<void>;
  confirm: (question: string) => boolean;
  reload: () => void;
  storage: StorageSource;
  /** Storage kept across a reload of the window only (a web process that died comes back there). */
  session?: StorageSource;
  callHost: PermissionCall;
  gate?: ShellGate;
  remoteBrowser?: StoreApi<RemoteBrowserState>;
  renderBrowserPane?: () => ReactNode;
  openProfilePicker?: () => void;
  /** Always-mounted dialogs above the shell (approval, confirmations, profile picker). */
  overlays?: ReactNode;
  views?: Partial<Record<Exclude<ShellTab, 'home'>, (context: TabContext) => ReactNode>>;
  platform?: string;
}

/** The Command Center's default share beside the remote browser pane. */
export const BROWSER_SPLIT_SHARE = 0.4;
const NO_PROFILE_PICKER = 'The Chrome profile picker is not available in this build yet.';
// Stands in while the build has no remote browser pane: never open.

const noStorage: StorageSource = () => undefined;

function MissingView({ label }: { label: string }) {
  return <p className="py-10 text-center text-sm text-ink2">{label} is not part of this build yet.</p>;
}

export function AppShell({ deps }: { deps: ShellDeps }) {
  const [tab, setTab] = useState<ShellTab>('home');
  // A reload within a run the user already entered (the web process died) skips the gate; a log-out does not.
  const [authenticated, setAuthenticated] = useState(
    () =>
      deps.gate === undefined ||
      (readFlag(ENTERED_KEY, deps.session ?? noStorage) && readItem(EXPLICIT_LOGOUT_KEY, deps.storage) !== 'true'),
  );
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [collapsed, setCollapsed] = useState(() => readFlag(SIDEBAR_COLLAPSED_KEY, deps.storage));
  const [filesOpen, setFilesOpen] = useState(() => readFlag(FILES_OPEN_KEY, deps.storage));
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const entered = useRef(authenticated && deps.gate !== undefined);
  const browserOpen = useStore(deps.remoteBrowser ?? NO_BROWSER, (s) => s.isOpen);
  const notify = useCallback((text: string) => postNotice(text), []);

  useEffect(() => {
    deps.theme.getState().applyStored();
    let live = true;
    // A user who entered from the gate while the check ran keeps the app.
    const settle = (ok: boolean) => live && !entered.current && setAuthenticated(ok);
    if (deps.gate) void deps.gate.check().then(settle, () => settle(false));
    const expired = () => {
      writeItem(EXPLICIT_LOGOUT_KEY, 'true', deps.storage);
      entered.current = false;
      if (deps.gate) setAuthenticated(false);
    };
    window.addEventListener(SESSION_EXPIRED_EVENT, expired);
    return () => {
      live = false;
      window.removeEventListener(SESSION_EXPIRED_EVENT, expired);
    };
  }, [deps]);

  useEffect(() => {
    if (deps.gate) writeFlag(ENTERED_KEY, authenticated, deps.session ?? noStorage);
  }, [authenticated, deps]);

  // The session is checked again every 50 minutes while the app shows.
  useEffect(() => {
    const recheck = deps.gate?.recheck;
    if (!authenticated || !recheck) return;
    let live = true;
    const timer = setInterval(() => {
      void recheck().then(
        (kept) => live && !kept && setAuthenticated(false),
        () => undefined,
      );
    }, RECHECK_INTERVAL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [authenticated, deps]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'k') {
        event.preventDefault();
        setPaletteOpen((open) => !open);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const newTask = useCallback(() => {
    deps.resumeStore.getState().requestFresh();
    setTab('home');
    requestAnimationFrame(() => inputRef.current?.focus());
  }, [deps]);

  const openRun = useCallback(
    (conversationId: string, title: string) => {
      setTab('home');
      deps.resumeConversation(conversationId, title).then(
        (shown) => !shown && setTab('chat-history'),
        () => setTab('chat-history'),
      );
    },
    [deps],
  );

  const toggleSidebar = useCallback(() => {
    setCollapsed((was) => {
      writeFlag(SIDEBAR_COLLAPSED_KEY, !was, deps.storage);
      return !was;
    });
  }, [deps]);

  const toggleFiles = useCallback(() => {
    setFilesOpen((was) => {
      writeFlag(FILES_OPEN_KEY, !was, deps.storage);
      return !was;
    });
  }, [deps]);

  // Header log-out: the tokens are gone from every store before the reload,
  // whether or not the backend answered.
  const headerLogOut = useCallback(async () => {
    if (!deps.confirm('Are you sure you want to log out?')) return;
    notify('Logging out…');
    writeItem(EXPLICIT_LOGOUT_KEY, 'true', deps.storage);
    await deps.logout().catch(() => undefined);
    await deps.clearSession().catch(() => undefined);
    deps.reload();
  }, [deps, notify]);

  const sidebarLogOut = useCallback(() => {
    writeItem(EXPLICIT_LOGOUT_KEY, 'true', deps.storage);
    void deps.logout().catch(() => undefined);
  }, [deps]);

  const themeChoice = useStore(deps.theme, (s) => s.choice);
  const actions = useMemo(
    () =>
      shellActions({
        sidebarCollapsed: collapsed,
        filesOpen,
        newChat: newTask,
        goTo: setTab,
        toggleSidebar,
        toggleFiles: () => {
          setTab('home');
          toggleFiles();
        },
        openProfile: () => (deps.openProfilePicker ? deps.openProfilePicker() : notify(NO_PROFILE_PICKER)),
        cycleTheme: () => deps.theme.getState().setChoice(nextChoice(themeChoice)),
      }),
    [collapsed, filesOpen, newTask, toggleSidebar, toggleFiles, deps, notify, themeChoice],
  );

  if (!authenticated && deps.gate) {
    const { LoginGate } = deps.gate;
    return (
      <LoginGate
        onAuthenticated={(entry) => {
          try {
            deps.storage()?.removeItem(EXPLICIT_LOGOUT_KEY);
          } catch {
            // Nothing to undo.
          }
          // Without an account nothing typed may go to the backend.
          if (entry === 'local') deps.runMode.getState().setMode('local');
          entered.current = true;
          setAuthenticated(true);
        }}
      />
    );
  }

  const commandCenter = (
    <CommandCenter
      className="h-full min-h-0"
      deps={deps.commandCenter}
      inputRef={inputRef}
      renderPdfPreview={deps.renderPdfPreview}
    />
  );
  const browserPane = browserOpen && deps.renderBrowserPane ? deps.renderBrowserPane() : null;
  // The browser pane wins when both side panes are open.
  const sidePane = browserPane ?? (filesOpen ? <FilesPane /> : null);
  const byBrowser = browserPane !== null;
  const workspaceBody = (
    <ResizableSplit
      storageKey={byBrowser ? 'home-browser' : 'home-files'}
      defaultFirstPx={byBrowser ? 520 : 560}
      // The browser's picture needs the room: the Command Center takes 40 % by default.
      defaultFirstShare={byBrowser ? BROWSER_SPLIT_SHARE : undefined}
      minFirstPx={byBrowser ? 360 : 420}
      minSecondPx={byBrowser ? 440 : 380}
      storage={deps.storage}
      className="h-full"
      first={
        <div className={sidePane ? 'h-full' : 'mx-auto h-full w-full max-w-[896px] p-6'}>{commandCenter}</div>
      }
      second={sidePane}
    />
  );

  const otherTab = tab === 'home' ? null : SHELL_TABS.find((t) => t.id === tab)!;
  const view = otherTab ? deps.views?.[otherTab.id as Exclude<ShellTab, 'home'>] : undefined;

  const main = (
    <div className="flex h-full min-w-0 flex-col">
      <HeaderBar
        activeTab={tab}
        onTabChange={setTab}
        onSearchFocus={() => setPaletteOpen(true)}
        filesOpen={filesOpen}
        onToggleFiles={toggleFiles}
        deps={{ runMode: deps.runMode, remoteBrowser: deps.remoteBrowser, notify, logOut: () => void headerLogOut(), platform: deps.platform }}
      />
      <main className="relative min-h-0 flex-1 bg-page">
        <section
          aria-label="Workspace"
          hidden={tab !== 'home'}
          data-tab="home"
          // The display class would otherwise win over the hidden attribute and
          // leave the Workspace above the tab shown.
          className={`${tab === 'home' ? 'flex' : 'hidden'} h-full flex-col overflow-hidden`}
        >
          <PermissionBanner call={deps.callHost} />
          <div className="min-h-0 flex-1">{workspaceBody}</div>
        </section>
        {otherTab && (
          <section aria-label={otherTab.label} data-tab={otherTab.id} className="h-full overflow-y-auto">
            <div className="mx-auto max-w-[896px] p-6">
              {view ? view({ openRun }) : <MissingView label={otherTab.label} />}
            </div>
          </section>
        )}
      </main>
    </div>
  );

  const sidebar = (
    <Sidebar
      activeTab={tab}
      onTabChange={setTab}
      onNewTask={newTask}
      onOpenRun={openRun}
      onCollapse={toggleSidebar}
      deps={{
        runMode: deps.runMode,
        theme: deps.theme,
        hostPresent: deps.hostPresent,
        databaseAvailable: deps.databaseAvailable,
        listConversations: deps.listConversations,
        watchConversations: deps.watchConversations,
        dbSize: deps.dbSize,
        logout: sidebarLogOut,
      }}
    />
  );

  return (
    <div className="flex h-screen bg-canvas text-ink1">
      <ResizableSplit
        storageKey="shell-sidebar"
        defaultFirstPx={272}
        minFirstPx={220}
        maxFirstPx={340}
        minSecondPx={200}
        storage={deps.storage}
        className="h-full w-full"
        firstFixedPx={collapsed ? 64 : undefined}
        first={
          collapsed ? (
            <SidebarRail activeTab={tab} onTabChange={setTab} onNewTask={newTask} onExpand={toggleSidebar} />
          ) : (
            sidebar
          )
        }
        second={main}
      />
      <CommandPalette open={paletteOpen} onClose={() => setPaletteOpen(false)} actions={actions} />
      {deps.overlays}
    </div>
  );
}
