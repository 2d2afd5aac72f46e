// The Command Center driven as the user drives it, against a scripted local
// fake model server and the in-memory database host: chat answers and their
// failures, a missing model, "/browser", attachments and their limits, links
// and documents read for a message, questions about the screen, Stop, saving
// and resuming conversations.
import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import { NO_LLM_KEY_MESSAGE, type LLMConfig } from '@/llm';
import { conversationTurnMemory } from '@/memory/conversationMemory';
import { startFakeProvider, type FakeProvider, type FakeRequest } from '@/test/fakes/fakeProviders';
import { streamFrames } from '@/test/fakes/wireFrames';
import {
  banner,
  inputField,
  mountCommandCenter,
  sendButton,
  sendMessage,
  shownMessages,
} from '@/app/__fixtures__/commandCenterHarness';
import type { BrowserPane } from '@/browser/pane';
import { SESSION_STORAGE_KEY } from '@/conversation/history';
import { browserOpenedText, saveFailedText, TEXTS } from '@/conversation/texts';
import { createConversationSaver, SAVE_RETRY_PAUSE_MS } from '@/memory/saver';
import type { ResearchDocument, ResearchReader } from '@/research/reader';
import type { ScreenCapture } from '@/vision/screenCapture';
import { turnMemorySeam } from '@/agent/turnMemory';
import {
  BROWSER_PANE_UNAVAILABLE_MESSAGE,
  NO_TURN_MEMORY,
  READER_UNAVAILABLE_MESSAGE,
  SCREEN_CAPTURE_UNAVAILABLE_MESSAGE,
  UNAVAILABLE_READER,
} from '@/test/seamPlaceholders';

let provider: FakeProvider;
let config: LLMConfig;

/** A vector by topic, so a later turn recalls an earlier one by meaning. */
const topicVector = (text: string) => [text.toLowerCase().includes('france') ? 1 : 0, text.length % 7, 0.1];

beforeEach(async () => {
  localStorage.clear();
  provider = await startFakeProvider({ format: 'ollama', embed: topicVector });
  config = { provider: 'ollama', baseUrl: provider.baseUrl, model: 'llama3.1', label: 'Ollama (local)' };
  vi.spyOn(logger, 'info').mockImplementation(() => {});
  vi.spyOn(logger, 'warn').mockImplementation(() => {});
  vi.spyOn(logger, 'debug').mockImplementation(() => {});
});

afterEach(async () => {
  turnMemorySeam.plug(NO_TURN_MEMORY);
  await provider.close();
  vi.restoreAllMocks();
});

const chatRequests = () => provider.requests.filter((r) => r.path === '/api/chat');
const messagesOf = (request: FakeRequest) =>
  (request.json as { messages: Array<{ role: string; content: string; images?: string[] }> }).messages;
const idle = () => waitFor(() => expect(sendButton().textContent).toBe('Send'));

describe('Command Center: chat', () => {
  it('streams the answer, saves the conversation under the session id and recalls it in a later turn', async () => {
    turnMemorySeam.plug(conversationTurnMemory);
    provider.enqueue('Paris is the capital of **France**.', 'You asked about France earlier.');
    const { host } = mountCommandCenter({ config });
    expect(screen.getByText('What can I help you with today?')).toBeTruthy();
    const sessionId = localStorage.getItem(SESSION_STORAGE_KEY)!;
    expect(sessionId).toBeTruthy();

    await sendMessage('What is the capital of France?');
    expect(inputField().value).toBe('');
    expect(await screen.findByText('France', { selector: 'strong' })).toBeTruthy();
    await idle();
    expect(shownMessages()).toEqual([
      ['user', 'What is the capital of France?'],
      ['assistant', 'Paris is the capital of France.'],
    ]);
    // A question opener decides without the router's model call: one chat request.
    expect(chatRequests()).toHaveLength(1);
    expect(messagesOf(chatRequests()[0]).at(-1)).toEqual({ role: 'user', content: 'What is the capital of France?' });

    await waitFor(() => expect(host.chunks).toHaveLength(2));
    expect(host.conversations.get(sessionId)).toMatchObject({ title: 'What is the capital of France?', provider: 'ollama', model: 'llama3.1' });
    expect(host.messages.map((m) => [m.conversation_id, m.role, m.content])).toEqual([
      [sessionId, 'user', 'What is the capital of France?'],
      [sessionId, 'assistant', 'Paris is the capital of **France**.'],
    ]);
    expect(host.messages.every((m) => m.id.startsWith(`${sessionId}-`))).toBe(true);

    await sendMessage('What did I ask about France?');
    await screen.findByText('You asked about France earlier.');
    const system = messagesOf(chatRequests()[1])[0];
    expect(system.role).toBe('system');
    expect(system.content).toContain('Background facts recalled from earlier sessions with this user.');
    // The last two turns are the context itself; the question before them is recalled.
    expect(system.content).toContain('- (fact) What is the capital of France?');
    await idle();
    await waitFor(() => expect(host.messages).toHaveLength(4));
    // Indexing runs after saving; left in flight it would land in the next test's host.
    await waitFor(() => expect(host.chunks).toHaveLength(4));
  });

  // The frames of a partial local answer, then the connection cut: the server died mid-answer.
  const cutConnection = {
    chunks: streamFrames('ollama', { model: 'llama3.1', pieces: ['Tides follow ', 'the moon, whose'], omitEnd: true }),
    drop: true,
  };
  const cutNote = 'The connection to Ollama was lost before the reply finished.';

  it.each([
    [
      'a stream that breaks off keeps the partial reply, marked cut off and saved as such',
      { text: 'Half an ans', errorMessage: 'model overloaded' },
      'model overloaded',
      'Half an ans',
      [['assistant', 'Half an ans\n\n[Reply cut off] model overloaded', 'incomplete']],
    ],
    [
      'a connection cut mid-answer keeps the partial reply, marked cut off and saved as such',
      cutConnection,
      cutNote,
      'Tides follow the moon, whose',
      [['assistant', `Tides follow the moon, whose\n\n[Reply cut off] ${cutNote}`, 'incomplete']],
    ],
    [
      // The web view ends a dropped connection as a normal end of the body.
      'a stream that ends before its final frame keeps the partial reply, marked cut off and saved as such',
      { chunks: cutConnection.chunks },
      cutNote,
      'Tides follow the moon, whose',
      [['assistant', `Tides follow the moon, whose\n\n[Reply cut off] ${cutNote}`, 'incomplete']],
    ],
    ['a refused request says sorry, and the apology is not saved', { status: 500 }, 'Ollama is having trouble (500).', 'Sorry — Ollama is having trouble (500).', []],
  ])('%s', async (_name, reply, bannerText, assistantText, savedReplies) => {
    provider.enqueue(reply);
    const { host } = mountCommandCenter({ config });
    await sendMessage('How do tides work?');
    await idle();
    expect(banner()).toContain(bannerText);
    expect(shownMessages()).toEqual([
      ['user', 'How do tides work?'],
      ['assistant', assistantText],
    ]);
    const cutOff = screen.queryByTestId('cut-off')?.textContent ?? null;
    expect(cutOff).toBe(savedReplies.length > 0 ? `${TEXTS.cutOffPrefix}${bannerText}` : null);
    await waitFor(() => expect(host.messages).toHaveLength(1 + savedReplies.length));
    expect(host.messages.slice(1).map((m) => [m.role, m.content, m.tool_result])).toEqual(savedReplies);
    // Only the question is indexed: a partial answer is never recalled as a real one.
    await waitFor(() => expect(host.chunks.map((c) => c.content)).toEqual(['How do tides work?']));
  });

  it('an error reply is neither history for the next turn nor saved nor indexed', async () => {
    turnMemorySeam.plug(conversationTurnMemory);
    provider.enqueue({ status: 404 }, 'Because of the moon.');
    const { host } = mountCommandCenter({ config });
    await sendMessage('Why are there tides?');
    await idle();
    expect(shownMessages()[1]).toEqual(['assistant', 'Sorry — Ollama does not have the model "llama3.1". Pick a different one in Settings.']);
    await sendMessage('Why are there tides, then?');
    await screen.findByText('Because of the moon.');
    await idle();
    // The unanswered question and the apology stay out: no two user turns in a row.
    const sent = messagesOf(chatRequests()[1]).filter((m) => m.role !== 'system');
    expect(sent).toEqual([{ role: 'user', content: 'Why are there tides, then?' }]);
    await waitFor(() => expect(host.chunks).toHaveLength(3));
    expect(host.messages.map((m) => m.content)).toEqual(['Why are there tides?', 'Why are there tides, then?', 'Because of the moon.']);
    expect(host.chunks.some((c) => c.content.startsWith('Sorry'))).toBe(false);
  });

  it('without a model shows the note, answers the key sentence and calls no model', async () => {
    const { runMode } = mountCommandCenter({ config: null });
    expect(screen.getByText(TEXTS.noModelNote)).toBeTruthy();
    // While detection still looks (a reload), no model is not yet missing.
    act(() => runMode.setState({ detecting: true }));
    expect(screen.queryByText(TEXTS.noModelNote)).toBeNull();
    act(() => runMode.setState({ detecting: false }));
    expect(screen.getByText(TEXTS.noModelNote)).toBeTruthy();
    await sendMessage('hello');
    expect(banner()).toBe(NO_LLM_KEY_MESSAGE);
    expect(shownMessages()).toEqual([['user', 'hello']]);
    expect(sendButton().textContent).toBe('Send');
    expect(provider.requests).toHaveLength(0);
  });

  it('ignores an empty input and Shift+Enter', async () => {
    mountCommandCenter({ config });
    await sendMessage('   ');
    fireEvent.change(inputField(), { target: { value: 'two lines' } });
    fireEvent.keyDown(inputField(), { key: 'Enter', shiftKey: true });
    expect(shownMessages()).toEqual([]);
    expect(provider.requests).toHaveLength(0);
  });

  it('a reply the output limit cut keeps its text, marked cut at the length limit, and is saved as such', async () => {
    provider.enqueue({ text: 'The tides follow the moon, and the', cutAtLength: true });
    const { host } = mountCommandCenter({ config });
    await sendMessage('How do tides work?');
    await idle();
    expect(shownMessages()).toEqual([
      ['user', 'How do tides work?'],
      ['assistant', 'The tides follow the moon, and the'],
    ]);
    expect(screen.getByTestId('cut-off').textContent).toBe(`${TEXTS.cutOffPrefix}${TEXTS.cutAtLength}`);
    expect(banner()).toBeNull();
    await waitFor(() => expect(host.messages).toHaveLength(2));
    expect(host.messages[1]).toMatchObject({
      content: `The tides follow the moon, and the\n\n[Reply cut off] ${TEXTS.cutAtLength}`,
      tool_result: 'incomplete',
    });
    await waitFor(() => expect(host.chunks.map((c) => c.content)).toEqual(['How do tides work?']));
  });

  it('Stop ends a streaming reply, keeps it marked as stopped and frees the panel', async () => {
    provider.enqueue({ text: 'This answer arrives very slowly indeed, piece by piece.', deltaSize: 2, delayMs: 40 });
    const { host } = mountCommandCenter({ config });
    await sendMessage('Why is the sky blue?');
    await screen.findByText(/This/);
    expect(sendButton().textContent).toBe('Stop');
    // Enter while busy stops too.
    await act(async () => {
      fireEvent.keyDown(inputField(), { key: 'Enter' });
    });
    expect(sendButton().textContent).toBe('Send');
    const partial = shownMessages()[1][1];
    await new Promise((r) => setTimeout(r, 150));
    expect(shownMessages()[1][1]).toBe(partial);
    expect(partial.length).toBeLessThan('This answer arrives very slowly indeed, piece by piece.'.length);
    expect(banner()).toBeNull();
    expect(shownMessages()).toHaveLength(2);
    expect(screen.getByTestId('cut-off').textContent).toBe(`${TEXTS.cutOffPrefix}${TEXTS.stoppedReply}`);
    await waitFor(() => expect(host.messages).toHaveLength(2));
    expect(host.messages[1]).toMatchObject({ content: `${partial}\n\n[Reply cut off] ${TEXTS.stoppedReply}`, tool_result: 'incomplete' });
    await waitFor(() => expect(host.chunks.map((c) => c.content)).toEqual(['Why is the sky blue?']));
  });

  it('Stop before any reply leaves a note under the request, saved but never recalled', async () => {
    provider.enqueue({ stall: true });
    const { host } = mountCommandCenter({ config });
    await sendMessage('Why is the sea salty?');
    await waitFor(() => expect(chatRequests()).toHaveLength(1));
    await act(async () => {
      fireEvent.click(sendButton());
    });
    await waitFor(() => expect(shownMessages()).toEqual([['user', 'Why is the sea salty?'], ['assistant', TEXTS.stopped]]));
    await waitFor(() => expect(host.messages.map((m) => m.content)).toEqual(['Why is the sea salty?', TEXTS.stopped]));
    await waitFor(() => expect(host.chunks.map((c) => c.content)).toEqual(['Why is the sea salty?']));
  });

  it('refuses a message the host could not keep, saying the limit, and sends nothing', async () => {
    const { host } = mountCommandCenter({ config });
    // 500,001 bytes of UTF-8 in 166,667 characters: the bytes count, not the characters.
    const pasted = `${'€'.repeat(166_666)}xyz`;
    await sendMessage(pasted);
    expect(banner()).toBe(TEXTS.messageTooLong);
    expect(banner()).toContain('500 KB');
    expect(inputField().value).toBe(pasted);
    expect(shownMessages()).toEqual([]);
    expect(provider.requests).toHaveLength(0);
    expect(host.messages).toEqual([]);
    // Exactly at the limit it goes.
    provider.enqueue('{"intent":"chat"}', 'Plenty of euros.');
    await sendMessage(`${'€'.repeat(166_666)}xy`);
    await screen.findByText('Plenty of euros.');
    await waitFor(() => expect(host.messages).toHaveLength(2));
  });

  it.each([
    ['a text over the message limit is refused at once, the field left as it was', 'x'.repeat(5 * 1024 * 1024), TEXTS.pasteTooLong, 'Draft: '],
    ['a long text that fits shows a note, then lands where the caret was', 'y'.repeat(200_000), null, 'Draft: ' + 'y'.repeat(200_000)],
  ])('pasting %s', async (_name, text, error, after) => {
    mountCommandCenter({ config });
    fireEvent.change(inputField(), { target: { value: 'Draft: ' } });
    inputField().setSelectionRange(7, 7);
    const pasted = fireEvent.paste(inputField(), { clipboardData: { files: [], getData: () => text } });
    expect(pasted).toBe(false);
    expect(banner()).toBe(error);
    if (error === null) expect(screen.getByRole('status').textContent).toBe(TEXTS.pasting);
    await waitFor(() => expect(inputField().value).toBe(after));
    expect(screen.queryByText(TEXTS.pasting)).toBeNull();
  });

  it('leaves a short paste to the field itself', () => {
    mountCommandCenter({ config });
    const pasted = fireEvent.paste(inputField(), { clipboardData: { files: [], getData: () => 'a short note' } });
    expect(pasted).toBe(true);
    expect(banner()).toBeNull();
  });

  it('keeps saying saving fails while it does, and stores what it kept once it works', async () => {
    provider.enqueue('First.', 'Second.', 'Third.');
    const clock = { now: 1_000 };
    const { host } = mountCommandCenter({ config, deps: { saver: createConversationSaver({ now: () => clock.now }) } });
    const saveMessageRow = host.bridge.handlers.db_save_message;
    host.bridge.handlers.db_save_message = () => {
      throw 'cannot save message: attempt to write a readonly database';
    };
    const told = saveFailedText('cannot save message: attempt to write a readonly database');
    await sendMessage('What is one?');
    await screen.findByText('First.');
    await idle();
    await waitFor(() => expect(banner()).toBe(told));
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));

    // Still failing after the pause: the banner comes back.
    clock.now += SAVE_RETRY_PAUSE_MS;
    await sendMessage('What is two?');
    await screen.findByText('Second.');
    await idle();
    await waitFor(() => expect(banner()).toBe(told));

    // The folder can be written again: the next pass stores everything, in order, and the banner goes.
    host.bridge.handlers.db_save_message = saveMessageRow;
    clock.now += SAVE_RETRY_PAUSE_MS;
    await sendMessage('What is three?');
    await screen.findByText('Third.');
    await idle();
    await waitFor(() => expect(host.messages.map((m) => m.content)).toEqual(['What is one?', 'First.', 'What is two?', 'Second.', 'What is three?', 'Third.']));
    await waitFor(() => expect(banner()).toBeNull());
  });

});

describe('Command Center: /browser', () => {
  it.each(['local', 'backend'] as const)('opens the pane at the address without a model call (%s mode)', async (mode) => {
    const pane: BrowserPane = { open: vi.fn() };
    mountCommandCenter({ config, mode, deps: { browserPane: () => pane } });
    await sendMessage('/browser example.com/docs');
    expect(pane.open).toHaveBeenCalledWith('https://example.com/docs');
    expect(shownMessages()).toEqual([
      ['user', '/browser example.com/docs'],
      ['assistant', browserOpenedText('https://example.com/docs').replace(/\*\*/g, '')],
    ]);
    expect(sendButton().textContent).toBe('Send');
    expect(provider.requests).toHaveLength(0);
  });

  it('says so when there is no pane to open', async () => {
    mountCommandCenter({ config });
    await sendMessage('/browser');
    expect(banner()).toBe(BROWSER_PANE_UNAVAILABLE_MESSAGE);
    expect(provider.requests).toHaveLength(0);
  });
});

const file = (name: string, type: string, bytes: number) => new File([new Uint8Array(bytes).fill(65)], name, { type });
const attach = async (...files: File[]) => {
  await act(async () => {
    fireEvent.change(screen.getByTestId('attach-input'), { target: { files } });
  });
};
const chips = () => within(screen.queryByRole('list', { name: 'Attachments' }) ?? document.createElement('ul')).queryAllByRole('listitem').map((li) => li.firstChild?.textContent);

describe('Command Center: attachments', () => {
  it('keeps images and readable documents, at most four, and a chip can be removed', async () => {
    mountCommandCenter({ config });
    await attach(file('a.png', 'image/png', 10), file('notes.txt', 'text/plain', 10), file('report.PDF', 'application/pdf', 10));
    expect(chips()).toEqual(['a.png', 'report.PDF']);
    await attach(file('b.png', 'image/png', 10), file('c.docx', '', 10), file('d.xlsx', '', 10));
    expect(chips()).toEqual(['a.png', 'report.PDF', 'b.png', 'c.docx']);
    await attach(file('e.png', 'image/png', 10));
    expect(banner()).toBe('At most 4 attachments per message.');
    expect(chips()).toHaveLength(4);
    fireEvent.click(screen.getByRole('button', { name: 'Remove b.png' }));
    expect(chips()).toEqual(['a.png', 'report.PDF', 'c.docx']);
  });

  it.each([
    ['a 6 MB image', file('big.png', 'image/png', 6 * 1024 * 1024), '"big.png" exceeds 5 MB — attach a smaller file.'],
    ['a 26 MB document', file('huge.pdf', 'application/pdf', 26_214_401), '"huge.pdf" exceeds 25 MB — attach a smaller file.'],
  ])('refuses %s and the rest of its batch', async (_name, tooLarge, text) => {
    mountCommandCenter({ config });
    await attach(file('small.png', 'image/png', 10), tooLarge);
    expect(banner()).toBe(text);
    expect(chips()).toEqual([]);
  });

  it('sends an attached image with the message, to the router and the reply', async () => {
    provider.enqueue('{"intent":"chat"}', 'A red square.');
    mountCommandCenter({ config });
    await attach(file('shot.png', 'image/png', 3));
    await sendMessage('Describe this picture');
    await screen.findByText('A red square.');
    expect(chips()).toEqual([]);
    const [routing, reply] = chatRequests();
    expect(messagesOf(routing).at(-1)!.content).toBe('Describe this picture');
    expect(messagesOf(reply).at(-1)).toEqual({ role: 'user', content: 'Describe this picture', images: ['QUFB'] });
    expect(screen.getByAltText('Attached image 1').getAttribute('src')).toBe('data:image/png;base64,QUFB');
  });

  it('while the plane is still being detected, shows the one a send goes to: the stored choice', async () => {
    const cases = [
      { preference: 'backend' as const, shown: 'Offline' },
      { preference: 'local' as const, shown: 'Local' },
    ];
    for (const { preference, shown } of cases) {
      const { runMode } = mountCommandCenter({ config });
      act(() => runMode.setState({ mode: null, preference, detecting: true }));
      expect(screen.getByTestId('plane-status').textContent).toBe(shown);
      cleanup();
    }
  });

  it('refuses attachments outside local mode and keeps them', async () => {
    mountCommandCenter({ config, mode: 'backend' });
    await attach(file('a.png', 'image/png', 10));
    await sendMessage('look at this');
    expect(banner()).toBe(TEXTS.attachmentsLocalOnly);
    expect(chips()).toEqual(['a.png']);
    expect(shownMessages()).toEqual([]);
    expect(inputField().value).toBe('look at this');
  });
});

function documentOf(title: string, sourceUrl: string, chunk: string): ResearchDocument {
  return {
    key: `url:${title}`,
    sourceUrl,
    title,
    author: 'A. Writer',
    published: '2026-01-02',
    excerpt: chunk,
    markdown: `# ${title}\n\n${chunk}`,
    kind: 'article',
    cached: false,
    chunks: [`[Source: ${title}]\n${chunk}`],
  };
}

describe('Command Center: links and documents', () => {
  it('reads the links one after another and answers with them as context and sources', async () => {
    const order: string[] = [];
    const reader: ResearchReader = {
      ...UNAVAILABLE_READER,
      readUrl: vi.fn(async (url: string) => {
        order.push(url);
        if (url.includes('bad')) throw 'The page answered 404.';
        return documentOf('Tide tables', url, 'High tide is at 6:12.');
      }),
    };
    provider.enqueue('High tide is at 6:12.');
    mountCommandCenter({ config, deps: { reader: () => reader } });
    await sendMessage('When is high tide? https://tides.example/today, https://bad.example/x');
    await screen.findByText(/High tide is at 6:12\./, { selector: '[data-role=assistant] p' });
    await idle();
    expect(order).toEqual(['https://tides.example/today', 'https://bad.example/x']);
    expect(banner()).toBeNull();
    const sent = messagesOf(chatRequests()[0]).at(-1)!.content;
    expect(sent).toBe(
      'When is high tide? https://tides.example/today, https://bad.example/x\n\n' +
        'Research material (quote briefly, never reproduce in full):\n\n[Source: Tide tables]\nHigh tide is at 6:12.',
    );
    expect(shownMessages()[1][1]).toBe('High tide is at 6:12.\nSource: Tide tables — https://tides.example/today');

    // The source card under the message opens the reader drawer.
    fireEvent.click(screen.getByTitle('Read Tide tables'));
    const drawer = screen.getByRole('dialog', { name: 'Reading: Tide tables' });
    expect(within(drawer).getByText('https://tides.example/today · A. Writer · 2026-01-02')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Reading: Tide tables' })).toBeNull();
  });

  it('notes each link that fails on its own chip while the turn runs, never as the banner, and the reply still comes', async () => {
    const reader: ResearchReader = {
      ...UNAVAILABLE_READER,
      readUrl: vi.fn(async (url: string) => {
        // The host's refusal arrives as its plain sentence.
        if (url.includes('127.0.0.1')) throw 'private or local hosts cannot be fetched';
        throw new Error(`Could not fetch ${url}.`);
      }),
    };
    provider.enqueue('{"intent":"chat"}', { text: 'I could not open those pages.', delayMs: 150 });
    mountCommandCenter({ config, deps: { reader: () => reader } });
    await sendMessage('Summarise http://127.0.0.1:18250/ https://b.example https://c.example https://d.example');
    const chips = await screen.findAllByTestId('unread-link');
    expect(chips.map((chip) => chip.textContent)).toEqual([
      '127.0.0.1Not read: local addresses are not fetched',
      'b.exampleNot read: Could not fetch https://b.example.',
      'c.exampleNot read: Could not fetch https://c.example.',
    ]);
    expect(banner()).toBeNull();
    await screen.findByText('I could not open those pages.');
    await idle();
    expect(reader.readUrl).toHaveBeenCalledTimes(3);
    expect(screen.queryAllByTestId('unread-link')).toEqual([]);
    expect(banner()).toBeNull();
  });

  it('reads an attached document and names a failure by the file', async () => {
    const reader: ResearchReader = {
      ...UNAVAILABLE_READER,
      readAttachment: vi.fn(async (name: string, bytes: Uint8Array) => {
        if (name === 'broken.docx') throw null;
        return documentOf('Budget', name, `${bytes.length} bytes of numbers`);
      }),
    };
    provider.enqueue('{"intent":"chat"}', 'The budget is balanced.');
    mountCommandCenter({ config, deps: { reader: () => reader } });
    await attach(file('budget.xlsx', '', 5), file('broken.docx', '', 5));
    await sendMessage('Check these files');
    await screen.findByText(/The budget is balanced\./);
    expect(banner()).toBe('"broken.docx" could not be read.');
    expect(messagesOf(chatRequests()[1]).at(-1)!.content).toContain('[Source: Budget]\n5 bytes of numbers');
    expect(shownMessages()[1][1]).toContain('Source: attached file "Budget"');
  });

  it('puts each source of a reply in a paragraph of its own', async () => {
    const reader: ResearchReader = {
      ...UNAVAILABLE_READER,
      readAttachment: vi.fn(async (name: string) => documentOf(name.replace(/\..*/, ''), name, 'Some text.')),
    };
    provider.enqueue('{"intent":"chat"}', 'Both are short.');
    mountCommandCenter({ config, deps: { reader: () => reader } });
    await attach(file('russian.pdf', '', 5), file('notes.docx', '', 5));
    await sendMessage('Compare these');
    await screen.findByText(/Both are short\./);
    const reply = [...document.querySelectorAll('[data-role="assistant"]')].at(-1)!;
    await waitFor(() =>
      expect([...reply.querySelectorAll('p')].map((p) => p.textContent)).toEqual([
        'Both are short.',
        'Source: attached file "russian"',
        'Source: attached file "notes"',
      ]),
    );
  });

  it('without a reader, a link fails plainly on its chip and the chat still answers', async () => {
    provider.enqueue('{"intent":"chat"}', { text: 'Here is what I know.', delayMs: 150 });
    mountCommandCenter({ config });
    await sendMessage('Summarise https://example.com/post');
    expect((await screen.findByTestId('unread-link')).textContent).toBe(
      `example.comNot read: ${READER_UNAVAILABLE_MESSAGE}`,
    );
    await screen.findByText('Here is what I know.');
    expect(banner()).toBeNull();
  });
});

describe('Command Center: questions about the screen', () => {
  it('without screen capture says so and calls no model', async () => {
    mountCommandCenter({ config });
    await sendMessage('What is on my screen?');
    await idle();
    expect(shownMessages()).toEqual([
      ['user', 'What is on my screen?'],
      ['assistant', `${SCREEN_CAPTURE_UNAVAILABLE_MESSAGE} You can also attach a screenshot and ask again.`],
    ]);
    expect(chatRequests()).toHaveLength(0);
  });

  it('asks for consent once, then answers with the screenshot', async () => {
    const screenCapture: ScreenCapture = {
      checkPermission: vi.fn(async ({ consentGranted }) =>
        consentGranted
          ? { allowed: true, reason: '', needsConsent: false }
          : { allowed: false, reason: 'ORVANE needs your permission to capture the screen.', needsConsent: true },
      ),
      capture: vi.fn(async () => 'data:image/png;base64,U0NSRUVO'),
    };
    provider.enqueue('A terminal window.');
    mountCommandCenter({ config, agentMode: false, deps: { screen: () => screenCapture } });
    await sendMessage('What is on my screen?');
    fireEvent.click(await screen.findByRole('button', { name: 'Allow capture' }));
    await screen.findByText('A terminal window.');
    // The permission is asked about the model the screenshot would be sent to.
    expect(screenCapture.checkPermission).toHaveBeenLastCalledWith({ agentModeEnabled: false, consentGranted: true, model: config });
    expect(messagesOf(chatRequests()[0]).at(-1)!.images).toEqual(['U0NSRUVO']);
    expect(screen.getByAltText('Attached image 1')).toBeTruthy();
  });
});

describe('Command Center: conversations', () => {
  it('resumes a saved conversation without saving it again, and a fresh chat starts empty', async () => {
    provider.enqueue('Still Paris.');
    const { host, resumeStore } = mountCommandCenter({ config });
    host.conversations.set('conv-7', { id: 'conv-7', title: 'France', model: '', provider: '', created_at: 1 });
    host.seedMessage({ id: 'conv-7-user-1', conversation_id: 'conv-7', content: 'Capital of France?' });
    host.seedMessage({ id: 'conv-7-chat-2', conversation_id: 'conv-7', role: 'assistant', content: 'Paris.' });
    act(() =>
      resumeStore.getState().requestResume('conv-7', 'France', [
        { id: 'conv-7-user-1', role: 'user', text: 'Capital of France?' },
        { id: 'conv-7-chat-2', role: 'assistant', text: 'Paris.' },
      ]),
    );
    expect(resumeStore.getState().resume).toBeNull();
    expect(shownMessages()).toEqual([
      ['user', 'Capital of France?'],
      ['assistant', 'Paris.'],
    ]);
    // The stored id names the conversation on screen, so a restart comes back to it.
    expect(localStorage.getItem(SESSION_STORAGE_KEY)).toBe('conv-7');
    await sendMessage('Is it still?');
    await screen.findByText('Still Paris.');
    await idle();
    await waitFor(() => expect(host.messages).toHaveLength(4));
    expect(host.messages.map((m) => [m.conversation_id, m.content])).toEqual([
      ['conv-7', 'Capital of France?'],
      ['conv-7', 'Paris.'],
      ['conv-7', 'Is it still?'],
      ['conv-7', 'Still Paris.'],
    ]);
    expect(host.callsOf('db_save_conversation')).toEqual([]);
    expect(host.callsOf('db_save_message').map((args) => args?.content)).toEqual(['Is it still?', 'Still Paris.']);
    // History reaches the model: the resumed turns come before the new one.
    expect(messagesOf(chatRequests()[0]).slice(-3).map((m) => m.content)).toEqual(['Capital of France?', 'Paris.', 'Is it still?']);

    act(() => resumeStore.getState().requestFresh());
    expect(shownMessages()).toEqual([]);
    expect(screen.getByText('What can I help you with today?')).toBeTruthy();
  });

  it('leaves a conversation deleted elsewhere for a new chat, and only the one on screen', async () => {
    provider.enqueue('Noted.');
    const { resumeStore } = mountCommandCenter({ config });
    await sendMessage('What is a noun?');
    await screen.findByText('Noted.');
    await idle();
    const shown = localStorage.getItem(SESSION_STORAGE_KEY)!;
    expect(resumeStore.getState().shown).toBe(shown);
    act(() => resumeStore.getState().conversationDeleted('some-other-chat'));
    expect(shownMessages()).toHaveLength(2);
    act(() => resumeStore.getState().conversationDeleted(shown));
    expect(shownMessages()).toEqual([]);
    const fresh = localStorage.getItem(SESSION_STORAGE_KEY);
    expect(fresh).not.toBe(shown);
    expect(resumeStore.getState().shown).toBe(fresh);
  });

  it('a long conversation draws only the rows near the view, and pages earlier messages in on request', async () => {
    // jsdom lays nothing out: each message row is taken as 100 pixels tall.
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.dataset.messageId ? 100 : 0;
    });
    localStorage.setItem(SESSION_STORAGE_KEY, 'long');
    const { host } = mountCommandCenter({
      config,
      seed: (h) => {
        h.conversations.set('long', { id: 'long', title: 'Long', model: '', provider: '', created_at: 1 });
        for (let i = 0; i < 400; i += 1) {
          h.seedMessage({ id: `long-m${i}`, conversation_id: 'long', role: i % 2 ? 'assistant' : 'user', content: `turn ${i}` });
        }
      },
    });
    await screen.findByRole('button', { name: TEXTS.earlierMessages });
    for (let pages = 0; screen.queryByRole('button', { name: TEXTS.earlierMessages }); pages += 1) {
      expect(pages).toBeLessThan(20);
      await act(async () => {
        fireEvent.click(screen.getByRole('button', { name: TEXTS.earlierMessages }));
      });
    }
    // The newest page first, then one page back per request, down to the first message.
    expect(host.callsOf('db_get_messages').map((a) => a?.offset)).toEqual([370, 340, 310, 280, 250, 220, 190, 160, 130, 100, 70, 40, 10, 0]);
    const shown = shownMessages();
    expect(shown.length).toBeGreaterThan(0);
    expect(shown.length).toBeLessThan(30);
    expect(host.callsOf('db_save_message')).toEqual([]);
  });

  it('after a restart shows the stored conversation, answers with its turns and keeps its title', async () => {
    localStorage.setItem(SESSION_STORAGE_KEY, 'conv-9');
    provider.enqueue('Madrid.');
    const { host } = mountCommandCenter({
      config,
      seed: (h) => {
        h.conversations.set('conv-9', { id: 'conv-9', title: 'Capitals', model: '', provider: '', created_at: 1 });
        h.seedMessage({ id: 'conv-9-user-1', conversation_id: 'conv-9', content: 'Capital of France?' });
        h.seedMessage({ id: 'conv-9-chat-2', conversation_id: 'conv-9', role: 'assistant', content: 'Paris, as far as' });
        h.seedMessage({
          id: 'conv-9-chat-3',
          conversation_id: 'conv-9',
          role: 'assistant',
          content: 'Paris, as far as\n\n[Reply cut off] The connection to Ollama was lost before the reply finished.',
          tool_result: 'incomplete',
        });
      },
    });
    await waitFor(() =>
      expect(shownMessages()).toEqual([
        ['user', 'Capital of France?'],
        ['assistant', 'Paris, as far as'],
        ['assistant', 'Paris, as far as'],
      ]),
    );
    // A reply saved cut off comes back cut off.
    expect(screen.getByTestId('cut-off').textContent).toBe(
      `${TEXTS.cutOffPrefix}The connection to Ollama was lost before the reply finished.`,
    );
    await sendMessage('What about Spain?');
    await screen.findByText('Madrid.');
    await idle();
    await waitFor(() => expect(host.messages).toHaveLength(5));
    expect(host.messages.slice(3).map((m) => [m.conversation_id, m.content])).toEqual([
      ['conv-9', 'What about Spain?'],
      ['conv-9', 'Madrid.'],
    ]);
    expect(host.callsOf('db_save_conversation')).toEqual([]);
    expect(host.conversations.get('conv-9')?.title).toBe('Capitals');
    expect(messagesOf(chatRequests()[0]).filter((m) => m.role !== 'system').map((m) => m.content)).toEqual([
      'Capital of France?',
      'Paris, as far as',
      'Paris, as far as',
      'What about Spain?',
    ]);
    expect(localStorage.getItem(SESSION_STORAGE_KEY)).toBe('conv-9');
  });

  it('a stored id with nothing to show gives way to a new chat, and nothing is written into it', async () => {
    localStorage.setItem(SESSION_STORAGE_KEY, 'conv-empty');
    provider.enqueue('Hello there.');
    const { host } = mountCommandCenter({
      config,
      seed: (h) => h.conversations.set('conv-empty', { id: 'conv-empty', title: 'Kept', model: '', provider: '', created_at: 1 }),
    });
    await waitFor(() => expect(localStorage.getItem(SESSION_STORAGE_KEY)).not.toBe('conv-empty'));
    const fresh = localStorage.getItem(SESSION_STORAGE_KEY)!;
    await sendMessage('hello');
    await screen.findByText('Hello there.');
    await idle();
    await waitFor(() => expect(host.messages).toHaveLength(2));
    expect(host.messages.every((m) => m.conversation_id === fresh)).toBe(true);
    expect(host.conversations.get('conv-empty')?.title).toBe('Kept');
    expect(host.conversations.get(fresh)?.title).toBe('hello');
  });

  it('puts a starter command into the input', () => {
    mountCommandCenter({ config });
    fireEvent.click(screen.getByRole('button', { name: /Work with files/ }));
    expect(inputField().value).toBe('List the files in my workspace');
    fireEvent.click(screen.getByRole('button', { name: 'Take screenshot' }));
    expect(inputField().value).toBe('Take a screenshot and save it');
  });

  it('an empty input is one line with its hint as the tooltip, a typed one as tall as its text', () => {
    // jsdom lays nothing out: a line holds 30 characters of 20 px here.
    const spy = vi.spyOn(HTMLTextAreaElement.prototype, 'scrollHeight', 'get').mockImplementation(function (this: HTMLTextAreaElement) {
      return Math.max(1, Math.ceil(this.value.length / 30)) * 20;
    });
    try {
      mountCommandCenter({ config });
      const field = inputField();
      expect(field.placeholder.length).toBeGreaterThan(30);
      expect(field.style.height).toBe('20px');
      expect(field.title).toBe(field.placeholder);
      fireEvent.change(field, { target: { value: 'x'.repeat(70) } });
      expect(field.style.height).toBe('60px');
      expect(field.title).toBe('');
      fireEvent.change(field, { target: { value: '' } });
      expect(field.style.height).toBe('20px');
      expect(field.value).toBe('');
    } finally {
      spy.mockRestore();
    }
  });
});
