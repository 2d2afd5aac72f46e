'use client';

// The Command Center: the chat-and-agent panel. Its state and every action
// live in a vanilla store (commandCenterStore); this file only draws it and
// forwards the user's input. The conversation follows new content only while
// the user is near its bottom.
import {
  useEffect,
  useRef,
  useState,
  type ClipboardEvent,
  type KeyboardEvent,
  type RefObject,
} from 'react';
import { useLayoutEffectInBrowser } from '@/ui/common/layoutEffect';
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
import { createCommandCenterStore, type CommandCenterDeps, type CommandCenterStore, type PanelMessage } from '@/conversation/store';
import { TEXTS } from '@/conversation/views';
import { ATTACH_ACCEPT, QUICK_ACTIONS, STARTER_CARDS } from './display';
import { ReaderDrawer, type PdfPreviewRenderer } from './ReaderDrawer';

export const INPUT_MAX_HEIGHT_PX = 200;
export const FOLLOW_DISTANCE_PX = 80;

export interface CommandCenterProps {
  inputRef?: RefObject<HTMLTextAreaElement>;
  className?: string;
  /** Its collaborators; the page passes the real ones. Fixed at mount. */
  deps: CommandCenterDeps;
  renderPdfPreview?: PdfPreviewRenderer;
}

type StoreProp = { store: CommandCenterStore };

function Header({ store, deps }: StoreProp & { deps: CommandCenterDeps }) {
  const mode = useStore(deps.runMode, (s) => s.mode);
  const thinking = useStore(store, (s) => s.thinking);
  const live = useStore(store, (s) => s.live);
  const local = mode !== 'backend';
  return (
    <header className="flex items-center gap-3 border-b border-slate-800 px-4 py-3">
      <h1 className="text-base font-semibold text-slate-100">{TEXTS.title}</h1>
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

function UserMessage({ store, message }: StoreProp & { message: PanelMessage }) {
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
}

function AssistantMessage({ message, streaming, agentMode }: { message: PanelMessage; streaming: boolean; agentMode: boolean }) {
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

function Conversation({ store, deps }: StoreProp & { deps: CommandCenterDeps }) {
  const messages = useStore(store, (s) => s.messages);
  const streamingId = useStore(store, (s) => s.streamingId);
  const hasSteps = useStore(store, (s) => s.steps.length > 0 || s.results.length > 0);
  const busy = useStore(store, (s) => s.busy);
  const cardOpen = useStore(store, (s) => s.questions !== null || s.planCard !== null || s.screenConsent);
  const agentMode = useStore(deps.agent, (s) => s.agentModeEnabled);
  // Local steps show their outcome in the step list; the backend's log comes apart from its plan.
  const backendPlane = useStore(deps.runMode, (s) => s.mode === 'backend');
  const scroller = useRef<HTMLDivElement>(null);
  const nearBottom = useRef(true);
  const [showLatest, setShowLatest] = useState(false);

  const toBottom = () => {
    const el = scroller.current;
    if (el) el.scrollTop = el.scrollHeight;
  };

  // New content: follow it only while the user has not scrolled away.
  useLayoutEffectInBrowser(() => {
    if (nearBottom.current) toBottom();
  });

  function onScroll() {
    const el = scroller.current;
    if (!el) return;
    const distance = el.scrollHeight - el.scrollTop - el.clientHeight;
    nearBottom.current = distance <= FOLLOW_DISTANCE_PX;
    setShowLatest(!nearBottom.current);
  }

  const empty = messages.length === 0 && !hasSteps;
  return (
    <div className="relative min-h-0 flex-1">
      <div ref={scroller} onScroll={onScroll} className="h-full overflow-y-auto px-4 py-4">
        <div className="mx-auto flex max-w-[800px] flex-col gap-4">
          {empty ? (
            <EmptyState store={store} />
          ) : (
            messages.map((message) =>
              message.role === 'user' ? (
                <UserMessage key={message.id} store={store} message={message} />
              ) : (
                <AssistantMessage
                  key={message.id}
                  message={message}
                  streaming={message.id === streamingId}
                  agentMode={agentMode}
                />
              ),
            )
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
          {busy && streamingId === null && !cardOpen && <p className="text-xs text-slate-400">Starting…</p>}
        </div>
      </div>
      {showLatest && (
        <button
          type="button"
          onClick={() => {
            nearBottom.current = true;
            setShowLatest(false);
            toBottom();
          }}
          className="absolute bottom-3 left-1/2 -translate-x-1/2 rounded-full border border-slate-700 bg-slate-900 px-3 py-1 text-xs text-slate-200"
        >
          Latest
        </button>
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

/** Sets the field's height to its text's, or its placeholder's while empty, up to the limit. */
export function fitInputHeight(el: HTMLTextAreaElement): void {
  el.style.height = 'auto';
  let height = el.scrollHeight;
  if (el.value === '' && el.placeholder !== '') {
    // Measured as text for a moment; no input event fires and the paint sees the empty field.
    el.value = el.placeholder;
    height = el.scrollHeight;
    el.value = '';
  }
  el.style.height = `${Math.min(height, INPUT_MAX_HEIGHT_PX)}px`;
}

function InputArea({ store, deps, inputRef }: StoreProp & { deps: CommandCenterDeps; inputRef?: RefObject<HTMLTextAreaElement> }) {
  const input = useStore(store, (s) => s.input);
  // A backend task keeps running after its stream ends; Stop cancels it there.
  const busy = useStore(store, (s) => s.busy || s.activeTaskId !== null);
  const taskRunning = useStore(store, (s) => s.activeTaskId !== null);
  const attachments = useStore(store, (s) => s.attachments);
  const mode = useStore(deps.runMode, (s) => s.mode);
  const hasModel = useStore(deps.runMode, (s) => s.llmConfig !== null);
  const ownRef = useRef<HTMLTextAreaElement>(null);
  const field = inputRef ?? ownRef;
  const picker = useRef<HTMLInputElement>(null);
  const local = mode !== 'backend';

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
    if (files.length === 0) return;
    event.preventDefault();
    void store.getState().attach(files);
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
            value={input}
            onChange={(event) => store.getState().setInput(event.target.value)}
            onKeyDown={onKeyDown}
            onPaste={onPaste}
            className="max-h-[200px] min-h-[40px] flex-1 resize-none rounded-md border border-slate-700 bg-slate-950 px-3 py-2 text-sm text-slate-100 placeholder:text-slate-500 focus:outline-none focus:ring-2 focus:ring-indigo-400"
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
        {local && !hasModel && <p className="text-xs text-amber-300">{TEXTS.noModelNote}</p>}
      </div>
    </div>
  );
}

export function CommandCenter({ inputRef, className, deps: given, renderPdfPreview }: CommandCenterProps) {
  const [deps] = useState(given);
  const [store] = useState(() => createCommandCenterStore(deps));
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
