// Reopening a saved conversation in the Command Center. The shell (sidebar,
// Chats view) asks for a resume; the Command Center answers the request once
// and consumes it by its nonce, so a request is never answered twice.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { logger } from '@/core/logger';

import { databaseAvailable, getMessages, listConversations } from './database';
import type { Conversation, StoredMessage } from './types';
import { CUT_OFF_MARK, splitCutOff } from './cutOff';
import { failureText } from '@/core/failure';

export interface ResumeTurn {
  /** The stored message id. */
  id: string;
  role: 'user' | 'assistant';
  text: string;
  /** The failure that cut this reply off. */
  cutOff?: string;
}

export interface ResumeRequest {
  nonce: number;
  conversationId: string;
  title: string;
  turns: ResumeTurn[];
  /** Stored messages older than the turns, loaded when the user scrolls up. */
  olderRows: number;
}

export interface ConversationResumeState {
  resume: ResumeRequest | null;
  /** Bumped to ask the Command Center for a new, empty chat. */
  freshNonce: number;
  /** The conversation the Command Center shows, as it reports it. */
  shown: string | null;
  requestResume(conversationId: string, title: string, turns: ResumeTurn[], olderRows?: number): void;
  /** Clears the request, only when it is still the one with this nonce. */
  consumeResume(nonce: number): void;
  requestFresh(): void;
  setShown(conversationId: string): void;
  /** A deleted conversation that is on screen gives way to a new chat: nothing is written into it any more. */
  conversationDeleted(conversationId: string): void;
}

export type ConversationResumeStore = StoreApi<ConversationResumeState>;

export function createConversationResumeStore(): ConversationResumeStore {
  return createStore<ConversationResumeState>()((set, get) => ({
    resume: null,
    freshNonce: 0,
    requestResume(conversationId, title, turns, olderRows = 0) {
      const nonce = (get().resume?.nonce ?? 0) + 1;
      set({ resume: { nonce, conversationId, title, turns, olderRows } });
    },
    consumeResume(nonce) {
      if (get().resume?.nonce === nonce) set({ resume: null });
    },
    requestFresh() {
      set({ freshNonce: get().freshNonce + 1, resume: null });
    },
    shown: null,
    setShown(conversationId) {
      if (get().shown !== conversationId) set({ shown: conversationId });
    },
    conversationDeleted(conversationId) {
      if (get().shown === conversationId) get().requestFresh();
    },
  }));
}

/** The page's one resume store. */
export const conversationResumeStore = createConversationResumeStore();

/** The stored messages that show as chat turns: user and assistant text that is not blank. */
export function resumeTurns(messages: readonly StoredMessage[]): ResumeTurn[] {
  return messages
    .filter((m): m is StoredMessage & { role: ResumeTurn['role'] } => m.role === 'user' || m.role === 'assistant')
    .filter((m) => m.content.trim() !== '')
    .map((m) => {
      const cut = m.toolResult === CUT_OFF_MARK ? splitCutOff(m.content) : null;
      return cut ? { id: m.id, role: m.role, text: cut.text, cutOff: cut.error } : { id: m.id, role: m.role, text: m.content };
    });
}

/** Stored messages read per page: the newest page on resume, one older page per scroll to the top. */
export const RESUME_PAGE_ROWS = 30;
/** The host's largest page of messages. */
const MAX_PAGE_ROWS = 1000;
/** Conversations listed per look-up of one conversation's message count. */
const LIST_PAGE = 100;

/** A page of a saved conversation: its turns, and how many stored messages come before them. */
export interface ConversationPage {
  turns: ResumeTurn[];
  /** Stored messages older than these turns; 0 when the page starts the conversation. */
  olderRows: number;
}

type GetMessages = (conversationId: string, limit: number, offset: number) => Promise<StoredMessage[]>;

export interface ResumeDeps {
  isAvailable?: () => boolean;
  getMessages?: GetMessages;
  listConversations?: (limit: number, offset: number) => Promise<Conversation[]>;
  store?: ConversationResumeStore;
}

/** The conversation's stored message count, or null when it is not listed (a deleted one). */
async function messageCountOf(
  conversationId: string,
  list: NonNullable<ResumeDeps['listConversations']>,
): Promise<number | null> {
  for (let offset = 0; ; offset += LIST_PAGE) {
    const page = await list(LIST_PAGE, offset);
    const found = page.find((c) => c.id === conversationId);
    if (found) return found.messageCount;
    if (page.length < LIST_PAGE) return null;
  }
}

/** The last `rows` stored messages from `start` on, reading to the end; and how many were read. */
async function lastRowsFrom(
  conversationId: string,
  start: number,
  rows: number,
  get: GetMessages,
): Promise<{ rows: StoredMessage[]; read: number }> {
  let kept: StoredMessage[] = [];
  let read = 0;
  for (;;) {
    const page = await get(conversationId, MAX_PAGE_ROWS, start + read);
    read += page.length;
    kept = [...kept, ...page].slice(-rows);
    if (page.length < MAX_PAGE_ROWS) return { rows: kept, read };
  }
}

/**
 * The newest `rows` stored messages and how many come before them. The
 * host pages oldest first, so the conversation's message count says where
 * the newest page starts; a count that is off (a save whose count update
 * failed) is mended by reading on to the end or starting again earlier.
 */
async function newestRows(
  conversationId: string,
  count: number,
  rows: number,
  get: GetMessages,
): Promise<{ rows: StoredMessage[]; olderRows: number }> {
  let start = Math.max(0, count - rows);
  let last = await lastRowsFrom(conversationId, start, rows, get);
  if (last.read < rows && start > 0) {
    // Fewer than counted: the newest page starts earlier.
    start = last.read > 0 ? Math.max(0, start + last.read - rows) : 0;
    last = await lastRowsFrom(conversationId, start, rows, get);
  }
  return { rows: last.rows, olderRows: start + last.read - last.rows.length };
}

/**
 * The newest turns of a saved conversation: none when it has none or cannot
 * be read, null outside the desktop app (there is no database to ask).
 */
export async function loadConversationTurns(conversationId: string, deps: ResumeDeps = {}): Promise<ConversationPage | null> {
  const isAvailable = deps.isAvailable ?? databaseAvailable;
  if (!isAvailable()) return null;
  const get = deps.getMessages ?? getMessages;
  try {
    const count = await messageCountOf(conversationId, deps.listConversations ?? listConversations);
    const newest = await newestRows(conversationId, count ?? 0, RESUME_PAGE_ROWS, get);
    return { turns: resumeTurns(newest.rows), olderRows: newest.olderRows };
  } catch (error) {
    logger.warn('Could not load the saved conversation', { message: failureText(error) });
    return { turns: [], olderRows: 0 };
  }
}

/** The page of turns just before the `olderRows`-th stored message. */
export async function loadOlderTurns(
  conversationId: string,
  olderRows: number,
  deps: Pick<ResumeDeps, 'getMessages'> = {},
): Promise<ConversationPage> {
  if (olderRows <= 0) return { turns: [], olderRows: 0 };
  const start = Math.max(0, olderRows - RESUME_PAGE_ROWS);
  const rows = await (deps.getMessages ?? getMessages)(conversationId, olderRows - start, start);
  return { turns: resumeTurns(rows), olderRows: start };
}

/** Asks the Command Center to show a saved conversation; false when there is nothing to show. */
export async function resumeConversationById(
  conversationId: string,
  title: string,
  deps: ResumeDeps = {},
): Promise<boolean> {
  const page = await loadConversationTurns(conversationId, deps);
  if (!page || page.turns.length === 0) return false;
  (deps.store ?? conversationResumeStore).getState().requestResume(conversationId, title, page.turns, page.olderRows);
  return true;
}
