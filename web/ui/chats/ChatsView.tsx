'use client';

// The Chats tab: the conversations saved on this device, thirty at a time,
// with rename and delete; one conversation's transcript, also paged; and
// "Continue in chat", which hands it back to the Command Center.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  databaseAvailable as hostDatabaseAvailable,
  deleteConversation as hostDelete,
  getMessages as hostMessages,
  listConversations as hostList,
  saveConversation as hostSave,
  type SaveConversationInput,
} from '@/memory/database';
import { conversationResumeStore } from '@/memory/resume';
import type { Conversation, StoredMessage } from '@/memory/types';
import { trimWhiteSpace } from '@/core/whiteSpace';
import { TrashIcon } from '../common/icons';

export const PAGE_SIZE = 30;
export const NO_DATABASE = 'On-device history needs the desktop app — it is unavailable in the browser preview.';

export interface ChatsStore {
  databaseAvailable: () => boolean;
  listConversations: (limit: number, offset: number) => Promise<Conversation[]>;
  getMessages: (conversationId: string, limit: number, offset: number) => Promise<StoredMessage[]>;
  deleteConversation: (id: string) => Promise<unknown>;
  saveConversation: (input: SaveConversationInput) => Promise<void>;
  /** Tells the Command Center a conversation is gone, so it leaves it if shown. */
  conversationDeleted?: (id: string) => void;
}

const HOST_STORE: ChatsStore = {
  databaseAvailable: hostDatabaseAvailable,
  listConversations: (limit, offset) => hostList(limit, offset),
  getMessages: (id, limit, offset) => hostMessages(id, limit, offset),
  deleteConversation: (id) => hostDelete(id),
  saveConversation: (input) => hostSave(input),
  conversationDeleted: (id) => conversationResumeStore.getState().conversationDeleted(id),
};

export interface ChatsViewProps {
  onContinue: (conversationId: string, title: string) => void;
  store?: ChatsStore;
}

/** "1 message", "2 messages". */
export const counted = (count: number, noun: string) => `${count} ${noun}${count === 1 ? '' : 's'}`;

/** "14 Dec, 09:05" in the fixed locale the list uses. */
export function formatUpdated(ms: number): string {
  return new Date(ms).toLocaleString('en-IN', { day: '2-digit', month: 'short', hour: '2-digit', minute: '2-digit' });
}

export function ChatsView({ onContinue, store = HOST_STORE }: ChatsViewProps) {
  const [conversations, setConversations] = useState<Conversation[]>([]);
  const [count, setCount] = useState(0);
  const [more, setMore] = useState(false);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState<{ id: string; title: string } | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const loadingList = useRef(false);

  const load = useCallback(async () => {
    if (!store.databaseAvailable()) {
      setError(NO_DATABASE);
      setConversations([]);
      setCount(0);
      setMore(false);
      return;
    }
    setLoading(true);
    try {
      const page = await store.listConversations(PAGE_SIZE, 0);
      setConversations(page);
      setCount(page.length);
      setMore(page.length === PAGE_SIZE);
    } catch {
      setError('Failed to load conversations');
    } finally {
      setLoading(false);
    }
  }, [store]);

  useEffect(() => {
    void load();
  }, [load]);

  const loadMore = async () => {
    if (loadingList.current) return;
    loadingList.current = true;
    setLoading(true);
    try {
      const page = await store.listConversations(PAGE_SIZE, conversations.length);
      setConversations((list) => [...list, ...page]);
      setCount((n) => n + page.length);
      setMore(page.length === PAGE_SIZE);
    } catch {
      setError('Failed to load more conversations');
    } finally {
      loadingList.current = false;
      setLoading(false);
    }
  };

  const remove = async (conversation: Conversation) => {
    const before = conversations;
    setConversations((list) => list.filter((c) => c.id !== conversation.id));
    if (open?.id === conversation.id) setOpen(null);
    try {
      await store.deleteConversation(conversation.id);
      setCount((n) => Math.max(0, n - 1));
      store.conversationDeleted?.(conversation.id);
    } catch {
      setConversations(before);
      setError('Failed to delete conversation');
    }
  };

  const rename = async (conversation: Conversation, text: string) => {
    setRenaming(null);
    const title = trimWhiteSpace(text);
    if (title === '' || title === conversation.title) return;
    try {
      await store.saveConversation({
        id: conversation.id,
        title,
        model: conversation.model,
        provider: conversation.provider,
        workspace: conversation.workspace,
      });
      setConversations((list) => list.map((c) => (c.id === conversation.id ? { ...c, title } : c)));
      setOpen((current) => (current?.id === conversation.id ? { ...current, title } : current));
    } catch {
      setError('Could not rename conversation');
    }
  };

  return (
    <div className="space-y-4">
      {error && (
        <div role="alert" className="flex items-center gap-2 rounded-md border border-danger bg-danger-soft px-3 py-2 text-sm text-danger">
          <span className="flex-1">{error}</span>
          <button type="button" onClick={() => setError(null)} className="text-xs underline">
            dismiss
          </button>
        </div>
      )}
      {open ? (
        <Transcript conversation={open} store={store} onBack={() => setOpen(null)} onContinue={onContinue} onError={setError} />
      ) : (
        <>
          <div className="flex items-center gap-3">
            <div className="flex-1">
              <h2 className="text-lg font-semibold text-ink1">Chat History</h2>
              <p className="text-xs text-ink2" data-testid="conversation-count">{counted(count, 'conversation')}</p>
            </div>
            <button type="button" onClick={() => void load()} className={BUTTON}>
              Refresh
            </button>
          </div>
          {loading && conversations.length === 0 ? (
            <p className="text-sm text-ink2">Loading…</p>
          ) : conversations.length === 0 ? (
            <p className="text-sm text-ink2">No conversations yet. Start chatting to see history here.</p>
          ) : (
            <ul className="divide-y divide-line rounded-lg border border-line">
              {conversations.map((conversation) =>
                renaming === conversation.id ? (
                  <RenameRow
                    key={conversation.id}
                    title={conversation.title}
                    onSave={(text) => void rename(conversation, text)}
                    onCancel={() => setRenaming(null)}
                  />
                ) : (
                  <li key={conversation.id} className="group flex items-center gap-2 px-3 py-2">
                    <button
                      type="button"
                      onClick={() => setOpen({ id: conversation.id, title: conversation.title })}
                      className="min-w-0 flex-1 text-left"
                    >
                      <span className="block truncate text-sm text-ink1">{conversation.title}</span>
                      <span className="block text-xs text-ink3">
                        {counted(conversation.messageCount, 'message')}
                        {conversation.updatedAt > 0 && ` · ${formatUpdated(conversation.updatedAt)}`}
                      </span>
                    </button>
                    <button
                      type="button"
                      title="Rename"
                      aria-label={`Rename ${conversation.title}`}
                      onClick={() => setRenaming(conversation.id)}
                      className="invisible text-xs text-ink2 group-hover:visible group-focus-within:visible"
                    >
                      ✎
                    </button>
                    <button
                      type="button"
                      title="Delete conversation"
                      aria-label="Delete conversation"
                      onClick={() => void remove(conversation)}
                      className="invisible text-xs text-danger group-hover:visible group-focus-within:visible"
                    >
                      <TrashIcon />
                    </button>
                  </li>
                ),
              )}
            </ul>
          )}
          {more && (
            <button type="button" disabled={loading} onClick={() => void loadMore()} className={BUTTON}>
              {loading ? 'Loading…' : 'Load more conversations'}
            </button>
          )}
        </>
      )}
    </div>
  );
}

function RenameRow({ title, onSave, onCancel }: { title: string; onSave: (text: string) => void; onCancel: () => void }) {
  const [text, setText] = useState(title);
  return (
    <li className="flex items-center gap-2 px-3 py-2">
      <input
        autoFocus
        aria-label="Rename conversation"
        value={text}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') onSave(text);
          if (event.key === 'Escape') onCancel();
        }}
        className="min-w-0 flex-1 rounded-md border border-line2 bg-canvas px-2 py-1 text-sm text-ink1"
      />
      <button type="button" aria-label="Save name" onClick={() => onSave(text)} className={BUTTON}>
        ✓
      </button>
      <button type="button" aria-label="Cancel rename" onClick={onCancel} className={BUTTON}>
        ✕
      </button>
    </li>
  );
}

function Transcript({
  conversation,
  store,
  onBack,
  onContinue,
  onError,
}: {
  conversation: { id: string; title: string };
  store: ChatsStore;
  onBack: () => void;
  onContinue: (id: string, title: string) => void;
  onError: (text: string) => void;
}) {
  const [messages, setMessages] = useState<StoredMessage[]>([]);
  const [more, setMore] = useState(false);
  const [loading, setLoading] = useState(true);
  const busy = useRef(false);

  useEffect(() => {
    let live = true;
    setMessages([]);
    setLoading(true);
    store.getMessages(conversation.id, PAGE_SIZE, 0).then(
      (page) => {
        if (!live) return;
        setMessages(page);
        setMore(page.length === PAGE_SIZE);
        setLoading(false);
      },
      () => {
        if (!live) return;
        onError('Failed to load messages');
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
    // A new conversation opens afresh; the error banner is the parent's.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [conversation.id, store]);

  const loadMore = async () => {
    if (busy.current) return;
    busy.current = true;
    setLoading(true);
    try {
      const page = await store.getMessages(conversation.id, PAGE_SIZE, messages.length);
      setMessages((list) => [...list, ...page]);
      setMore(page.length === PAGE_SIZE);
    } catch {
      onError('Failed to load more messages');
    } finally {
      busy.current = false;
      setLoading(false);
    }
  };

  return (
    <div className="space-y-4">
      <div className="flex items-center gap-3">
        <button type="button" aria-label="Back to conversations" onClick={onBack} className={BUTTON}>
          ←
        </button>
        <div className="min-w-0 flex-1">
          <h2 className="truncate text-lg font-semibold text-ink1">{conversation.title}</h2>
          <p className="text-xs text-ink2">{counted(messages.length, 'message')}</p>
        </div>
        <button type="button" onClick={() => onContinue(conversation.id, conversation.title)} className={BUTTON}>
          Continue in chat
        </button>
      </div>
      {loading && messages.length === 0 ? (
        <p className="text-sm text-ink2">Loading…</p>
      ) : messages.length === 0 ? (
        <p className="text-sm text-ink2">No messages in this conversation</p>
      ) : (
        <ul className="space-y-3">
          {messages.map((message) => {
            const mine = message.role === 'user';
            return (
              <li key={message.id} className={`flex ${mine ? 'justify-end' : 'justify-start'}`}>
                <div className={`max-w-[80%] rounded-lg px-3 py-2 ${mine ? 'bg-brand-soft' : 'bg-soft'}`}>
                  <p className="text-xs font-medium text-ink3">{mine ? 'You' : 'ORVANE'}</p>
                  <p className="whitespace-pre-wrap break-words text-sm text-ink1">{message.content}</p>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {more && (
        <button type="button" disabled={loading} onClick={() => void loadMore()} className={BUTTON}>
          {loading ? 'Loading…' : 'Load more messages'}
        </button>
      )}
    </div>
  );
}

const BUTTON = 'rounded-md border border-line2 px-3 py-1.5 text-sm text-ink1 hover:bg-soft disabled:cursor-not-allowed disabled:opacity-50';
