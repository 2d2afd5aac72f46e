// Reopening a saved conversation in the Command Center. The shell (sidebar,
// Chats view) asks for a resume; the Command Center answers the request once
// and consumes it by its nonce, so a request is never answered twice.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { logger } from '@/core/logger';

import { databaseAvailable, getMessages } from './database';
import type { StoredMessage } from './types';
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
}

export interface ConversationResumeState {
  resume: ResumeRequest | null;
  /** Bumped to ask the Command Center for a new, empty chat. */
  freshNonce: number;
  /** The conversation the Command Center shows, as it reports it. */
  shown: string | null;
  requestResume(conversationId: string, title: string, turns: ResumeTurn[]): void;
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
    requestResume(conversationId, title, turns) {
      const nonce = (get().resume?.nonce ?? 0) + 1;
      set({ resume: { nonce, conversationId, title, turns } });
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

/**
 * The turns of a saved conversation to show: none when it has none or cannot
 * be read, null outside the desktop app (there is no database to ask).
 */
export async function loadConversationTurns(
  conversationId: string,
  deps: Pick<ResumeDeps, 'isAvailable' | 'getMessages'> = {},
): Promise<ResumeTurn[] | null> {
  const isAvailable = deps.isAvailable ?? databaseAvailable;
  if (!isAvailable()) return null;
  try {
    return resumeTurns(await (deps.getMessages ?? ((id: string) => getMessages(id)))(conversationId));
  } catch (error) {
    logger.warn('Could not load the saved conversation', { message: failureText(error) });
    return [];
  }
}

export interface ResumeDeps {
  isAvailable?: () => boolean;
  getMessages?: (conversationId: string) => Promise<StoredMessage[]>;
  store?: ConversationResumeStore;
}

/** Asks the Command Center to show a saved conversation; false when there is nothing to show. */
export async function resumeConversationById(
  conversationId: string,
  title: string,
  deps: ResumeDeps = {},
): Promise<boolean> {
  const turns = await loadConversationTurns(conversationId, deps);
  if (!turns || turns.length === 0) return false;
  (deps.store ?? conversationResumeStore).getState().requestResume(conversationId, title, turns);
  return true;
}
