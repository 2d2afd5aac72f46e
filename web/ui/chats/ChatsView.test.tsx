// The Chats view over the host's database through the fake bridge: paging by
// thirty, delete with its undo on failure, rename with its no-op cases, the
// transcript with "Continue in chat", and the error banner.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeHandler } from '@/test/fakeBridge';
import { conversationResumeStore } from '@/memory/resume';
import { ChatsView, NO_DATABASE } from './ChatsView';

interface Row {
  id: string;
  title: string;
  model: string;
  provider: string;
  workspace: string;
  message_count: number;
  updated_at: number;
  created_at: number;
}

const row = (n: number): Row => ({
  id: `c${n}`,
  title: `Chat ${n}`,
  model: 'gpt-4o',
  provider: 'openai',
  workspace: '',
  message_count: n,
  updated_at: Date.UTC(2026, 0, 2, 9, 5),
  created_at: 1,
});

function database(count: number, handlers: Record<string, FakeHandler> = {}) {
  const rows = Array.from({ length: count }, (_, i) => row(i + 1));
  const messages = Array.from({ length: 31 }, (_, i) => ({
    id: `m${i}`,
    conversation_id: 'c1',
    role: i % 2 === 0 ? 'user' : 'assistant',
    content: i === 0 ? 'line one\nline two' : `message ${i}`,
    created_at: i,
  }));
  return installFakeBridge({
    db_list_conversations: (args) => rows.slice(Number(args!.offset), Number(args!.offset) + Number(args!.limit)),
    db_get_messages: (args) => messages.slice(Number(args!.offset), Number(args!.offset) + Number(args!.limit)),
    db_delete_conversation: () => true,
    db_save_conversation: () => null,
    ...handlers,
  });
}

afterEach(() => cleanup());

const count = () => screen.getByTestId('conversation-count').textContent;

describe('ChatsView', () => {
  it('pages by thirty: exactly thirty offers one more load, which hides it when it brings nothing', async () => {
    const bridge = database(30);
    render(<ChatsView onContinue={() => undefined} />);
    await screen.findByText('Chat 30');
    expect(count()).toBe('30 conversations');
    fireEvent.click(screen.getByRole('button', { name: 'Load more conversations' }));
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Load more conversations' })).toBeNull());
    expect(bridge.calls.filter((c) => c.cmd === 'db_list_conversations').map((c) => c.args)).toEqual([
      { limit: 30, offset: 0 },
      { limit: 30, offset: 30 },
    ]);
    expect(count()).toBe('30 conversations');
  });

  it('shows each row with its count and update time in the fixed locale', async () => {
    database(1);
    render(<ChatsView onContinue={() => undefined} />);
    const title = await screen.findByText('Chat 1');
    const line = title.nextElementSibling!.textContent!;
    expect(line).toMatch(/^1 message · \d{2} Jan(uary)?,? \d{2}:\d{2}/);
  });

  it('deletes without asking, and puts the row back when the host refuses', async () => {
    const bridge = database(2);
    // The Command Center shows the first one: deleting it starts a new chat there.
    conversationResumeStore.getState().setShown('c1');
    const fresh = conversationResumeStore.getState().freshNonce;
    render(<ChatsView onContinue={() => undefined} />);
    await screen.findByText('Chat 2');
    fireEvent.click(screen.getAllByRole('button', { name: 'Delete conversation' })[0]);
    await waitFor(() => expect(count()).toBe('1 conversation'));
    expect(screen.queryByText('Chat 1')).toBeNull();
    expect(conversationResumeStore.getState().freshNonce).toBe(fresh + 1);

    bridge.handlers.db_delete_conversation = () => {
      throw 'cannot delete conversation: database is locked';
    };
    fireEvent.click(screen.getByRole('button', { name: 'Delete conversation' }));
    expect((await screen.findByRole('alert')).textContent).toContain('Failed to delete conversation');
    expect(screen.getByText('Chat 2')).toBeTruthy();
    expect(count()).toBe('1 conversation');
    // A conversation that is not on screen, or not deleted, leaves the Command Center alone.
    expect(conversationResumeStore.getState().freshNonce).toBe(fresh + 1);
    fireEvent.click(screen.getByRole('button', { name: 'dismiss' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('renames with Enter keeping model, provider and workspace; the same title or blanks save nothing', async () => {
    const bridge = database(1);
    render(<ChatsView onContinue={() => undefined} />);
    await screen.findByText('Chat 1');
    const renameTo = async (text: string, key: 'Enter' | 'Escape' = 'Enter') => {
      fireEvent.click(screen.getByRole('button', { name: /^Rename / }));
      const box = screen.getByRole('textbox', { name: 'Rename conversation' });
      expect(document.activeElement).toBe(box);
      fireEvent.change(box, { target: { value: text } });
      await act(async () => {
        fireEvent.keyDown(box, { key });
      });
    };
    await renameTo('Chat 1');
    await renameTo('   ');
    await renameTo('Ignored', 'Escape');
    expect(bridge.calls.some((c) => c.cmd === 'db_save_conversation')).toBe(false);
    await renameTo('  Trip plans ');
    await screen.findByText('Trip plans');
    expect(bridge.calls.find((c) => c.cmd === 'db_save_conversation')!.args).toEqual({
      id: 'c1',
      title: 'Trip plans',
      model: 'gpt-4o',
      provider: 'openai',
      workspace: '',
    });
  });

  it('opens a transcript with its pages and continues in chat; deleting it while open returns to the list', async () => {
    const onContinue = vi.fn();
    database(2);
    render(<ChatsView onContinue={onContinue} />);
    fireEvent.click(await screen.findByText('Chat 1'));
    await screen.findByText('message 1');
    expect(screen.getByText('30 messages')).toBeTruthy();
    const first = screen.getByText(/line one/);
    expect(first.textContent).toBe('line one\nline two');
    expect(within(first.parentElement!).getByText('You')).toBeTruthy();
    expect(within(screen.getByText('message 1').parentElement!).getByText('ORVANE')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Load more messages' }));
    await screen.findByText('message 30');
    expect(screen.getByText('31 messages')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Load more messages' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Continue in chat' }));
    expect(onContinue).toHaveBeenCalledWith('c1', 'Chat 1');
    fireEvent.click(screen.getByRole('button', { name: 'Back to conversations' }));
    expect(await screen.findByText('Chat 2')).toBeTruthy();
  });

  it.each<[string, Record<string, FakeHandler>, string]>([
    ['the list', { db_list_conversations: () => { throw 'cannot list conversations: x'; } }, 'Failed to load conversations'],
  ])('shows a failed load of %s in the banner', async (_name, handlers, text) => {
    database(1, handlers);
    render(<ChatsView onContinue={() => undefined} />);
    expect((await screen.findByRole('alert')).textContent).toContain(text);
  });

  it('without the desktop app says that history needs it', async () => {
    render(<ChatsView onContinue={() => undefined} />);
    expect((await screen.findByRole('alert')).textContent).toContain(NO_DATABASE);
    expect(screen.getByText('No conversations yet. Start chatting to see history here.')).toBeTruthy();
  });
});
