'use client';

// The Settings tab: a resizable list of sections beside one scrolling column
// of cards. The list follows the scroll (the last card whose top is near the
// top of the area), a click scrolls its card into place, and the three
// maintenance actions (prune, purge, vacuum) run one at a time.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import toast from 'react-hot-toast';
import { useStore } from 'zustand';
import { backendBaseUrl } from '@/backend/baseUrl';
import { backendClient } from '@/backend/client';
import { currentPlane, runModeStore, type RunModeStore } from '@/backend/runMode';
import type { AccountApi } from '@/backend/account';
import { compactDatabase, databaseSize } from '@/memory/database';
import { sandboxStatus } from '@/workspace/workspace';
import { APP_VERSION } from '@/core/version';
import { AgentModeControl } from '../command-center/AgentModeControl';
import { formatBytes } from '../files/formatBytes';
import { ResizableSplit } from '../shell/ResizableSplit';
import { themeStore, type ThemeChoice, type ThemeStore } from '../shell/themeStore';
import type { StorageSource } from '../shell/layoutStorage';
import { BackendKeysCard, MemoryCard, SandboxCard } from './BackendCards';
import { BrowserCard } from './BrowserCard';
import { ChatMemoryLine } from './ChatMemoryLine';
import { HealthPanel, type HealthPanelProps } from './HealthPanel';
import { LocalSandboxStatus } from './LocalSandboxStatus';
import { LocalModeSection } from './LocalModeSection';
import { createMaintenanceRunner, type MaintenanceKind } from './maintenance';
import { McpServersSection } from './McpServersSection';
import type { SyncBackendKey } from './KeyManager';

export interface SettingsSection {
  id: string;
  label: string;
  description: string;
  /** What the section says in local mode, where the hosted backend's part of it does not apply. */
  localDescription?: string;
  /** The section holds only what the hosted backend keeps: local mode leaves it out. */
  backendOnly?: boolean;
}

/** The section list, in its own order (the cards stand in `CARD_ORDER`). */
export const SETTINGS_SECTIONS: readonly SettingsSection[] = [
  { id: 'general', label: 'General', description: 'Session and workspace' },
  { id: 'local', label: 'Local Mode', description: 'Run the agent locally without a backend server' },
  { id: 'agent', label: 'Agent', description: 'Desktop control and the providers powering the agent' },
  { id: 'browser', label: 'Browser', description: 'Chrome profile the agent drives' },
  { id: 'shortcuts', label: 'Keyboard Shortcuts', description: 'Everything is reachable from the keyboard' },
  {
    id: 'sandbox',
    label: 'Sandbox',
    description: 'Restricted command execution — daily usage quota',
    localDescription: 'What programs the agent runs on this computer can see and change',
  },
  { id: 'vision', label: 'Vision', description: 'How ORVANE sees: on-device understanding, grounding, and OCR' },
  { id: 'memory', label: 'Memory', description: 'What ORVANE remembers about you across chats', backendOnly: true },
  { id: 'health', label: 'Health', description: 'System status checks and a diagnostics export' },
  { id: 'advanced', label: 'Advanced', description: 'System information' },
];

export const CARD_ORDER = ['local', 'general', 'agent', 'browser', 'shortcuts', 'sandbox', 'vision', 'memory', 'health', 'advanced'];

/** The sections a plane shows, in list order, each with the description that applies to it. */
export function sectionsFor(local: boolean): SettingsSection[] {
  return SETTINGS_SECTIONS.filter((s) => !(local && s.backendOnly)).map((s) =>
    local && s.localDescription ? { ...s, description: s.localDescription } : s,
  );
}

/** The cards a plane shows, in page order. */
export function cardOrderFor(local: boolean): string[] {
  return CARD_ORDER.filter((id) => !(local && SETTINGS_SECTIONS.find((s) => s.id === id)?.backendOnly));
}

/** A card counts as reached once its top is this close below the area's top. */
export const ACTIVE_OFFSET_PX = 140;
/** Where a clicked card's top comes to rest below the area's top. */
export const SCROLL_MARGIN_PX = 24;

export const SHORTCUTS: ReadonlyArray<{ keys: string[]; label: string }> = [
  { keys: ['Ctrl', 'K'], label: 'Focus the command input from anywhere' },
  { keys: ['Enter'], label: 'Run the command' },
  { keys: ['Esc'], label: 'Dismiss dialogs' },
  { keys: ['Ctrl', 'Shift', 'Space'], label: 'Show / hide the app window (system-wide)' },
];

const FRAMEWORK = ['GTK + WebKitGTK', 'Next.js'].join(' + ');

/**
 * The active section: the last card in page order whose top lies no more than
 * 140 px below the area's top; the list's first entry when none does.
 */
export function activeSection(areaTop: number, cardTops: ReadonlyArray<{ id: string; top: number }>): string {
  let active: string | null = null;
  for (const card of cardTops) if (card.top - areaTop <= ACTIVE_OFFSET_PX) active = card.id;
  return active ?? SETTINGS_SECTIONS[0].id;
}

export interface SettingsPageProps {
  runMode?: RunModeStore;
  theme?: ThemeStore;
  storage?: StorageSource;
  account?: AccountApi;
  syncBackendKey?: SyncBackendKey;
  health?: Pick<HealthPanelProps, 'context' | 'limitMs' | 'launchBrowser' | 'download' | 'now' | 'followSaves'>;
  /** The host call behind db_size, db_vacuum (and the browser's prune). */
  call?: (cmd: 'db_size' | 'db_vacuum') => Promise<unknown>;
  logout?: () => Promise<void>;
  confirm?: (question: string) => boolean;
  /** Cards of other features, mounted when the build has them. */
  visionCard?: ReactNode;
  /** The host's sandbox_status call. */
  sandboxStatus?: () => Promise<unknown>;
}

const hostCall = (cmd: 'db_size' | 'db_vacuum') => (cmd === 'db_size' ? databaseSize() : compactDatabase());
const backendLogout = () => backendClient().logout();
const windowConfirm = (question: string) => window.confirm(question);

const notify = (text: string, tone?: 'ok' | 'error') =>
  tone === 'error' ? toast.error(text) : tone === 'ok' ? toast.success(text) : toast(text);

export function SettingsPage({
  runMode = runModeStore,
  theme = themeStore,
  storage,
  account,
  syncBackendKey,
  health,
  call = hostCall,
  logout = backendLogout,
  confirm = windowConfirm,
  visionCard,
  sandboxStatus: readSandboxStatus = sandboxStatus,
}: SettingsPageProps) {
  const area = useRef<HTMLDivElement>(null);
  // Local mode shows what applies to this computer: no section of the hosted backend's.
  const local = useStore(runMode, (s) => currentPlane(s) === 'local');
  const sections = sectionsFor(local);
  const cardOrder = cardOrderFor(local);
  const [active, setActive] = useState(SETTINGS_SECTIONS[0].id);
  const [dbSize, setDbSize] = useState<number | null>(null);
  const [running, setRunning] = useState<MaintenanceKind | null>(null);
  const [maintained, setMaintained] = useState(0);

  const readDbSize = useCallback(() => {
    call('db_size').then(
      (bytes) => setDbSize(typeof bytes === 'number' ? bytes : null),
      () => setDbSize(null),
    );
  }, [call]);
  useEffect(() => readDbSize(), [readDbSize]);

  const runMaintenance = useMemo(
    () =>
      createMaintenanceRunner({
        setRunning,
        success: (text) => notify(text, 'ok'),
        failure: (text) => notify(text, 'error'),
        refresh: () => {
          readDbSize();
          setMaintained((n) => n + 1);
        },
      }),
    [readDbSize],
  );

  const follow = useCallback(() => {
    const scroller = area.current;
    if (!scroller) return;
    const top = scroller.getBoundingClientRect().top;
    const cards = cardOrderFor(currentPlane(runMode.getState()) === 'local').flatMap((id) => {
      const card = scroller.querySelector<HTMLElement>(`#settings-${id}`);
      return card ? [{ id, top: card.getBoundingClientRect().top }] : [];
    });
    setActive(activeSection(top, cards));
  }, [runMode]);
  useEffect(() => follow(), [follow]);

  const goTo = (id: string) => {
    const scroller = area.current;
    const card = scroller?.querySelector<HTMLElement>(`#settings-${id}`);
    if (scroller && card) {
      const offset = card.getBoundingClientRect().top - scroller.getBoundingClientRect().top - SCROLL_MARGIN_PX;
      scroller.scrollTop += offset;
    }
    setActive(id);
  };

  const vacuum = () =>
    void runMaintenance('vacuum', async () => `Database compacted (${formatBytes(Number(await call('db_vacuum')))})`);

  const nav = (
    <nav aria-label="Settings sections" className="h-full overflow-y-auto pr-3">
      <ul className="space-y-0.5">
        {sections.map((section) => (
          <li key={section.id}>
            <button
              type="button"
              aria-current={active === section.id ? 'true' : undefined}
              onClick={() => goTo(section.id)}
              className={`w-full rounded-md px-2.5 py-1.5 text-left text-sm ${
                active === section.id ? 'bg-brand-soft font-medium text-brand' : 'text-ink2 hover:bg-soft'
              }`}
            >
              {section.label}
            </button>
          </li>
        ))}
      </ul>
    </nav>
  );

  const cards: Record<string, ReactNode> = {
    local: <LocalModeSection store={runMode} syncBackendKey={syncBackendKey} memoryIndexLine={<ChatMemoryLine store={runMode} />} />,
    general: (
      <Card id="general">
        <GeneralRows theme={theme} logout={logout} confirm={confirm} />
      </Card>
    ),
    agent: (
      <Card id="agent">
        <div className="space-y-6">
          <AgentModeControl />
          {!local && <BackendKeysCard api={account} notify={notify} confirm={confirm} />}
          <McpServersSection />
        </div>
      </Card>
    ),
    browser: (
      <BrowserCard
        runMode={runMode}
        maintenanceBusy={running !== null}
        refreshKey={maintained}
        runMaintenance={(action) => runMaintenance('prune', action)}
      />
    ),
    shortcuts: (
      <Card id="shortcuts">
        <ul className="space-y-2">
          {SHORTCUTS.map((shortcut) => (
            <li key={shortcut.label} className="flex items-center gap-3 text-sm">
              <span className="flex gap-1">
                {shortcut.keys.map((key) => (
                  <kbd key={key} className="rounded border border-line2 bg-soft px-1.5 py-0.5 font-mono text-xs text-ink1">
                    {key}
                  </kbd>
                ))}
              </span>
              <span className="text-ink2">{shortcut.label}</span>
            </li>
          ))}
        </ul>
      </Card>
    ),
    sandbox: (
      <Card id="sandbox" local={local}>
        <LocalSandboxStatus status={readSandboxStatus} />
        {!local && <SandboxCard api={account} />}
      </Card>
    ),
    vision: (
      <Card id="vision">
        {visionCard ?? <p className="text-sm text-ink2">The vision settings are not part of this build yet.</p>}
      </Card>
    ),
    memory: (
      <Card id="memory">
        <MemoryCard api={account} notify={notify} confirm={confirm} />
      </Card>
    ),
    health: (
      <Card id="health">
        <HealthPanel runMode={runMode} {...health} />
      </Card>
    ),
    advanced: (
      <Card id="advanced">
        <dl className="grid grid-cols-[10rem_1fr] gap-y-1.5 text-sm">
          <dt className="text-ink2">Version</dt>
          <dd className="text-ink1">{APP_VERSION}</dd>
          <dt className="text-ink2">Backend URL</dt>
          <dd className="break-all text-ink1">{backendBaseUrl()}</dd>
          <dt className="text-ink2">Framework</dt>
          <dd className="text-ink1">{FRAMEWORK}</dd>
          <dt className="text-ink2">Local database</dt>
          <dd className="text-ink1" data-testid="settings-db-size">
            {dbSize === null ? 'size unknown' : formatBytes(dbSize)}
          </dd>
        </dl>
        <p className="mt-4 text-xs text-ink3">Vacuum reclaims space after heavy deletes. Your data is never touched.</p>
        <button type="button" disabled={running !== null} onClick={vacuum} className={`${BUTTON} mt-2`}>
          {running === 'vacuum' ? 'Vacuuming…' : 'Vacuum now'}
        </button>
      </Card>
    ),
  };

  return (
    <ResizableSplit
      storageKey="settings-nav"
      defaultFirstPx={176}
      minFirstPx={140}
      maxFirstPx={264}
      storage={storage}
      className="h-[calc(100vh-7rem)] min-h-[320px]"
      first={nav}
      second={
        <div ref={area} onScroll={follow} data-testid="settings-scroll" className="h-full space-y-6 overflow-y-auto pl-6 pr-1">
          {cardOrder.map((id) => (
            <div key={id}>{cards[id]}</div>
          ))}
        </div>
      }
    />
  );
}

function Card({ id, local = false, children }: { id: string; local?: boolean; children: ReactNode }) {
  const section = sectionsFor(local).find((s) => s.id === id)!;
  return (
    <section id={`settings-${id}`} aria-labelledby={`settings-${id}-title`} className="rounded-lg border border-line p-5">
      <header className="mb-4">
        <h3 id={`settings-${id}-title`} className="text-base font-semibold text-ink1">
          {section.label}
        </h3>
        <p className="text-xs text-ink2">{section.description}</p>
      </header>
      {children}
    </section>
  );
}

const THEME_CHOICES: ThemeChoice[] = ['system', 'light', 'dark'];

function GeneralRows({ theme, logout, confirm }: { theme: ThemeStore; logout: () => Promise<void>; confirm: (q: string) => boolean }) {
  const choice = useStore(theme, (s) => s.choice);
  const signOut = () => {
    if (!confirm('Are you sure you want to log out?')) return;
    notify('Logged out');
    void logout().catch(() => undefined);
  };
  return (
    <div className="divide-y divide-line">
      <Row title="Appearance" line="System follows your OS and reacts to OS changes live.">
        <div role="radiogroup" aria-label="Theme" className="flex gap-1">
          {THEME_CHOICES.map((value) => (
            <label key={value} className="flex items-center gap-1 text-sm text-ink1">
              <input type="radio" name="theme" value={value} checked={choice === value} onChange={() => theme.getState().setChoice(value)} />
              {value}
            </label>
          ))}
        </div>
      </Row>
      <Row title="Sign out" line="End your session and return to the login screen.">
        <button type="button" onClick={signOut} className={BUTTON}>
          Log out
        </button>
      </Row>
      <Row title="Workspace" line="Backend this desktop app talks to.">
        <span className="break-all font-mono text-xs text-ink2">{backendBaseUrl()}</span>
      </Row>
    </div>
  );
}

function Row({ title, line, children }: { title: string; line: string; children: ReactNode }) {
  return (
    <div className="flex flex-wrap items-center gap-3 py-3">
      <div className="min-w-0 flex-1">
        <p className="text-sm font-medium text-ink1">{title}</p>
        <p className="text-xs text-ink2">{line}</p>
      </div>
      {children}
    </div>
  );
}

const BUTTON = 'rounded-md border border-line2 px-3 py-1.5 text-sm text-ink1 hover:bg-soft disabled:cursor-not-allowed disabled:opacity-50';
