'use client';

// The remote browser pane: a live picture of the agent's browser with its tabs,
// address bar, zoom and execution timeline, and the hand-over of control to the
// user. The browser itself is a real window placed off screen; what the user
// sees here are its screenshots, and what they click or type while they hold
// control is sent to it.
import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type RefObject, type WheelEvent } from 'react';
import { useStore } from 'zustand';
import {
  addressFor,
  closeTab,
  forwardClick,
  forwardKey,
  forwardWheel,
  goBack,
  goForward,
  navigateFromAddressBar,
  openNewTab,
  refresh,
  selectTab,
  startLivePicture,
} from '@/browser/paneControl';
import { remoteBrowserStore, type ControlMode, type RemoteBrowserStore } from '@/browser/remoteBrowserStore';

const BADGES: Record<ControlMode, { text: string; tone: string }> = {
  ai: { text: 'AI CONTROL', tone: 'bg-sky-900/60 text-sky-200' },
  user: { text: 'USER CONTROL', tone: 'bg-emerald-900/60 text-emerald-200' },
  waiting_auth: { text: 'AUTH REQUIRED', tone: 'bg-amber-900/60 text-amber-200' },
  paused: { text: 'PAUSED', tone: 'bg-slate-700 text-slate-200' },
};

// Who drives the browser, as the footer says it: during a sign-in the user does.
const FOOTERS: Record<ControlMode, string> = {
  ai: 'ORVANE AI agent is managing this browser session. Click "Take Control" to intervene anytime.',
  user: '● You have direct control — clicks, typing, and navigation go to this browser.',
  waiting_auth:
    '● You have control to sign in — clicks and typing go to this browser. Press "I Have Signed In — Resume Agent" when done.',
  paused: 'The agent is paused and does nothing in this browser until you resume it.',
};

const iconButton =
  'rounded p-1 text-slate-300 hover:bg-slate-800 hover:text-slate-100 focus:outline-none focus:ring-2 focus:ring-slate-500 ' +
  'disabled:opacity-40';

function Icon({ d, className = '' }: { d: string; className?: string }) {
  return (
    <svg viewBox="0 0 24 24" aria-hidden="true" className={`h-4 w-4 ${className}`} fill="none" stroke="currentColor" strokeWidth={2}>
      <path d={d} strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

const ICONS = {
  globe: 'M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM3 12h18M12 3c2.5 2.5 3.5 5.5 3.5 9s-1 6.5-3.5 9c-2.5-2.5-3.5-5.5-3.5-9s1-6.5 3.5-9z',
  back: 'M15 18l-6-6 6-6',
  forward: 'M9 6l6 6-6 6',
  refresh: 'M20 12a8 8 0 1 1-2.3-5.7M20 4v5h-5',
  plus: 'M12 5v14M5 12h14',
  close: 'M6 6l12 12M18 6L6 18',
  minus: 'M5 12h14',
  pause: 'M9 5v14M15 5v14',
  play: 'M7 5l12 7-12 7z',
  timeline: 'M4 6h16M4 12h10M4 18h6',
};

/** Below this pane width the timeline goes under the picture, which then takes the whole width. */
export const TIMELINE_BESIDE_MIN_PX = 900;

interface Size {
  width: number;
  height: number;
}

/** An element's content size, followed as it changes; null before it is laid out. */
function useSize(ref: RefObject<HTMLElement>, active: boolean): Size | null {
  const [size, setSize] = useState<Size | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!active || !el || typeof ResizeObserver === 'undefined') return undefined;
    const measure = () => setSize(el.clientWidth > 0 ? { width: el.clientWidth, height: el.clientHeight } : null);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref, active]);
  return size;
}

/** The picture's size when it fills the area, its shape kept; null until both are known. */
export function fittedPicture(area: Size | null, frame: Size | null): Size | null {
  if (!area || !frame || frame.width <= 0 || frame.height <= 0) return null;
  const scale = Math.min(area.width / frame.width, area.height / frame.height);
  return { width: Math.floor(frame.width * scale), height: Math.floor(frame.height * scale) };
}

export interface RemoteBrowserPaneProps {
  store?: RemoteBrowserStore;
  className?: string;
}

export function RemoteBrowserPane({ store = remoteBrowserStore, className = '' }: RemoteBrowserPaneProps) {
  const isOpen = useStore(store, (s) => s.isOpen);
  const url = useStore(store, (s) => s.url);
  const tabs = useStore(store, (s) => s.tabs);
  const activeTabId = useStore(store, (s) => s.activeTabId);
  const controlMode = useStore(store, (s) => s.controlMode);
  const authMessage = useStore(store, (s) => s.authMessage);
  const frame = useStore(store, (s) => s.screencastFrame);
  const viewport = useStore(store, (s) => s.viewport);
  const agentCursor = useStore(store, (s) => s.agentCursor);
  const highlighted = useStore(store, (s) => s.highlightedElement);
  const timeline = useStore(store, (s) => s.timeline);
  const timelineOpen = useStore(store, (s) => s.timelineOpen);
  const zoom = useStore(store, (s) => s.zoom);
  const isLoading = useStore(store, (s) => s.isLoading);
  const [address, setAddress] = useState(url);
  const picture = useRef<HTMLImageElement>(null);
  const pane = useRef<HTMLElement>(null);
  const area = useRef<HTMLDivElement>(null);
  const paneSize = useSize(pane, isOpen);
  const areaSize = useSize(area, isOpen);
  const [frameSize, setFrameSize] = useState<Size | null>(null);
  // The picture fills the pane: the timeline sits beside it only when the pane is wide.
  const timelineBeside = paneSize !== null && paneSize.width >= TIMELINE_BESIDE_MIN_PX;
  const fitted = fittedPicture(areaSize, frameSize);

  useEffect(() => setAddress(url), [url]);

  useEffect(() => {
    if (!isOpen) return undefined;
    return startLivePicture();
  }, [isOpen, activeTabId]);

  if (!isOpen) return null;

  const actions = store.getState();
  const pictureBox = () => {
    const rect = picture.current?.getBoundingClientRect();
    return rect ? { left: rect.left, top: rect.top, width: rect.width, height: rect.height } : null;
  };
  const onClick = (event: MouseEvent) => {
    const box = pictureBox();
    if (box) void forwardClick(event.clientX, event.clientY, box);
  };
  const onWheel = (event: WheelEvent) => {
    const box = pictureBox();
    if (box) void forwardWheel(event.clientX, event.clientY, box, event.deltaX, event.deltaY);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (controlMode !== 'user' && controlMode !== 'waiting_auth') return;
    event.preventDefault();
    void forwardKey(event.key, event.code);
  };
  const badge = BADGES[controlMode];

  return (
    <section ref={pane} aria-label="Remote browser" className={`flex min-h-0 flex-col border-l border-slate-800 bg-slate-950 ${className}`}>
      {/* A narrow pane (a small window) wraps its rows, so every control stays inside it. */}
      <header className="flex flex-wrap items-center gap-x-2 gap-y-1 border-b border-slate-800 px-3 py-2">
        <Icon d={ICONS.globe} className="shrink-0 text-sky-400" />
        <span className="min-w-0 truncate text-sm font-semibold text-slate-100">Remote browser</span>
        <span className="h-2 w-2 shrink-0 animate-pulse rounded-full bg-sky-400" aria-hidden="true" />
        <span data-testid="control-badge" className={`shrink-0 whitespace-nowrap rounded px-2 py-0.5 text-[10px] font-semibold ${badge.tone}`}>
          {badge.text}
        </span>
        <div className="ml-auto flex shrink-0 items-center gap-1">
          {controlMode === 'ai' ? (
            <button type="button" title="Click to take manual control of the browser" onClick={actions.takeControl}
              className="whitespace-nowrap rounded bg-emerald-700 px-2 py-1 text-xs text-white hover:bg-emerald-600">
              Take Control
            </button>
          ) : (
            <button type="button" title="Return control to AI agent to continue task" onClick={actions.returnToAi}
              className="whitespace-nowrap rounded bg-sky-700 px-2 py-1 text-xs text-white hover:bg-sky-600">
              Return to AI
            </button>
          )}
          {controlMode === 'paused' ? (
            <button type="button" className={iconButton} title="Resume Automation" aria-label="Resume Automation"
              onClick={actions.resumeAutomation}>
              <Icon d={ICONS.play} />
            </button>
          ) : (
            <button type="button" className={iconButton} title="Pause Automation" aria-label="Pause Automation"
              onClick={actions.pauseAutomation}>
              <Icon d={ICONS.pause} />
            </button>
          )}
          <button type="button" className={iconButton} title="Toggle Execution Timeline" aria-label="Toggle Execution Timeline"
            aria-pressed={timelineOpen} onClick={actions.toggleTimeline}>
            <Icon d={ICONS.timeline} />
          </button>
          <button type="button" className={iconButton} title="Close Remote Browser" aria-label="Close Remote Browser"
            onClick={() => actions.setOpen(false)}>
            <Icon d={ICONS.close} />
          </button>
        </div>
      </header>

      <div role="tablist" aria-label="Browser tabs" className="flex items-center gap-1 overflow-x-auto border-b border-slate-800 px-2 py-1">
        {tabs.map((tab) => (
          <div key={tab.id} className={`flex max-w-[12rem] items-center gap-1 rounded-full px-2 py-0.5 text-xs ${
            tab.id === activeTabId ? 'bg-slate-700 text-slate-100' : 'bg-slate-900 text-slate-400'}`}>
            <button type="button" role="tab" aria-selected={tab.id === activeTabId} className="truncate"
              onClick={() => selectTab(tab.id)}>
              {tab.title || 'Tab'}
            </button>
            <button type="button" aria-label={`Close ${tab.title || 'Tab'}`} className="rounded-full hover:bg-slate-600"
              onClick={() => void closeTab(tab.id)}>
              <Icon d={ICONS.close} className="h-3 w-3" />
            </button>
          </div>
        ))}
        <button type="button" className={iconButton} title="New Tab" aria-label="New Tab" onClick={() => void openNewTab()}>
          <Icon d={ICONS.plus} />
        </button>
      </div>

      <div className="flex flex-wrap items-center gap-1 border-b border-slate-800 px-2 py-1">
        <button type="button" className={iconButton} title="Back" aria-label="Back" onClick={() => void goBack()}>
          <Icon d={ICONS.back} />
        </button>
        <button type="button" className={iconButton} title="Forward" aria-label="Forward" onClick={() => void goForward()}>
          <Icon d={ICONS.forward} />
        </button>
        <button type="button" className={iconButton} title="Refresh" aria-label="Refresh" onClick={() => void refresh()}>
          <Icon d={ICONS.refresh} className={isLoading ? 'animate-spin' : ''} />
        </button>
        <input
          aria-label="Address"
          placeholder="Search or enter web address"
          value={address}
          onChange={(event) => setAddress(event.target.value)}
          onKeyDown={(event) => {
            if (event.key !== 'Enter') return;
            event.preventDefault();
            setAddress(addressFor(address));
            void navigateFromAddressBar(address);
          }}
          className="min-w-[10rem] flex-1 rounded border border-slate-700 bg-slate-900 px-2 py-1 text-xs text-slate-100 placeholder:text-slate-500 focus:outline-none focus:ring-1 focus:ring-slate-500"
        />
        <div className="ml-auto flex shrink-0 items-center gap-1">
          <button type="button" className={iconButton} title="Zoom out" aria-label="Zoom out" onClick={() => actions.setZoom(zoom - 10)}>
            <Icon d={ICONS.minus} />
          </button>
          <span className="w-10 text-center text-xs text-slate-400" data-testid="zoom">{zoom}%</span>
          <button type="button" className={iconButton} title="Zoom in" aria-label="Zoom in" onClick={() => actions.setZoom(zoom + 10)}>
            <Icon d={ICONS.plus} />
          </button>
        </div>
      </div>

      {controlMode === 'waiting_auth' && (
        <div role="alert" className="flex items-center gap-3 border-b border-amber-800 bg-amber-950/60 px-3 py-2">
          <div className="min-w-0 flex-1">
            <p className="text-sm font-semibold text-amber-200">Authentication Required</p>
            <p className="text-xs text-amber-100">{authMessage || 'Please sign in or enter OTP directly into the browser below.'}</p>
          </div>
          <button type="button" onClick={actions.resolveAuth} className="rounded bg-amber-600 px-2 py-1 text-xs text-white hover:bg-amber-500">
            I Have Signed In — Resume Agent
          </button>
        </div>
      )}

      <div className={`flex min-h-0 flex-1 ${timelineBeside ? '' : 'flex-col'}`}>
        <div
          ref={area}
          data-testid="picture-area"
          tabIndex={0}
          onClick={onClick}
          onWheel={onWheel}
          onKeyDown={onKeyDown}
          className="relative min-h-0 flex-1 overflow-auto bg-slate-900 focus:outline-none focus:ring-1 focus:ring-sky-700"
        >
          {frame ? (
            <div
              className={`relative mx-auto ${fitted ? '' : 'w-full'}`}
              style={{ transform: `scale(${zoom / 100})`, transformOrigin: 'top center', ...(fitted ?? {}) }}
            >
              <img
                ref={picture}
                src={frame}
                alt="Live browser rendering"
                draggable={false}
                onLoad={(event) => {
                  const { naturalWidth: width, naturalHeight: height } = event.currentTarget;
                  if (width !== frameSize?.width || height !== frameSize?.height) setFrameSize({ width, height });
                }}
                className="block h-full w-full select-none"
              />
              {controlMode === 'ai' && agentCursor && (
                <div data-testid="agent-cursor" className="pointer-events-none absolute"
                  style={{ left: `${(agentCursor.x / viewport.width) * 100}%`, top: `${(agentCursor.y / viewport.height) * 100}%` }}>
                  <span className="block h-3 w-3 -translate-x-1/2 -translate-y-1/2 rounded-full bg-sky-400 ring-2 ring-white" />
                  <span className="ml-2 rounded bg-sky-700 px-1 text-[10px] text-white">{agentCursor.label}</span>
                </div>
              )}
              {controlMode === 'ai' && highlighted?.box && (
                <div data-testid="highlight" className="pointer-events-none absolute border-2 border-amber-400"
                  style={{
                    left: `${(highlighted.box.x / viewport.width) * 100}%`,
                    top: `${(highlighted.box.y / viewport.height) * 100}%`,
                    width: `${(highlighted.box.width / viewport.width) * 100}%`,
                    height: `${(highlighted.box.height / viewport.height) * 100}%`,
                  }}>
                  <span className="absolute -top-4 left-0 rounded bg-amber-500 px-1 text-[10px] text-black">{highlighted.label}</span>
                </div>
              )}
            </div>
          ) : (
            <div className="flex h-full flex-col items-center justify-center gap-2 p-6 text-center">
              <p className="text-sm font-semibold text-slate-200">ORVANE Interactive Browser</p>
              <p className="max-w-sm text-xs text-slate-400">
                Enter a URL in the address bar above or instruct the agent to begin autonomous web navigation.
              </p>
              <p className="max-w-sm text-[11px] text-slate-500">
                The agent&apos;s Chrome runs in a real window placed off screen; this pane shows its pictures.
              </p>
            </div>
          )}
        </div>

        {timelineOpen && (
          <aside
            aria-label="Execution Timeline"
            className={`shrink-0 overflow-y-auto border-slate-800 p-2 ${timelineBeside ? 'w-56 border-l' : 'max-h-[40%] border-t'}`}
          >
            <h3 className="mb-2 text-xs font-semibold text-slate-300">
              Execution Timeline <span className="text-slate-500">{timeline.length}</span>
            </h3>
            {timeline.length === 0 ? (
              <p className="text-xs text-slate-500">No actions executed yet.</p>
            ) : (
              <ol className="space-y-2">
                {timeline.map((item) => (
                  <li key={item.id} className="rounded border border-slate-800 p-2 text-xs">
                    <div className="flex items-center justify-between gap-2">
                      <span className="font-medium text-slate-200">{item.action}</span>
                      <span className="text-[10px] text-slate-500">{item.timestamp}</span>
                    </div>
                    {item.detail && <p className="break-all text-slate-400">{item.detail}</p>}
                    <div className="flex items-center justify-between">
                      <span className={item.status === 'success' || item.status === 'done' ? 'text-emerald-400' : item.status === 'running' ? 'animate-pulse text-sky-400' : 'text-slate-400'}>
                        {item.status.toUpperCase()}
                      </span>
                      {item.durationMs !== undefined && <span className="text-slate-500">{item.durationMs}ms</span>}
                    </div>
                  </li>
                ))}
              </ol>
            )}
          </aside>
        )}
      </div>

      <footer className="border-t border-slate-800 px-3 py-1 text-[11px] text-slate-400">
        {FOOTERS[controlMode]}
      </footer>
    </section>
  );
}
