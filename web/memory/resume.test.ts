import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import { installFakeBridge } from '@/test/fakeBridge';
import { installMemoryHost } from './__fixtures__/memoryHost';
import { createConversationResumeStore, resumeConversationById } from './resume';

describe('conversation resume store', () => {
  it('numbers each request after the previous one, starting at 1', () => {
    const store = createConversationResumeStore();
    const { requestResume } = store.getState();
    requestResume('c1', 'First', []);
    expect(store.getState().resume).toEqual({ nonce: 1, conversationId: 'c1', title: 'First', turns: [] });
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

  it('shows the first 30 of 45 stored messages, oldest first', async () => {
    const host = hostWithConversation(45);
    const store = createConversationResumeStore();
    expect(await resumeConversationById('c1', 'Launch', { store })).toBe(true);
    expect(host.callsOf('db_get_messages')).toEqual([{ conversationId: 'c1', limit: 30, offset: 0 }]);
    const resume = store.getState().resume!;
    expect(resume).toMatchObject({ nonce: 1, conversationId: 'c1', title: 'Launch' });
    expect(resume.turns).toHaveLength(30);
    expect(resume.turns[0]).toEqual({ id: 'c1-m0', role: 'user', text: 'turn 0' });
    expect(resume.turns[29]).toEqual({ id: 'c1-m29', role: 'assistant', text: 'turn 29' });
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
    ['the messages cannot be read', () => installFakeBridge({ db_get_messages: () => { throw 'cannot read messages: disk I/O error'; } })],
    ['outside the desktop app', () => null],
  ])('answers false, asking for nothing, with %s', async (_name, install) => {
    install();
    const store = createConversationResumeStore();
    expect(await resumeConversationById('c1', 'Launch', { store })).toBe(false);
    expect(store.getState().resume).toBeNull();
  });
});
