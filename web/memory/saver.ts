// Saves the Command Center's chat to the host database as it changes: the
// conversation once per chat session, then each new message, each followed
// by its memory chunk in the background. The Command Center calls `sync`
// from an effect whenever its messages, session id, busy state or model
// configuration change; passes may overlap, so a message is marked saved
// before the first await and is never saved twice. Error replies are not
// turns of the conversation and are never saved; a reply cut off mid-answer is
// saved marked as such and gets no memory chunk. The conversation row is
// written once per session and never for a resumed one, so a saved title is
// never replaced.
import type { LLMConfig } from '@/llm';
import { databaseAvailable, saveConversation, saveMessage, type SaveConversationInput, type SaveMessageInput } from './database';
import { rememberTurn, type TurnToRemember } from './conversationMemory';
import { cutCodePoints } from './text';
import { CUT_OFF_MARK, cutOffContent } from './cutOff';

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
}

export interface SaverDeps {
  isAvailable?: () => boolean;
  saveConversation?: (input: SaveConversationInput) => Promise<void>;
  saveMessage?: (input: SaveMessageInput) => Promise<void>;
  rememberTurn?: (config: LLMConfig | null | undefined, turn: TurnToRemember) => Promise<void>;
}

export interface ConversationSaver {
  /** Saves whatever of this snapshot is not saved yet. */
  sync(snapshot: SaverSnapshot): Promise<void>;
  /** A resumed conversation: it and these message ids count as saved. */
  adoptResume(conversationId: string, messageIds: readonly string[]): void;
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
  /** Settles true once the conversation row exists; a failed save is tried again by the next pass. */
  conversation: Promise<boolean> | null;
  saved: Set<string>;
}

export function createConversationSaver(deps: SaverDeps = {}): ConversationSaver {
  const isAvailable = deps.isAvailable ?? databaseAvailable;
  const writeConversation = deps.saveConversation ?? ((input: SaveConversationInput) => saveConversation(input));
  const writeMessage = deps.saveMessage ?? ((input: SaveMessageInput) => saveMessage(input));
  const remember = deps.rememberTurn ?? rememberTurn;
  let session: SessionState | null = null;

  function sessionFor(id: string): SessionState {
    if (!session || session.id !== id) session = { id, conversation: null, saved: new Set() };
    return session;
  }

  function ensureConversation(state: SessionState, snapshot: SaverSnapshot): Promise<boolean> {
    if (!state.conversation) {
      const attempt = writeConversation({
        id: state.id,
        title: conversationTitle(snapshot.messages),
        provider: snapshot.config?.provider ?? '',
        model: snapshot.config?.model ?? '',
      }).then(
        () => true,
        () => {
          // Without the row every message save would fail: let the next pass try again.
          if (state.conversation === attempt) state.conversation = null;
          return false;
        },
      );
      state.conversation = attempt;
    }
    return state.conversation;
  }

  return {
    async sync(snapshot) {
      const id = snapshot.chatSessionId;
      if (!id || snapshot.messages.length === 0 || !isAvailable()) return;
      const state = sessionFor(id);
      try {
        // A session switch meanwhile does not matter: these messages still
        // belong to this conversation.
        if (!(await ensureConversation(state, snapshot))) return;
        const last = snapshot.busy ? snapshot.messages.length - 1 : snapshot.messages.length;
        for (let i = 0; i < last; i += 1) {
          const message = snapshot.messages[i];
          if (state.saved.has(message.id)) continue;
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
          } catch {
            // Not retried; and no chunk for a message the database does not hold.
            continue;
          }
          if (cutOff) continue;
          void remember(snapshot.config, {
            messageId: stored,
            conversationId: id,
            role: message.role,
            content: message.text,
          });
        }
      } catch {
        // Saving never disturbs the chat.
      }
    },

    adoptResume(conversationId, messageIds) {
      session = { id: conversationId, conversation: Promise.resolve(true), saved: new Set(messageIds) };
    },
  };
}
