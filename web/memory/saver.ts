// Saves the Command Center's chat to the host database as it changes: the
// conversation once per chat session, then each new message, each followed
// by its memory chunk in the background. The conversation store calls `sync`
// from its watchers whenever its messages, session id, busy state, backend
// task or model configuration change; passes run one after another, and a message is marked
// saved before its save is awaited, so it is never saved twice. The user's
// message is saved as soon as it is sent, so a run waiting for approval (or a
// crash) never loses the request; only a reply still streaming waits. Error
// replies are not turns of the conversation and are never saved; a reply cut
// off mid-answer is saved marked as such and gets no memory chunk, nor do
// small talk and its reply. The conversation row is written once per session
// and never for a resumed one, so a saved title is never replaced. When the
// database cannot store (a sentence beginning "cannot ", such as a read-only
// folder) the message is kept and saved again, in order, by a later pass once
// a short pause has gone by; a message the host refuses for what it holds is
// not retried. A pass reports what it could not save and how many rows it
// wrote, so the panel can say so while the failure lasts.
import type { LLMConfig } from '@/llm';
import { databaseAvailable, saveConversation, saveMessage, type SaveConversationInput, type SaveMessageInput } from './database';
import { rememberTurn, type TurnToRemember } from './conversationMemory';
import { cutCodePoints } from './text';
import { CUT_OFF_MARK, cutOffContent } from './cutOff';
import { carriesNoFact } from './noFact';
import { failureText } from '@/core/failure';

export const TITLE_MAX_CHARS = 80;
export const DEFAULT_TITLE = 'New conversation';

/** A chat message as the Command Center holds it. */
export interface ChatTurnMessage {
  id: string;
  role: 'user' | 'assistant';
  text: string;
  /** An error reply: shown, but never saved as a turn. */
  error?: boolean;
  /** A reply cut off by this failure: saved marked as such, never indexed. */
  cutOff?: string;
}

export interface SaverSnapshot {
  chatSessionId: string | null | undefined;
  messages: readonly ChatTurnMessage[];
  /** A local run or reply stream is active, or a backend task is pending. */
  busy: boolean;
  config: LLMConfig | null | undefined;
  /** Which plane answers: a backend conversation is not the local model's. */
  plane?: 'local' | 'backend';
}

/** The provider a conversation answered by the hosted backend is listed under. */
export const BACKEND_PROVIDER = 'backend';

export interface SaverDeps {
  isAvailable?: () => boolean;
  saveConversation?: (input: SaveConversationInput) => Promise<void>;
  saveMessage?: (input: SaveMessageInput) => Promise<void>;
  rememberTurn?: (config: LLMConfig | null | undefined, turn: TurnToRemember) => Promise<void>;
  /** Milliseconds now; the pause before a failed save is tried again is measured with it. */
  now?: () => number;
}

/** What one pass did: why saves failed (one sentence each), and how many rows it wrote. */
export interface SaveReport {
  failures: string[];
  saved: number;
}

/** How long passes leave the database alone after it could not store. */
export const SAVE_RETRY_PAUSE_MS = 3_000;

export interface ConversationSaver {
  /** Saves whatever of this snapshot is not saved yet. */
  sync(snapshot: SaverSnapshot): Promise<SaveReport>;
  /** A resumed conversation: it and these message ids count as saved. */
  adoptResume(conversationId: string, messageIds: readonly string[]): void;
  /** Older stored messages now shown in the resumed conversation count as saved too. */
  adoptOlder(conversationId: string, messageIds: readonly string[]): void;
}

/** The stored id of a chat message: unique across sessions. */
export const storedMessageId = (chatSessionId: string, messageId: string) => `${chatSessionId}-${messageId}`;

/** The first user message cut to 80 characters, or the default title. */
export function conversationTitle(messages: readonly ChatTurnMessage[]): string {
  const first = messages.find((m) => m.role === 'user');
  return first ? cutCodePoints(first.text, TITLE_MAX_CHARS) : DEFAULT_TITLE;
}

interface SessionState {
  id: string;
  /** Settles with null once the conversation row exists, else the failure; a failed save is tried again by the next pass. */
  conversation: Promise<string | null> | null;
  saved: Set<string>;
}

/** A reply still growing is saved once it is finished; a user's message is whole when sent. */
const stillGrowing = (message: ChatTurnMessage, index: number, snapshot: SaverSnapshot) =>
  snapshot.busy && index === snapshot.messages.length - 1 && message.role === 'assistant';

/** The database could not store (its sentences begin "cannot "): worth trying again later, unlike a refusal of what was sent. */
const couldNotStore = (failure: string) => failure.startsWith('cannot ');

/** Small talk, a note about the turn, or the reply to small talk: nothing to recall. */
function nothingToRecall(messages: readonly ChatTurnMessage[], index: number): boolean {
  const message = messages[index];
  if (carriesNoFact(message.text)) return true;
  const previous = messages[index - 1];
  return message.role === 'assistant' && previous?.role === 'user' && carriesNoFact(previous.text);
}

export function createConversationSaver(deps: SaverDeps = {}): ConversationSaver {
  const isAvailable = deps.isAvailable ?? databaseAvailable;
  const writeConversation = deps.saveConversation ?? ((input: SaveConversationInput) => saveConversation(input));
  const writeMessage = deps.saveMessage ?? ((input: SaveMessageInput) => saveMessage(input));
  const remember = deps.rememberTurn ?? rememberTurn;
  const now = deps.now ?? Date.now;
  let session: SessionState | null = null;
  // Passes run in turn, so a message kept for later is never overtaken by the next one.
  let queue: Promise<unknown> = Promise.resolve();
  // Until then passes leave the database alone: it could not store a moment ago.
  let pausedUntil = 0;

  function sessionFor(id: string): SessionState {
    if (!session || session.id !== id) session = { id, conversation: null, saved: new Set() };
    return session;
  }

  function ensureConversation(state: SessionState, snapshot: SaverSnapshot): Promise<string | null> {
    if (!state.conversation) {
      const backend = snapshot.plane === 'backend';
      const attempt: Promise<string | null> = writeConversation({
        id: state.id,
        title: conversationTitle(snapshot.messages),
        provider: backend ? BACKEND_PROVIDER : (snapshot.config?.provider ?? ''),
        model: backend ? '' : (snapshot.config?.model ?? ''),
      }).then(
        () => null,
        (error: unknown) => {
          // Without the row every message save would fail: let a later pass try again.
          if (state.conversation === attempt) state.conversation = null;
          return failureText(error);
        },
      );
      state.conversation = attempt;
    }
    return state.conversation;
  }

  async function pass(snapshot: SaverSnapshot): Promise<SaveReport> {
    const report: SaveReport = { failures: [], saved: 0 };
    const id = snapshot.chatSessionId;
    if (!id || snapshot.messages.length === 0 || !isAvailable() || now() < pausedUntil) return report;
    const state = sessionFor(id);
    const notStored = (failure: string) => {
      report.failures.push(failure);
      if (couldNotStore(failure)) pausedUntil = now() + SAVE_RETRY_PAUSE_MS;
    };
    try {
      // A session switch meanwhile does not matter: these messages still
      // belong to this conversation.
      const fresh = state.conversation === null;
      const refused = await ensureConversation(state, snapshot);
      if (refused !== null) {
        notStored(refused);
        return report;
      }
      if (fresh) report.saved += 1;
      for (let i = 0; i < snapshot.messages.length; i += 1) {
        const message = snapshot.messages[i];
        if (state.saved.has(message.id) || stillGrowing(message, i, snapshot)) continue;
        state.saved.add(message.id);
        if (message.error) continue;
        const stored = storedMessageId(id, message.id);
        const cutOff = message.cutOff !== undefined;
        try {
          await writeMessage({
            id: stored,
            conversationId: id,
            role: message.role,
            content: cutOff ? cutOffContent(message.text, message.cutOff!) : message.text,
            ...(cutOff ? { toolResult: CUT_OFF_MARK } : {}),
          });
        } catch (error) {
          const failure = failureText(error);
          notStored(failure);
          // Kept for a later pass, and the ones after it wait, so the order holds.
          if (couldNotStore(failure)) {
            state.saved.delete(message.id);
            break;
          }
          // A refusal of the message itself is not retried, and gets no chunk.
          continue;
        }
        report.saved += 1;
        if (cutOff || nothingToRecall(snapshot.messages, i)) continue;
        void remember(snapshot.config, {
          messageId: stored,
          conversationId: id,
          role: message.role,
          content: message.text,
        });
      }
    } catch (error) {
      // Saving never disturbs the chat; the panel only says what failed.
      report.failures.push(failureText(error));
    }
    return report;
  }

  return {
    sync(snapshot) {
      const run = queue.then(() => pass(snapshot));
      queue = run.catch(() => undefined);
      return run;
    },

    adoptResume(conversationId, messageIds) {
      session = { id: conversationId, conversation: Promise.resolve(null), saved: new Set(messageIds) };
    },

    adoptOlder(conversationId, messageIds) {
      if (session?.id !== conversationId) return;
      for (const id of messageIds) session.saved.add(id);
    },
  };
}
