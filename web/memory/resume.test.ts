import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import { installFakeBridge } from '@/test/fakeBridge';
import { installMemoryHost } from './__fixtures__/memoryHost';
import { createConversationResumeStore, loadConversationTurns, loadOlderTurns, resumeConversationById, type ResumeTurn } from './resume';

describe('conversation resume store', () => {
  it('numbers each request after the previous one, starting at 1', () => {
    const store = createConversationResumeStore();
    const { requestResume } = store.getState();
    requestResume('c1', 'First', []);
    expect(store.getState().resume).toEqual({ nonce: 1, conversationId: 'c1', title: 'First', turns: [], olderRows: 0 });
    requestResume('c2', 'Second', []);
    expect(store.getState().resume?.nonce).toBe(2);
  });

  it('clears a request only for its own nonce', () => {
    const store = createConversationResumeStore();
    store.getState().requestResume('c1', 'First', []);
    store.getState().requestResume('c2', 'Second', []);
    store.getState().consumeResume(1);
    expect(store.getState().resume?.conversationId).toBe('c2');
    store.getState().consumeResume(2);
    expect(store.getState().resume).toBeNull();
  });

  it('asks for a fresh chat by counting up and drops a pending resume', () => {
    const store = createConversationResumeStore();
    expect(store.getState().freshNonce).toBe(0);
    store.getState().requestResume('c1', 'First', []);
    store.getState().requestFresh();
    expect(store.getState()).toMatchObject({ freshNonce: 1, resume: null });
    // Nonces start over once nothing is pending.
    store.getState().requestResume('c1', 'First', []);
    expect(store.getState().resume?.nonce).toBe(1);
  });
});

describe('resumeConversationById', () => {
  beforeEach(() => {
    vi.spyOn(logger, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });

  function hostWithConversation(count: number) {
    const host = installMemoryHost();
    host.conversations.set('c1', { id: 'c1', title: 'Launch', model: '', provider: '', created_at: 0 });
    for (let i = 0; i < count; i += 1) {
      host.seedMessage({ id: `c1-m${i}`, conversation_id: 'c1', role: i % 2 ? 'assistant' : 'user', content: `turn ${i}` });
    }
    return host;
  }

  /** The conversation list reports `reported` messages whatever is stored (null: the conversation is not listed). */
  function reportCount(host: ReturnType<typeof hostWithConversation>, reported: number | null) {
    const list = host.bridge.handlers.db_list_conversations!;
    host.bridge.handlers.db_list_conversations = (args) =>
      (list(args) as Array<{ id: string }>)
        .filter((c) => reported !== null || c.id !== 'c1')
        .map((c) => (c.id === 'c1' ? { ...c, message_count: reported } : c));
  }

  const ids = (turns: ResumeTurn[]) => turns.map((t) => t.id);
  const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => `c1-m${from + i}`);

  it.each([
    // stored, count the list reports (undefined: the true one), newest shown from
    [45, undefined, 15],
    [221, undefined, 191],
    [5000, undefined, 4970],
    [20, undefined, 0],
    [30, undefined, 0],
    // A count left behind by a failed update, one too high, and a conversation not listed at all.
    [1250, 100, 1220],
    [45, 300, 15],
    [221, null, 191],
  ])('shows the newest turns of %i stored messages (count reported: %s)', async (stored, reported, from) => {
    const host = hostWithConversation(stored);
    if (reported !== undefined) reportCount(host, reported);
    const store = createConversationResumeStore();
    expect(await resumeConversationById('c1', 'Launch', { store })).toBe(true);
    const resume = store.getState().resume!;
    expect(resume).toMatchObject({ nonce: 1, conversationId: 'c1', title: 'Launch', olderRows: from });
    expect(ids(resume.turns)).toEqual(range(from, stored));
    expect(resume.turns.at(-1)).toEqual({ id: `c1-m${stored - 1}`, role: (stored - 1) % 2 ? 'assistant' : 'user', text: `turn ${stored - 1}` });
  });

  it('reads only the newest page when the count is right', async () => {
    const host = hostWithConversation(5000);
    expect(await resumeConversationById('c1', 'Launch', { store: createConversationResumeStore() })).toBe(true);
    expect(host.callsOf('db_get_messages')).toEqual([{ conversationId: 'c1', limit: 1000, offset: 4970 }]);
  });

  it('pages back from the newest turns to the first, a page at a time', async () => {
    hostWithConversation(75);
    const newest = (await loadConversationTurns('c1'))!;
    expect(newest.olderRows).toBe(45);
    const pages: string[][] = [];
    for (let olderRows = newest.olderRows; olderRows > 0; ) {
      const page = await loadOlderTurns('c1', olderRows);
      pages.push(ids(page.turns));
      olderRows = page.olderRows;
    }
    expect(pages).toEqual([range(15, 45), range(0, 15)]);
    expect(await loadOlderTurns('c1', 0)).toEqual({ turns: [], olderRows: 0 });
  });

  it('shows only user and assistant turns with text', async () => {
    const host = hostWithConversation(0);
    host.seedMessage({ id: 'a', conversation_id: 'c1', role: 'system', content: 'You are ORVANE' });
    host.seedMessage({ id: 'b', conversation_id: 'c1', role: 'user', content: 'Hello' });
    host.seedMessage({ id: 'c', conversation_id: 'c1', role: 'tool', content: '{"ok":true}' });
    host.seedMessage({ id: 'd', conversation_id: 'c1', role: 'assistant', content: ' \n ' });
    const store = createConversationResumeStore();
    expect(await resumeConversationById('c1', 'Launch', { store })).toBe(true);
    expect(store.getState().resume?.turns).toEqual([{ id: 'b', role: 'user', text: 'Hello' }]);
  });

  it.each([
    ['nothing to show', () => hostWithConversation(0)],
    ['the messages cannot be read', () => installFakeBridge({
      db_list_conversations: () => [{ id: 'c1', message_count: 4 }],
      db_get_messages: () => { throw 'cannot read messages: disk I/O error'; },
    })],
    ['outside the desktop app', () => null],
  ])('answers false, asking for nothing, with %s', async (_name, install) => {
    install();
    const store = createConversationResumeStore();
    expect(await resumeConversationById('c1', 'Launch', { store })).toBe(false);
    expect(store.getState().resume).toBeNull();
  });
});
