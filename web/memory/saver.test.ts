import { describe, expect, it, vi } from 'vitest';
import type { LLMConfig } from '@/llm';
import { installMemoryHost } from './__fixtures__/memoryHost';
import type { TurnToRemember } from './conversationMemory';
import { conversationTitle, createConversationSaver, SAVE_RETRY_PAUSE_MS, type ChatTurnMessage } from './saver';

const CONFIG: LLMConfig = { provider: 'openai', apiKey: 'sk-test', model: 'gpt-4o' };
const THUMBS = '\u{1F44D}';

const user = (id: string, text: string): ChatTurnMessage => ({ id, role: 'user', text });
const assistant = (id: string, text: string): ChatTurnMessage => ({ id, role: 'assistant', text });

/** A saver over the in-memory host, with rememberTurn recorded instead of run and a clock set by hand. */
function setUp() {
  const host = installMemoryHost();
  const remembered: TurnToRemember[] = [];
  const rememberTurn = vi.fn(async (_config: LLMConfig | null | undefined, turn: TurnToRemember) => {
    remembered.push(turn);
  });
  const clock = { now: 1_000 };
  const saver = createConversationSaver({ rememberTurn, now: () => clock.now });
  return { host, saver, remembered, rememberTurn, clock };
}

describe('conversationTitle', () => {
  it.each([
    ['the first user message', [assistant('a', 'Hi!'), user('u', 'Deploy my blog')], 'Deploy my blog'],
    ['"New conversation" without a user message', [assistant('a', 'Hi!')], 'New conversation'],
    ['the first 80 characters of a long message', [user('u', 'x'.repeat(200))], 'x'.repeat(80)],
    ['whole emoji at the cut', [user('u', `${'x'.repeat(79)}${THUMBS}${THUMBS}`)], `${'x'.repeat(79)}${THUMBS}`],
    ['80 emoji of 80', [user('u', THUMBS.repeat(100))], THUMBS.repeat(80)],
  ])('is %s', (_name, messages, title) => {
    expect(conversationTitle(messages)).toBe(title);
  });
});

describe('conversation saver', () => {
  it('saves the conversation once, then each message under the session, each remembered', async () => {
    const { host, saver, remembered } = setUp();
    const messages = [user('user-1', 'Deploy my blog'), assistant('chat-2', 'Which host?')];
    await saver.sync({ chatSessionId: 's1', messages, busy: false, config: CONFIG });
    await saver.sync({ chatSessionId: 's1', messages: [...messages, user('user-3', 'Vercel')], busy: false, config: CONFIG });

    expect(host.callsOf('db_save_conversation')).toEqual([
      { id: 's1', title: 'Deploy my blog', model: 'gpt-4o', provider: 'openai', workspace: '' },
    ]);
    expect(host.callsOf('db_save_message')).toEqual([
      { id: 's1-user-1', conversationId: 's1', role: 'user', content: 'Deploy my blog', tokenCount: 0, toolCall: '', toolResult: '' },
      { id: 's1-chat-2', conversationId: 's1', role: 'assistant', content: 'Which host?', tokenCount: 0, toolCall: '', toolResult: '' },
      { id: 's1-user-3', conversationId: 's1', role: 'user', content: 'Vercel', tokenCount: 0, toolCall: '', toolResult: '' },
    ]);
    expect(remembered).toEqual([
      { messageId: 's1-user-1', conversationId: 's1', role: 'user', content: 'Deploy my blog' },
      { messageId: 's1-chat-2', conversationId: 's1', role: 'assistant', content: 'Which host?' },
      { messageId: 's1-user-3', conversationId: 's1', role: 'user', content: 'Vercel' },
    ]);
  });

  it('leaves the last message while busy and saves it, finished, once idle', async () => {
    const { host, saver } = setUp();
    const asked = user('user-1', 'Deploy my blog');
    await saver.sync({ chatSessionId: 's1', messages: [asked, assistant('chat-2', 'Whi')], busy: true, config: CONFIG });
    expect(host.messages.map((m) => m.id)).toEqual(['s1-user-1']);
    await saver.sync({ chatSessionId: 's1', messages: [asked, assistant('chat-2', 'Which host?')], busy: false, config: CONFIG });
    expect(host.messages.map((m) => [m.id, m.content])).toEqual([
      ['s1-user-1', 'Deploy my blog'],
      ['s1-chat-2', 'Which host?'],
    ]);
  });

  it('saves the user message the moment it is sent, while the run is busy', async () => {
    const { host, saver } = setUp();
    const report = await saver.sync({ chatSessionId: 's1', messages: [user('user-1', 'Deploy my blog')], busy: true, config: CONFIG });
    expect(report).toEqual({ failures: [], saved: 2 });
    expect(host.messages.map((m) => [m.id, m.content])).toEqual([['s1-user-1', 'Deploy my blog']]);
  });

  it('keeps what the database could not store and stores it, in order, after the pause', async () => {
    const { host, saver, clock } = setUp();
    const messages = [user('user-1', 'Deploy my blog'), assistant('chat-2', 'Which host?')];
    const pass = (shown = messages) => saver.sync({ chatSessionId: 's1', messages: shown, busy: false, config: CONFIG });
    const saveConversationRow = host.bridge.handlers.db_save_conversation;
    const saveMessageRow = host.bridge.handlers.db_save_message;
    host.bridge.handlers.db_save_conversation = () => {
      throw 'cannot save conversation: attempt to write a readonly database';
    };
    expect(await pass()).toEqual({ failures: ['cannot save conversation: attempt to write a readonly database'], saved: 0 });
    // Within the pause the database is left alone, however often the panel changes.
    expect(await pass()).toEqual({ failures: [], saved: 0 });
    expect(host.callsOf('db_save_conversation')).toHaveLength(1);

    clock.now += SAVE_RETRY_PAUSE_MS;
    host.bridge.handlers.db_save_conversation = saveConversationRow;
    host.bridge.handlers.db_save_message = () => {
      throw new Error('cannot save message: disk I/O error');
    };
    // The first message that cannot be stored holds back the ones after it.
    expect(await pass()).toEqual({ failures: ['cannot save message: disk I/O error'], saved: 1 });
    expect(host.callsOf('db_save_message').map((a) => a?.id)).toEqual(['s1-user-1']);

    clock.now += SAVE_RETRY_PAUSE_MS;
    host.bridge.handlers.db_save_message = saveMessageRow;
    const later = [...messages, user('user-3', 'Vercel')];
    expect(await pass(later)).toEqual({ failures: [], saved: 3 });
    expect(host.messages.map((m) => m.id)).toEqual(['s1-user-1', 's1-chat-2', 's1-user-3']);
    expect(await pass(later)).toEqual({ failures: [], saved: 0 });
  });

  it('saves small talk, notes about a turn and replies to small talk, but remembers none of them', async () => {
    const { host, saver, remembered } = setUp();
    const messages = [
      user('user-1', 'Hello!'),
      assistant('chat-2', 'Hi! How can I help you today?'),
      user('user-3', 'Archive my photos'),
      assistant('assistant-4', 'Run cancelled.'),
      assistant('assistant-5', 'Plan discarded — tell me what to change and I will re-plan.'),
      user('user-6', 'Thanks'),
      assistant('chat-7', 'Photos go to the archive drive.'),
    ];
    await saver.sync({ chatSessionId: 's1', messages, busy: false, config: CONFIG });
    expect(host.messages).toHaveLength(7);
    expect(remembered.map((t) => t.content)).toEqual(['Archive my photos']);
  });

  it('never saves a message twice when passes overlap', async () => {
    const { host, saver } = setUp();
    const messages = [user('user-1', 'One'), assistant('chat-2', 'Two'), user('user-3', 'Three')];
    await Promise.all([
      saver.sync({ chatSessionId: 's1', messages, busy: false, config: CONFIG }),
      saver.sync({ chatSessionId: 's1', messages, busy: false, config: CONFIG }),
      saver.sync({ chatSessionId: 's1', messages, busy: false, config: CONFIG }),
    ]);
    expect(host.callsOf('db_save_conversation')).toHaveLength(1);
    expect(host.callsOf('db_save_message').map((a) => a?.id)).toEqual(['s1-user-1', 's1-chat-2', 's1-user-3']);
  });

  it('keeps a conversation whose title is cut inside an emoji, and every message after it', async () => {
    const { host, saver } = setUp();
    const first = user('user-1', `${'a'.repeat(79)}${THUMBS} launch plan`);
    await saver.sync({ chatSessionId: 's1', messages: [first, assistant('chat-2', 'Sure.')], busy: false, config: CONFIG });
    expect(host.conversations.get('s1')?.title).toBe(`${'a'.repeat(79)}${THUMBS}`);
    expect(host.messages).toHaveLength(2);
  });

  it('tries the conversation again on the next pass when its save failed', async () => {
    const { host, saver, clock } = setUp();
    const save = host.bridge.handlers.db_save_conversation;
    host.bridge.handlers.db_save_conversation = () => {
      throw 'cannot save conversation: database is locked';
    };
    const messages = [user('user-1', 'Hello there')];
    await saver.sync({ chatSessionId: 's1', messages, busy: false, config: CONFIG });
    expect(host.callsOf('db_save_message')).toEqual([]);
    host.bridge.handlers.db_save_conversation = save;
    clock.now += SAVE_RETRY_PAUSE_MS;
    await saver.sync({ chatSessionId: 's1', messages, busy: false, config: CONFIG });
    expect(host.messages.map((m) => m.id)).toEqual(['s1-user-1']);
  });

  it('does not retry a failed message, and stores no chunk for it', async () => {
    const { host, saver, remembered } = setUp();
    const messages = [user('user-1', 'x'.repeat(10)), assistant('chat-2', 'Fine.')];
    host.bridge.handlers.db_save_message = (args) => {
      if (args?.id === 's1-user-1') throw 'message content exceeds 500KB';
      return null;
    };
    await saver.sync({ chatSessionId: 's1', messages, busy: false, config: CONFIG });
    await saver.sync({ chatSessionId: 's1', messages, busy: false, config: CONFIG });
    expect(host.callsOf('db_save_message').map((a) => a?.id)).toEqual(['s1-user-1', 's1-chat-2']);
    expect(remembered.map((t) => t.messageId)).toEqual(['s1-chat-2']);
  });

  it('saves a new chat session as its own conversation, without a configuration too', async () => {
    const { host, saver } = setUp();
    await saver.sync({ chatSessionId: 's1', messages: [user('user-1', 'First chat')], busy: false, config: CONFIG });
    await saver.sync({ chatSessionId: 's2', messages: [user('user-1', 'Second chat')], busy: false, config: null });
    expect(host.callsOf('db_save_conversation')).toEqual([
      { id: 's1', title: 'First chat', model: 'gpt-4o', provider: 'openai', workspace: '' },
      { id: 's2', title: 'Second chat', model: '', provider: '', workspace: '' },
    ]);
    expect(host.messages.map((m) => m.id)).toEqual(['s1-user-1', 's2-user-1']);
  });

  it('does not save a resumed conversation or its shown turns again', async () => {
    const { host, saver } = setUp();
    saver.adoptResume('old', ['old-user-1', 'old-chat-2']);
    const messages = [user('old-user-1', 'Earlier'), assistant('old-chat-2', 'Reply'), user('user-9', 'Follow-up')];
    host.conversations.set('old', { id: 'old', title: 'Earlier', model: '', provider: '', created_at: 0 });
    await saver.sync({ chatSessionId: 'old', messages, busy: false, config: CONFIG });
    expect(host.callsOf('db_save_conversation')).toEqual([]);
    expect(host.callsOf('db_save_message').map((a) => a?.id)).toEqual(['old-user-9']);
  });

  it('does not save older turns paged into the resumed conversation, only for that conversation', async () => {
    const { host, saver } = setUp();
    host.conversations.set('old', { id: 'old', title: 'Earlier', model: '', provider: '', created_at: 0 });
    saver.adoptResume('old', ['old-user-3']);
    saver.adoptOlder('old', ['old-user-1', 'old-chat-2']);
    saver.adoptOlder('other', ['old-user-9']);
    const messages = [user('old-user-1', 'First'), assistant('old-chat-2', 'Reply'), user('old-user-3', 'Later'), user('old-user-9', 'New')];
    await saver.sync({ chatSessionId: 'old', messages, busy: false, config: CONFIG });
    expect(host.callsOf('db_save_message').map((a) => a?.id)).toEqual(['old-old-user-9']);
  });

  it.each([
    ['without a session id', { chatSessionId: null, messages: [user('u', 'Hi there')] }, true],
    ['with no messages', { chatSessionId: 's1', messages: [] }, true],
    ['outside the desktop app', { chatSessionId: 's1', messages: [user('u', 'Hi there')] }, false],
  ])('does nothing %s', async (_name, snapshot, desktop) => {
    const rememberTurn = vi.fn(async () => {});
    const saveConversation = vi.fn(async () => {});
    const saver = createConversationSaver({ isAvailable: () => desktop, rememberTurn, saveConversation });
    await saver.sync({ ...snapshot, busy: false, config: CONFIG });
    expect(saveConversation).not.toHaveBeenCalled();
    expect(rememberTurn).not.toHaveBeenCalled();
  });
});
