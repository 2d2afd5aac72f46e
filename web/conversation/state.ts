// A conversation's state, the shapes it holds and the collaborators it
// is made with. No React, no DOM.
import type { StoreApi } from 'zustand/vanilla';
import type { RunModeStore } from '@/backend/runMode';
import type { ChatMessage, LLMConfig, StreamPart } from '@/llm';
import type { ConversationPage, ConversationResumeStore, ResumeRequest } from '@/memory/resume';
import type { ConversationSaver } from '@/memory/saver';
import type { AgentStore } from '@/agent/agentStore';
import type { ApprovalGate } from '@/agent/approvalPolicy';
import type { BackendPlane } from '@/backend/plane';
import type { BrowserPane } from '@/browser/pane';
import type { ChatTurnOptions, ChatTurnPreparation, ResearchCompilationInput } from '@/agent/chatTurn';
import { SESSION_STORAGE_KEY, newSessionId } from './history';
import { type ResultView, type StepView } from './views';
import type { ResearchDocument, ResearchReader } from '@/research/reader';
import type { Route, RouteOptions } from '@/agent/routeMessage';
import type { AgentRunner, RunRequest } from '@/agent/runner';
import type { ScreenCapture } from '@/vision/screenCapture';

export interface PanelMessage {
  id: string;
  role: 'user' | 'assistant';
  text: string;
  /** Image data URLs. */
  images?: string[];
  /** An error reply: shown, but neither history for the model nor saved. */
  error?: boolean;
  /** The failure that cut this reply off mid-answer; shown under its text. */
  cutOff?: string;
}

/** A link of a message that could not be read, with the note its chip shows. */
export interface UnreadLink {
  url: string;
  note: string;
}

export type Attachment =
  | { id: string; name: string; kind: 'image'; dataUrl: string }
  | { id: string; name: string; kind: 'document'; bytes: Uint8Array };

/** What the attach button and a paste hand over; a File is one. */
export interface PickedFile {
  name: string;
  type: string;
  size: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export interface QuestionItem {
  id: string;
  question: string;
  suggestions: string[];
}

/** The runner as the panel drives it; an AgentRunner in the page. */
export type PanelRunner = Pick<AgentRunner, 'run' | 'setAgentMode'>;

// --- State ------------------------------------------------------------------

export interface ConversationState {
  sessionId: string;
  input: string;
  messages: PanelMessage[];
  /** Stored messages of a resumed conversation older than those shown: loaded on scrolling up. */
  olderRows: number;
  loadingOlder: boolean;
  /** The assistant message that is streaming, if any. */
  streamingId: string | null;
  steps: StepView[];
  runningId: string | null;
  results: ResultView[];
  planSummary: string;
  /** Whether the last run completed (so steps left after a finish step are not "stopped"). */
  runCompleted: boolean;
  /** Documents read for a user message, by message id. */
  readSources: Record<string, ResearchDocument[]>;
  /** Links of a message that could not be read, by message id; only while its turn runs. */
  unreadLinks: Record<string, UnreadLink[]>;
  attachments: Attachment[];
  busy: boolean;
  thinking: boolean;
  /** The backend agent's live reasoning, its last 4,000 characters. */
  reasoning: string;
  /** The backend task that runs, if any. */
  activeTaskId: string | null;
  /** A cancel of the backend task is under way. */
  stopping: boolean;
  /** Whether the shared backend socket is connected. */
  live: boolean;
  error: string | null;
  questions: QuestionItem[] | null;
  planCard: { summary: string } | null;
  screenConsent: boolean;
  /** Web sources read from the sources card this session, by address. */
  webReads: Record<string, ResearchDocument>;
  lastWebRead: ResearchDocument | null;
  /** The host being read from the sources card. */
  readingHost: string | null;
  /** The document in the reader drawer. */
  reader: ResearchDocument | null;

  setInput(text: string): void;
  send(text?: string): Promise<void>;
  stop(): void;
  answerQuestions(answers: readonly string[]): void;
  skipQuestions(): void;
  decidePlan(approved: boolean): void;
  decideScreenConsent(allowed: boolean): void;
  attach(files: readonly PickedFile[]): Promise<void>;
  removeAttachment(id: string): void;
  newChat(): void;
  resume(request: ResumeRequest): void;
  /** Shows the page of stored messages before the first one shown. */
  loadOlder(): Promise<void>;
  openWebSource(url: string): Promise<void>;
  openReader(document: ResearchDocument): void;
  closeReader(): void;
  dismissError(): void;
  /** Opens the remote browser pane at its home page (the "Open browser" quick action). */
  openBrowserPane(): void;
  /** Starts saving and answering resume requests; answers the function that stops both. */
  connect(): () => void;
}

export type ConversationStore = StoreApi<ConversationState>;

export interface ConversationDeps {
  runMode: RunModeStore;
  agent: AgentStore;
  /** Where the port's step approvals wait: the page's approval queue. */
  gate: ApprovalGate;
  createRunner: (options: RunRequest) => PanelRunner;
  route: (config: LLMConfig, text: string, history: ChatMessage[], options: RouteOptions) => Promise<Route>;
  chat: (config: LLMConfig, messages: ChatMessage[], options: ChatTurnOptions) => AsyncIterable<StreamPart>;
  /** Starts a chat answer's machine state and memory while the message is routed; without it `chat` gathers them. */
  prepareChat?: (config: LLMConfig, messages: ChatMessage[]) => Promise<ChatTurnPreparation>;
  compile: (config: LLMConfig, input: ResearchCompilationInput, signal?: AbortSignal) => AsyncIterable<StreamPart>;
  reader: () => ResearchReader;
  browserPane: () => BrowserPane;
  screen: () => ScreenCapture;
  backend: () => BackendPlane;
  saver: ConversationSaver;
  resumeStore: ConversationResumeStore;
  /** The newest turns of a saved conversation, or null outside the desktop app. */
  loadConversation: (conversationId: string) => Promise<ConversationPage | null>;
  /** The turns stored just before the `olderRows`-th message. */
  loadOlder: (conversationId: string, olderRows: number) => Promise<ConversationPage>;
  storage: () => Storage | undefined;
  now: () => number;
}

/** Keeps the chat session id on screen across restarts. */
export function storeSessionId(storage: () => Storage | undefined, id: string): void {
  try {
    storage()?.setItem(SESSION_STORAGE_KEY, id);
  } catch {
    // Not kept across restarts; still this page's id.
  }
}

/** The stored chat session id, or null. */
export function storedSessionId(storage: () => Storage | undefined): string | null {
  try {
    return storage()?.getItem(SESSION_STORAGE_KEY) || null;
  } catch {
    // Unreadable storage: as if nothing were stored.
    return null;
  }
}

/** A new chat session id, stored. */
export function newStoredSessionId(storage: () => Storage | undefined, now: number): string {
  const id = newSessionId(now);
  storeSessionId(storage, id);
  return id;
}

/** The first chat session id: the stored one, else a new one, stored. */
export function initialSessionId(storage: () => Storage | undefined, now: number): string {
  return storedSessionId(storage) ?? newStoredSessionId(storage, now);
}
