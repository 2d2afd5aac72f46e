// The one store of the remote browser pane: what the pane shows of the agent's
// browser (address, tabs, latest picture, overlays), who drives it, and the
// execution timeline. The browser tools write it after each action; the pane
// reads it and writes it from the user's controls. No React here.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { BROWSER_HOME_URL } from './pane';

/** Where the pane and browser_open start when given no address. */
export const START_PAGE_URL = BROWSER_HOME_URL;
export const START_PAGE_TITLE = 'DuckDuckGo';
export const PLACEHOLDER_TAB_ID = 'tab-default';
export const TIMELINE_LIMIT = 50;
export const ZOOM_MIN = 50;
export const ZOOM_MAX = 200;

export type ControlMode = 'ai' | 'user' | 'paused' | 'waiting_auth';
export type ExecutionState = 'IDLE' | 'USER_CONTROLLED' | 'PAUSED' | 'WAITING_FOR_AUTHENTICATION' | 'RESUMING';

export interface PaneTab {
  id: string;
  title: string;
  url: string;
}

export interface AgentCursor {
  x: number;
  y: number;
  active: boolean;
  label: string;
}

export interface HighlightedElement {
  selector: string;
  label: string;
  box?: { x: number; y: number; width: number; height: number };
}

export interface TimelineItem {
  id: string;
  /** Local time "HH:MM:SS". */
  timestamp: string;
  action: string;
  status: string;
  detail?: string;
  durationMs?: number;
}

/** The page's viewport in CSS pixels, as the browser last reported it. */
export interface PageViewport {
  width: number;
  height: number;
}

export const DEFAULT_VIEWPORT: PageViewport = { width: 1280, height: 800 };

export interface RemoteBrowserState {
  isOpen: boolean;
  url: string;
  title: string;
  tabs: PaneTab[];
  activeTabId: string | null;
  controlMode: ControlMode;
  executionState: ExecutionState;
  authMessage: string | null;
  screencastFrame: string | null;
  viewport: PageViewport;
  agentCursor: AgentCursor | null;
  highlightedElement: HighlightedElement | null;
  timeline: TimelineItem[];
  timelineOpen: boolean;
  zoom: number;
  isLoading: boolean;

  setOpen(open: boolean): void;
  toggleOpen(): void;
  setUrl(url: string): void;
  setTitle(title: string): void;
  setTabs(tabs: PaneTab[], activeId?: string | null): void;
  setActiveTabId(id: string | null): void;
  takeControl(): void;
  returnToAi(): void;
  pauseAutomation(): void;
  resumeAutomation(): void;
  requestAuth(message: string): void;
  resolveAuth(): void;
  setFrame(dataUrl: string | null): void;
  setViewport(viewport: PageViewport): void;
  setAgentCursor(cursor: AgentCursor | null): void;
  setHighlightedElement(element: HighlightedElement | null): void;
  /** Puts a new "running" entry first and answers its id. */
  addTimelineItem(action: string, detail?: string): string;
  updateTimelineItem(id: string, status: string, detail?: string, durationMs?: number): void;
  setZoom(percent: number): void;
  setLoading(loading: boolean): void;
  toggleTimeline(): void;
}

export type RemoteBrowserStore = StoreApi<RemoteBrowserState>;

export function placeholderTab(): PaneTab {
  return { id: PLACEHOLDER_TAB_ID, title: START_PAGE_TITLE, url: START_PAGE_URL };
}

const two = (n: number) => String(n).padStart(2, '0');

function clockTime(date: Date): string {
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

function timelineId(now: number): string {
  const suffix = Math.random().toString(36).slice(2, 6).padEnd(4, '0');
  return `tl-${now}-${suffix}`;
}

export function clampZoom(percent: number): number {
  if (!Number.isFinite(percent)) return 100;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, percent));
}

export function createRemoteBrowserStore(now: () => number = Date.now): RemoteBrowserStore {
  return createStore<RemoteBrowserState>()((set, get) => {
    // A hand-over is a moment, not work under way: its entry is done at once.
    // A sign-in request waits for the user and is done when control comes back.
    let waitingAuthItem: string | null = null;
    const note = (action: string, detail: string) => {
      const id = get().addTimelineItem(action, detail);
      get().updateTimelineItem(id, 'done');
    };
    const endAuthWait = () => {
      if (waitingAuthItem !== null) get().updateTimelineItem(waitingAuthItem, 'done');
      waitingAuthItem = null;
    };
    return {
      isOpen: false,
      url: START_PAGE_URL,
      title: START_PAGE_TITLE,
      tabs: [placeholderTab()],
      activeTabId: PLACEHOLDER_TAB_ID,
      controlMode: 'ai',
      executionState: 'IDLE',
      authMessage: null,
      screencastFrame: null,
      viewport: DEFAULT_VIEWPORT,
      agentCursor: null,
      highlightedElement: null,
      timeline: [],
      timelineOpen: true,
      zoom: 100,
      isLoading: false,

      setOpen: (open) => set({ isOpen: open }),
      toggleOpen: () => set((s) => ({ isOpen: !s.isOpen })),
      setUrl: (url) => set({ url }),
      setTitle: (title) => set({ title }),
      setTabs(tabs, activeId) {
        const list = tabs.length > 0 ? tabs.map((t) => ({ ...t })) : [placeholderTab()];
        const active = activeId ?? list[0]?.id ?? null;
        set({ tabs: list, activeTabId: active });
      },
      setActiveTabId: (id) => set({ activeTabId: id }),
      takeControl() {
        note('Human Takeover', 'User assumed direct control of the browser.');
        set({ controlMode: 'user', executionState: 'USER_CONTROLLED' });
      },
      returnToAi() {
        endAuthWait();
        note('AI Control Resumed', 'User handed browser control back to AI agent.');
        set({ controlMode: 'ai', executionState: 'RESUMING', authMessage: null });
      },
      pauseAutomation() {
        note('Automation Paused', 'Agent paused by user.');
        set({ controlMode: 'paused', executionState: 'PAUSED' });
      },
      resumeAutomation() {
        note('Automation Resumed', 'Agent resumed.');
        set({ controlMode: 'ai', executionState: 'RESUMING' });
      },
      requestAuth(message) {
        endAuthWait();
        waitingAuthItem = get().addTimelineItem('Authentication Required', message);
        set({
          controlMode: 'waiting_auth',
          executionState: 'WAITING_FOR_AUTHENTICATION',
          authMessage: message,
          isOpen: true,
        });
      },
      resolveAuth() {
        endAuthWait();
        note('Authentication Verified', 'User completed authentication.');
        set({ controlMode: 'ai', executionState: 'RESUMING', authMessage: null });
      },
      setFrame: (dataUrl) => set({ screencastFrame: dataUrl }),
      setViewport(viewport) {
        if (!(viewport.width > 0 && viewport.height > 0)) return;
        const current = get().viewport;
        if (current.width !== viewport.width || current.height !== viewport.height) set({ viewport });
      },
      setAgentCursor: (cursor) => set({ agentCursor: cursor }),
      setHighlightedElement: (element) => set({ highlightedElement: element }),
      addTimelineItem(action, detail) {
        const at = now();
        const item: TimelineItem = { id: timelineId(at), timestamp: clockTime(new Date(at)), action, status: 'running' };
        if (detail !== undefined) item.detail = detail;
        set((s) => ({ timeline: [item, ...s.timeline].slice(0, TIMELINE_LIMIT) }));
        return item.id;
      },
      updateTimelineItem(id, status, detail, durationMs) {
        set((s) => ({
          timeline: s.timeline.map((item) => {
            if (item.id !== id) return item;
            const next: TimelineItem = { ...item, status };
            if (detail !== undefined) next.detail = detail;
            if (durationMs !== undefined) next.durationMs = durationMs;
            return next;
          }),
        }));
      },
      setZoom: (percent) => set({ zoom: clampZoom(percent) }),
      setLoading: (loading) => set({ isLoading: loading }),
      toggleTimeline: () => set((s) => ({ timelineOpen: !s.timelineOpen })),
    };
  });
}

/** The page's one pane store. */
export const remoteBrowserStore: RemoteBrowserStore = createRemoteBrowserStore();
