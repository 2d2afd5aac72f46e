// What every slice of the conversation store works with: the collaborators,
// the state's reader and writer, and the panel's message list.
import type { ConversationDeps, ConversationState, PanelMessage } from '../state';

export type SetPanel = (partial: Partial<ConversationState>) => void;
export type GetPanel = () => ConversationState;

export interface PanelMessages {
  /** A message id unique in this session: two messages in one millisecond must not share one. */
  messageId(prefix: string): string;
  append(message: PanelMessage): void;
  appendAssistant(text: string, prefix?: string): void;
  /** An error reply: shown, but never history for the model nor saved. */
  appendError(text: string, prefix?: string): void;
  replaceText(id: string, text: string): void;
  /** Marks a reply as cut off by this failure. */
  markCutOff(id: string, error: string): void;
  /** Starts a session whose messages are these. */
  reset(messages: readonly PanelMessage[]): void;
}

export interface SliceContext {
  deps: ConversationDeps;
  set: SetPanel;
  get: GetPanel;
  messages: PanelMessages;
}

export function createPanelMessages(deps: ConversationDeps, set: SetPanel, get: GetPanel): PanelMessages {
  let usedIds = new Set<string>();
  const messageId = (prefix: string) => {
    const base = `${prefix}-${deps.now()}`;
    let id = base;
    for (let n = 2; usedIds.has(id); n += 1) id = `${base}-${n}`;
    usedIds.add(id);
    return id;
  };
  const append = (message: PanelMessage) => set({ messages: [...get().messages, message] });
  return {
    messageId,
    append,
    appendAssistant: (text, prefix = 'assistant') => append({ id: messageId(prefix), role: 'assistant', text }),
    appendError: (text, prefix = 'assistant') => append({ id: messageId(prefix), role: 'assistant', text, error: true }),
    replaceText: (id, text) => set({ messages: get().messages.map((m) => (m.id === id ? { ...m, text } : m)) }),
    markCutOff: (id, error) => set({ messages: get().messages.map((m) => (m.id === id ? { ...m, cutOff: error } : m)) }),
    reset(messages) {
      usedIds = new Set(messages.map((m) => m.id));
    },
  };
}
