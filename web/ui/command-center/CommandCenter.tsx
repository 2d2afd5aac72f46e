'use client';

// The Command Center: the chat-and-agent panel. Its state and every action
// live in a vanilla store (commandCenterStore); this file only draws it and
// forwards the user's input. The conversation follows new content only while
// the user is near its bottom.
import {
  memo,
  useEffect,
  useRef,
  useState,
  type ClipboardEvent,
  type KeyboardEvent,
  type RefObject,
} from 'react';
import { useLayoutEffectInBrowser } from '@/ui/common/layoutEffect';
import { defaultRangeExtractor, observeElementRect, useVirtualizer } from '@tanstack/react-virtual';
import { useStore } from 'zustand';
import { AgentModeControl } from './AgentModeControl';
import { ChatMarkdown } from './ChatMarkdown';
import { InlineMarkdown } from '../common/InlineMarkdown';
import {
  FilesCard,
  PlanCard,
  QuestionsCard,
  ScreenConsentCard,
  SourceCard,
  StepList,
  UnreadLinkChip,
  StepLog,
  StepScreenshots,
  WebSourcesCard,
} from './CommandCenterCards';
import { currentPlane } from '@/backend/runMode';
import { createConversationStore, type ConversationDeps, type ConversationStore, type PanelMessage } from '@/conversation/store';
import { TEXTS } from '@/conversation/texts';
import { MAX_MESSAGE_BYTES } from '@/memory/database';
import { utf8Length } from '@/memory/text';
import { ATTACH_ACCEPT, QUICK_ACTIONS, STARTER_CARDS, busyNote } from './display';
import { ReaderDrawer, type PdfPreviewRenderer } from './ReaderDrawer';

export const INPUT_MAX_HEIGHT_PX = 200;
export const FOLLOW_DISTANCE_PX = 80;
/** A paste this long (in UTF-16 units) is put in by the page, after a note, instead of by the web view. */
export const LONG_PASTE_CHARS = 100_000;

export interface CommandCenterProps {
  inputRef?: RefObject<HTMLTextAreaElement>;
  className?: string;
  /** Its collaborators; the page passes the real ones. Fixed at mount. */
  deps: ConversationDeps;
  renderPdfPreview?: PdfPreviewRenderer;
}

type StoreProp = { store: ConversationStore };

function Header({ store, deps }: StoreProp & { deps: ConversationDeps }) {
  // The plane a send goes to, the stored choice while detection runs, as the store decides.
  const local = useStore(deps.runMode, (s) => currentPlane(s) === 'local');
  const thinking = useStore(store, (s) => s.thinking);
  const live = useStore(store, (s) => s.live);
  return (
    // A narrow panel moves whole items to a second row; no label breaks inside.
    <header className="flex flex-wrap items-center gap-x-3 gap-y-2 border-b border-slate-800 px-4 py-3">
      <h1 className="whitespace-nowrap text-base font-semibold text-slate-100">{TEXTS.title}</h1>
      {local && (
        <>
          <span className="rounded-full bg-emerald-900 px-2 py-0.5 text-xs font-medium text-emerald-200">Local</span>
          <AgentModeControl variant="compact" store={deps.agent} />
        </>
      )}
      {thinking && (
        <span role="status" className="animate-pulse text-xs text-slate-400">
          Thinking…
        </span>
      )}
      <span className="ml-auto rounded-full border border-slate-700 px-2 py-0.5 text-xs text-slate-300" data-testid="plane-status">
        {local ? 'Local' : live ? 'Live' : 'Offline'}
      </span>
    </header>
  );
}

function ErrorBanner({ store }: StoreProp) {
  const error = useStore(store, (s) => s.error);
  if (!error) return null;
  return (
    <div role="alert" className="flex items-start gap-2 border-b border-rose-900 bg-rose-950 px-4 py-2 text-sm text-rose-100">
      <span className="flex-1">
        <InlineMarkdown text={error} />
      </span>
      <button type="button" aria-label="Dismiss" onClick={() => store.getState().dismissError()} className="text-rose-300">
        ×
      </button>
    </div>
  );
}

function EmptyState({ store }: StoreProp) {
  return (
    <div className="flex flex-col items-center gap-6 py-16 text-center">
      <p className="text-5xl font-semibold tracking-tight text-slate-100">ORVANE</p>
      <p className="text-slate-400">What can I help you with today?</p>
      <div className="grid w-full grid-cols-2 gap-3">
        {STARTER_CARDS.map((card) => (
          <button
            key={card.title}
            type="button"
            onClick={() => store.getState().setInput(card.command)}
            className="rounded-lg border border-slate-800 p-3 text-left hover:bg-slate-900"
          >
            <span className="block text-sm font-medium text-slate-100">{card.title}</span>
            <span className="block text-xs text-slate-400">{card.subtitle}</span>
          </button>
        ))}
      </div>
    </div>
  );
}

const UserMessage = memo(function UserMessage({ store, message }: StoreProp & { message: PanelMessage }) {
  const sources = useStore(store, (s) => s.readSources[message.id]);
  const unread = useStore(store, (s) => s.unreadLinks[message.id]);
  return (
    <div className="flex flex-col items-end gap-1" data-role="user">
      <div className="max-w-[85%] rounded-2xl bg-indigo-700 px-3 py-2 text-sm text-white">
        {message.images?.map((src, i) => (
          // eslint-disable-next-line @next/next/no-img-element -- data URLs, never optimised
          <img key={i} src={src} alt={`Attached image ${i + 1}`} className="mb-2 max-h-48 rounded-md" />
        ))}
        <p className="whitespace-pre-wrap">{message.text}</p>
      </div>
      {((sources && sources.length > 0) || (unread && unread.length > 0)) && (
        <div className="flex flex-wrap justify-end gap-1">
          {sources?.map((doc) => (
            <SourceCard key={doc.key} document={doc} onOpen={(d) => store.getState().openReader(d)} />
          ))}
          {unread?.map((link) => <UnreadLinkChip key={link.url} link={link} />)}
        </div>
      )}
    </div>
  );
});

const AssistantMessage = memo(function AssistantMessage({ message, streaming, agentMode }: { message: PanelMessage; streaming: boolean; agentMode: boolean }) {
  return (
    <div className="flex gap-3" data-role="assistant">
      <span
        aria-hidden="true"
        className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-indigo-600 text-xs font-semibold text-white"
      >
        O
      </span>
      <div className="min-w-0 flex-1">
        <div className="mb-1 flex items-center gap-2 text-xs">
          <span className="font-semibold text-slate-200">ORVANE</span>
          {agentMode && <span className="rounded-full bg-slate-800 px-1.5 py-0.5 text-slate-300">Agent mode</span>}
        </div>
        <ChatMarkdown text={message.text} />
        {streaming && <span aria-hidden="true" className="inline-block h-4 w-1.5 animate-pulse bg-slate-300" />}
        {message.cutOff !== undefined && (
          <p data-testid="cut-off" className="mt-1 text-xs text-amber-300">
            {TEXTS.cutOffPrefix}
            <InlineMarkdown text={message.cutOff} />
          </p>
        )}
      </div>
    </div>
  );
});

/** What a busy run is doing while no reply streams and no card waits. */
function BusyNote({ store }: StoreProp) {
  const steps = useStore(store, (s) => s.steps);
  return <p className="text-xs text-slate-400">{busyNote(steps)}</p>;
}

/** The backend agent's live reasoning while it thinks. */
function ReasoningBox({ store }: StoreProp) {
  const reasoning = useStore(store, (s) => s.reasoning);
  if (reasoning === '') return null;
  return (
    <section aria-label="Reasoning" className="max-h-40 overflow-y-auto whitespace-pre-wrap rounded-md border border-slate-800 bg-slate-900 px-3 py-2 text-xs text-slate-400">
      {reasoning}
    </section>
  );
}

/** Rows kept mounted beyond those in view, above and below. */
export const OVERSCAN_ROWS = 6;
/** A row's height before it is measured. */
const ESTIMATED_ROW_PX = 120;
/** Scrolled this close to the top, the page of older messages is loaded. */
export const LOAD_OLDER_DISTANCE_PX = 300;
/** The most rows a selection keeps mounted while it is scrolled out of view. */
const MAX_SELECTED_ROWS = 200;

/** The ids of the first and last message a selection in `list` touches, or null. */
function selectedMessageIds(list: HTMLElement | null): [string, string] | null {
  const selection = typeof document === 'undefined' ? null : document.getSelection();
  if (!list || !selection || selection.isCollapsed || selection.rangeCount === 0) return null;
  const rowOf = (node: Node | null) => {
    const element = node instanceof Element ? node : node?.parentElement;
    const row = element?.closest<HTMLElement>('[data-message-id]');
    return row && list.contains(row) ? row.dataset.messageId! : null;
  };
  const first = rowOf(selection.anchorNode);
  const last = rowOf(selection.focusNode);
  if (first === null && last === null) return null;
  return [first ?? last!, last ?? first!];
}

function Conversation({ store, deps }: StoreProp & { deps: ConversationDeps }) {
  const messages = useStore(store, (s) => s.messages);
  const streamingId = useStore(store, (s) => s.streamingId);
  const hasSteps = useStore(store, (s) => s.steps.length > 0 || s.results.length > 0);
  const busy = useStore(store, (s) => s.busy);
  const olderRows = useStore(store, (s) => s.olderRows);
  const loadingOlder = useStore(store, (s) => s.loadingOlder);
  const cardOpen = useStore(store, (s) => s.questions !== null || s.planCard !== null || s.screenConsent);
  const agentMode = useStore(deps.agent, (s) => s.agentModeEnabled);
  // Local steps show their outcome in the step list; the backend's log comes apart from its plan.
  const backendPlane = useStore(deps.runMode, (s) => currentPlane(s) === 'backend');
  const scroller = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const nearBottom = useRef(true);
  const [showLatest, setShowLatest] = useState(false);
  const [listTop, setListTop] = useState(0);
  // The messages a selection spans stay mounted, so scrolling does not drop it.
  const selected = useRef<[string, string] | null>(null);

  // Only the rows near the view are in the page: a long conversation costs
  // what a short one does. Rows keep their place by the message's id, so
  // older messages put in front leave the view where it was.
  const virtualizer = useVirtualizer({
    count: messages.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ESTIMATED_ROW_PX,
    getItemKey: (index) => messages[index].id,
    overscan: OVERSCAN_ROWS,
    scrollMargin: listTop,
    anchorTo: 'end',
    // A view not laid out yet (hidden, or no layout at all) is taken as the window's height.
    observeElementRect: (instance, report) =>
      observeElementRect(instance, (rect) => report(rect.height > 0 ? rect : { width: rect.width, height: window.innerHeight })),
    rangeExtractor: (range) => {
      const shown = defaultRangeExtractor(range);
      const ends = selected.current?.map((id) => messages.findIndex((m) => m.id === id));
      if (!ends || ends.some((i) => i < 0)) return shown;
      const from = Math.min(...ends);
      const to = Math.min(Math.max(...ends), from + MAX_SELECTED_ROWS - 1);
      const kept = new Set(shown);
      for (let i = from; i <= to; i += 1) kept.add(i);
      return [...kept].sort((a, b) => a - b);
    },
  });

  useEffect(() => {
    const onSelection = () => {
      selected.current = selectedMessageIds(list.current);
    };
    document.addEventListener('selectionchange', onSelection);
    return () => document.removeEventListener('selectionchange', onSelection);
  }, []);

  const toBottom = () => {
    const el = scroller.current;
    if (el) el.scrollTop = el.scrollHeight;
  };

  // New content: follow it only while the user has not scrolled away. The
  // list's place in the scrolled content is read here too (what is above it can change).
  useLayoutEffectInBrowser(() => {
    const top = list.current?.offsetTop ?? 0;
    if (top !== listTop) setListTop(top);
    if (nearBottom.current) toBottom();
  });

  function onScroll() {
    const el = scroller.current;
    if (!el) return;
    const distance = el.scrollHeight - el.scrollTop - el.clientHeight;
    nearBottom.current = distance <= FOLLOW_DISTANCE_PX;
    setShowLatest(!nearBottom.current);
    if (el.scrollTop <= LOAD_OLDER_DISTANCE_PX && store.getState().olderRows > 0) void store.getState().loadOlder();
  }

  const empty = messages.length === 0 && !hasSteps;
  const rows = virtualizer.getVirtualItems();
  return (
    <div className="relative flex min-h-0 flex-1 flex-col">
      <div ref={scroller} onScroll={onScroll} className="relative min-h-0 flex-1 overflow-y-auto px-4 py-4" data-testid="conversation">
        <div className="mx-auto flex max-w-[800px] flex-col gap-4">
          {olderRows > 0 && (
            <button
              type="button"
              disabled={loadingOlder}
              onClick={() => void store.getState().loadOlder()}
              className="self-center rounded-full border border-slate-700 px-3 py-1 text-xs text-slate-300 hover:bg-slate-800 disabled:opacity-60"
            >
              {loadingOlder ? 'Loading…' : TEXTS.earlierMessages}
            </button>
          )}
          {empty ? (
            <EmptyState store={store} />
          ) : (
            <div ref={list} className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
              {rows.map((row) => {
                const message = messages[row.index];
                return (
                  <div
                    key={row.key}
                    data-index={row.index}
                    data-message-id={message.id}
                    ref={virtualizer.measureElement}
                    className="absolute left-0 top-0 w-full pb-4"
                    style={{ transform: `translateY(${row.start - listTop}px)` }}
                  >
                    {message.role === 'user' ? (
                      <UserMessage store={store} message={message} />
                    ) : (
                      <AssistantMessage message={message} streaming={message.id === streamingId} agentMode={agentMode} />
                    )}
                  </div>
                );
              })}
            </div>
          )}
          <StepList store={store} />
          {backendPlane && <StepLog store={store} />}
          <ReasoningBox store={store} />
          <WebSourcesCard store={store} />
          <FilesCard store={store} />
          <StepScreenshots store={store} />
          <ScreenConsentCard store={store} />
          <QuestionsCard store={store} />
          <PlanCard store={store} />
          {busy && streamingId === null && !cardOpen && <BusyNote store={store} />}
        </div>
      </div>
      {/* Below the scrolled text, never over it: the user is reading what lies there. */}
      {showLatest && (
        <div className="flex shrink-0 justify-center border-t border-slate-800 py-1">
          <button
            type="button"
            onClick={() => {
              nearBottom.current = true;
              setShowLatest(false);
              toBottom();
            }}
            className="rounded-full border border-slate-700 bg-slate-900 px-3 py-0.5 text-xs text-slate-200"
          >
            Latest
          </button>
        </div>
      )}
    </div>
  );
}

function PaperclipIcon() {
  return (
    <svg aria-hidden="true" viewBox="0 0 24 24" width="20" height="20" className="block h-5 w-5" fill="none" stroke="currentColor" strokeWidth="2">
      <path d="m21.4 11.1-9.2 9.2a6 6 0 0 1-8.5-8.5l9.2-9.2a4 4 0 0 1 5.7 5.7l-9.2 9.2a2 2 0 0 1-2.8-2.8l8.5-8.5" />
    </svg>
  );
}

/**
 * Sets the field's height to its text's, up to the limit. Empty, it is one
 * line: its placeholder ends in "…" where the panel is narrow (a side pane
 * open) instead of taking three lines, and the whole hint is its tooltip.
 */
export function fitInputHeight(el: HTMLTextAreaElement): void {
  el.style.height = 'auto';
  el.style.height = `${Math.min(el.scrollHeight, INPUT_MAX_HEIGHT_PX)}px`;
}

function InputArea({ store, deps, inputRef }: StoreProp & { deps: ConversationDeps; inputRef?: RefObject<HTMLTextAreaElement> }) {
  const input = useStore(store, (s) => s.input);
  // A backend task keeps running after its stream ends; Stop cancels it there.
  const busy = useStore(store, (s) => s.busy || s.activeTaskId !== null);
  const taskRunning = useStore(store, (s) => s.activeTaskId !== null);
  const attachments = useStore(store, (s) => s.attachments);
  const local = useStore(deps.runMode, (s) => currentPlane(s) === 'local');
  // Until detection has looked, no model is unknown, not missing: a reload must not claim there is none.
  const noModel = useStore(deps.runMode, (s) => !s.detecting && s.llmConfig === null);
  const ownRef = useRef<HTMLTextAreaElement>(null);
  const field = inputRef ?? ownRef;
  const picker = useRef<HTMLInputElement>(null);
  const [pasting, setPasting] = useState(false);

  // The field grows with its text up to a limit; clearing it shrinks it again.
  // Empty, it is as tall as its placeholder, which wraps in a narrow panel
  // (a side pane open) and would be cut off at one line. A new width fits it again.
  useLayoutEffectInBrowser(() => {
    if (field.current) fitInputHeight(field.current);
  }, [input, field]);
  useLayoutEffectInBrowser(() => {
    const el = field.current;
    if (!el || typeof ResizeObserver === 'undefined') return undefined;
    let width = el.clientWidth;
    const observer = new ResizeObserver(() => {
      if (el.clientWidth === width) return;
      width = el.clientWidth;
      fitInputHeight(el);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [field]);

  const sendOrStop = () => {
    const state = store.getState();
    if (state.busy || state.activeTaskId !== null) state.stop();
    else void store.getState().send();
  };

  function onKeyDown(event: KeyboardEvent<HTMLTextAreaElement>) {
    if (event.key !== 'Enter' || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    sendOrStop();
  }

  function onPaste(event: ClipboardEvent<HTMLTextAreaElement>) {
    const files = Array.from(event.clipboardData?.files ?? []);
    if (files.length > 0) {
      event.preventDefault();
      void store.getState().attach(files);
      return;
    }
    // Laying out a long text in the field takes the web view about two
    // seconds per megabyte, during which the page cannot paint: a text that
    // could never be sent is refused at once, and a long one that can waits
    // for a note to show first.
    const text = event.clipboardData?.getData('text/plain') ?? '';
    if (text.length < LONG_PASTE_CHARS) return;
    event.preventDefault();
    const el = event.currentTarget;
    const next = el.value.slice(0, el.selectionStart) + text + el.value.slice(el.selectionEnd);
    if (utf8Length(next) > MAX_MESSAGE_BYTES) {
      store.setState({ error: TEXTS.pasteTooLong });
      return;
    }
    setPasting(true);
    requestAnimationFrame(() =>
      setTimeout(() => {
        store.getState().setInput(next);
        setPasting(false);
      }, 0),
    );
  }

  return (
    <div className="border-t border-slate-800 px-4 py-3">
      <div className="mx-auto max-w-[800px] space-y-2">
        <div className="flex flex-wrap items-center gap-2 text-xs text-slate-400">
          <span>Quick:</span>
          {QUICK_ACTIONS.map((action) => (
            <button
              key={action.label}
              type="button"
              disabled={busy}
              onClick={() => {
                store.getState().setInput(action.command);
                if (action.opensBrowser) store.getState().openBrowserPane();
                field.current?.focus();
              }}
              className="rounded-full border border-slate-700 px-2 py-0.5 text-slate-300 hover:bg-slate-800 disabled:opacity-50"
            >
              {action.label}
            </button>
          ))}
        </div>
        {attachments.length > 0 && (
          <ul className="flex flex-wrap gap-2" aria-label="Attachments">
            {attachments.map((a) => (
              <li key={a.id} className="flex items-center gap-1 rounded-full bg-slate-800 px-2 py-0.5 text-xs text-slate-200">
                <span>{a.name}</span>
                <button
                  type="button"
                  aria-label={`Remove ${a.name}`}
                  onClick={() => store.getState().removeAttachment(a.id)}
                  className="text-slate-400 hover:text-slate-100"
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
        <div className="flex items-end gap-2">
          <input
            ref={picker}
            type="file"
            multiple
            accept={ATTACH_ACCEPT}
            className="hidden"
            data-testid="attach-input"
            onChange={(event) => {
              const files = Array.from(event.target.files ?? []);
              event.target.value = '';
              if (files.length > 0) void store.getState().attach(files);
            }}
          />
          <button
            type="button"
            title={TEXTS.attachTitle}
            aria-label={TEXTS.attachTitle}
            onClick={() => picker.current?.click()}
            className="shrink-0 rounded-md border border-slate-700 px-2 py-2 text-slate-300 hover:bg-slate-800"
          >
            <PaperclipIcon />
          </button>
          <textarea
            ref={field}
            rows={1}
            aria-label="Ask the agent"
            placeholder={taskRunning ? TEXTS.taskRunningPlaceholder : TEXTS.inputPlaceholder}
            title={input === '' ? (taskRunning ? TEXTS.taskRunningPlaceholder : TEXTS.inputPlaceholder) : undefined}
            value={input}
            onChange={(event) => store.getState().setInput(event.target.value)}
            onKeyDown={onKeyDown}
            onPaste={onPaste}
            className="max-h-[200px] min-h-[40px] min-w-0 flex-1 resize-none rounded-md border border-slate-700 bg-slate-950 px-3 py-2 text-sm text-slate-100 placeholder:truncate placeholder:text-slate-500 focus:outline-none focus:ring-2 focus:ring-indigo-400"
          />
          <button
            type="button"
            title={busy ? 'Stop the running task' : 'Send message (Enter)'}
            onClick={sendOrStop}
            className={`rounded-md px-4 py-2 text-sm font-medium text-white ${
              busy ? 'bg-rose-600 hover:bg-rose-500' : 'bg-indigo-600 hover:bg-indigo-500'
            }`}
          >
            {busy ? 'Stop' : 'Send'}
          </button>
        </div>
        <p className="text-xs text-slate-500">
          <kbd>⏎</kbd> send · <kbd>⇧⏎</kbd> new line
        </p>
        {pasting && (
          <p role="status" className="text-xs text-slate-300">
            {TEXTS.pasting}
          </p>
        )}
        {local && noModel && <p className="text-xs text-amber-300">{TEXTS.noModelNote}</p>}
      </div>
    </div>
  );
}

export function CommandCenter({ inputRef, className, deps: given, renderPdfPreview }: CommandCenterProps) {
  const [deps] = useState(given);
  const [store] = useState(() => createConversationStore(deps));
  const reader = useStore(store, (s) => s.reader);

  useEffect(() => store.getState().connect(), [store]);

  return (
    <section aria-label={TEXTS.title} className={`flex h-full min-h-0 flex-col bg-slate-950 ${className ?? ''}`}>
      <Header store={store} deps={deps} />
      <ErrorBanner store={store} />
      <Conversation store={store} deps={deps} />
      <InputArea store={store} deps={deps} inputRef={inputRef} />
      {reader && <ReaderDrawer document={reader} onClose={() => store.getState().closeReader()} renderPdfPreview={renderPdfPreview} />}
    </section>
  );
}
