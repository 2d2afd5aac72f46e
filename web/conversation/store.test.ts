// The Command Center's store without React: turns that overlap, message ids,
// the session id, what a run that the user moved on from may still change,
// and Stop answering whatever the turn asks through its port.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createRunModeStore } from '@/backend/runMode';
import { logger } from '@/core/logger';
import { NO_LLM_KEY_MESSAGE, type LLMConfig } from '@/llm';
import { createConversationResumeStore, loadConversationTurns, loadOlderTurns } from '@/memory/resume';
import { createConversationSaver } from '@/memory/saver';
import { installMemoryHost } from '@/memory/__fixtures__/memoryHost';
import type { ChatMessage } from '@/llm';
import type { ConversationSaver, SaverSnapshot } from '@/memory/saver';
import { createAgentStore } from '@/agent/agentStore';
import { createConversationStore, initialSessionId, type ConversationDeps, type PanelRunner } from './store';
import { SESSION_STORAGE_KEY } from './history';
import { TEXTS } from './texts';
import type { Route } from '@/agent/routeMessage';
import type { AgentEvent, RunRequest, RunResult } from '@/agent/runner';
import type { Plan } from '@/agent/types';
import type { UserPort } from '@/agent/userPort';
import type { ConversationState } from './state';
import { UNAVAILABLE_BACKEND_PLANE, UNAVAILABLE_BROWSER_PANE, UNAVAILABLE_READER, UNAVAILABLE_SCREEN_CAPTURE } from '@/test/seamPlaceholders';

const CONFIG: LLMConfig = { provider: 'ollama', baseUrl: 'http://127.0.0.1:9', model: 'm' };

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const PLAN: Plan = {
  id: 'p',
  goal: 'g',
  summary: 'Do it',
  maxRisk: 'safe',
  createdAt: 0,
  revision: 1,
  steps: [{ id: 's1', index: 1, description: 'Step one', tool: 'sandbox_list_files', args: {}, risk: 'safe', status: 'pending' }],
};

/** A runner the test steers: once its plan is approved it waits until the test lets it finish. */
function scriptedRunner() {
  const finish = deferred<void>();
  let options!: RunRequest;
  const runner: PanelRunner & { modes: boolean[] } = {
    modes: [],
    run: async (): Promise<RunResult> => {
      options.onEvent?.({ type: 'plan', plan: PLAN });
      if (!(await options.port.approvePlan(PLAN))) {
        return { phase: 'declined', plan: PLAN, summary: '', completedSteps: 0, failedSteps: 0 };
      }
      await finish.promise;
      const event: AgentEvent = { type: 'finished', summary: 'All done.' };
      options.onEvent?.(event);
      return { phase: 'completed', plan: PLAN, summary: 'All done.', completedSteps: 1, failedSteps: 0 };
    },
    setAgentMode(enabled) {
      this.modes.push(enabled);
    },
  };
  return {
    runner,
    finish: () => finish.resolve(),
    create: (o: RunRequest) => {
      options = o;
      return runner;
    },
  };
}

function makeStore(overrides: Partial<ConversationDeps> = {}) {
  const runMode = createRunModeStore({ backendUrl: () => 'http://127.0.0.1:9', detectConfig: async () => CONFIG });
  runMode.setState({ mode: 'local', llmConfig: CONFIG, llmAvailable: true, detecting: false });
  const agent = createAgentStore({ storage: () => undefined });
  const synced: SaverSnapshot[] = [];
  const saver: ConversationSaver = {
    sync: async (s) => {
      synced.push(s);
      return { failures: [], saved: 0 };
    },
    adoptResume: () => {},
    adoptOlder: () => {},
  };
  const deps: ConversationDeps = {
    runMode,
    agent,
    gate: { request: (r) => agent.getState().requestApproval(r) },
    createRunner: () => {
      throw new Error('no runner in this test');
    },
    route: async (): Promise<Route> => ({ intent: 'chat', goal: null }),
    chat: async function* () {
      yield { type: 'text-delta', text: 'Hello.' };
    },
    compile: async function* () {},
    reader: () => UNAVAILABLE_READER,
    browserPane: () => UNAVAILABLE_BROWSER_PANE,
    screen: () => UNAVAILABLE_SCREEN_CAPTURE,
    backend: () => UNAVAILABLE_BACKEND_PLANE,
    saver,
    resumeStore: createConversationResumeStore(),
    loadConversation: async () => null,
    loadOlder: async () => ({ turns: [], olderRows: 0 }),
    storage: () => localStorage,
    now: () => 1_000,
    ...overrides,
  };
  return { store: createConversationStore(deps), agent, synced };
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(logger, 'info').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('the session id', () => {
  it('is the stored one, else a new one that is stored', () => {
    localStorage.setItem(SESSION_STORAGE_KEY, 'kept-id');
    expect(initialSessionId(() => localStorage, 5)).toBe('kept-id');
    localStorage.clear();
    const made = initialSessionId(() => localStorage, 5);
    expect(made).toMatch(/^[0-9a-f-]{36}$/);
    expect(localStorage.getItem(SESSION_STORAGE_KEY)).toBe(made);
  });

  it('survives storage that refuses access', () => {
    const refusing = () => {
      throw new Error('denied');
    };
    expect(initialSessionId(refusing, 5)).toBeTruthy();
  });

  it('a new chat takes a new id and stores it, so a restart comes back to what is on screen', () => {
    const { store } = makeStore();
    const first = store.getState().sessionId;
    store.getState().newChat();
    expect(store.getState().sessionId).not.toBe(first);
    expect(localStorage.getItem(SESSION_STORAGE_KEY)).toBe(store.getState().sessionId);
  });
});

describe('turns', () => {
  it('a send while busy does nothing, and messages of one millisecond get distinct ids', async () => {
    const release = deferred<void>();
    const { store } = makeStore({
      chat: async function* () {
        await release.promise;
        yield { type: 'text-delta', text: 'Done.' };
      },
    });
    const first = store.getState().send('first question');
    await store.getState().send('second question');
    expect(store.getState().messages.map((m) => m.text)).toEqual(['first question']);
    release.resolve();
    await first;
    await store.getState().send('third question');
    const ids = store.getState().messages.map((m) => m.id);
    expect(ids).toEqual(['user-1000', 'chat-1000', 'user-1000-2', 'chat-1000-2']);
  });

  it('gathers a chat answer’s machine state and memory while the router decides, and answers with them', async () => {
    const routed = deferred<Route>();
    const routeAsked = deferred<void>();
    const prepareAsked = deferred<ChatMessage[]>();
    const preparation = { machineState: 'MACHINE', memories: [], machineMs: 1, recallMs: 2 };
    let given: unknown = null;
    const prepareChat = vi.fn(async (_config: LLMConfig, messages: ChatMessage[]) => {
      prepareAsked.resolve(messages);
      return preparation;
    });
    const { store } = makeStore({
      route: () => {
        routeAsked.resolve();
        return routed.promise;
      },
      prepareChat,
      chat: async function* (_config, _messages, options) {
        given = await options.prepared;
        yield { type: 'text-delta', text: 'Hello.' };
      },
    });
    const sending = store.getState().send('What changed since Monday?');
    await routeAsked.promise;
    // Still routing: the preparation is already under way, for the message as the answer will see it.
    expect(await prepareAsked.promise).toEqual([{ role: 'user', content: 'What changed since Monday?' }]);
    expect(store.getState().messages.map((m) => m.role)).toEqual(['user']);
    routed.resolve({ intent: 'chat', goal: null });
    await sending;
    expect(given).toBe(preparation);
    expect(prepareChat).toHaveBeenCalledTimes(1);
    expect(store.getState().messages.at(-1)?.text).toBe('Hello.');
  });

  it('a task leaves the chat preparation unused', async () => {
    const scripted = scriptedRunner();
    const chat = vi.fn(async function* () {});
    const prepareChat = vi.fn(async () => ({ machineState: '', memories: [], machineMs: 0, recallMs: 0 }));
    const { store } = makeStore({
      route: async () => ({ intent: 'task', goal: 'Tidy up' }),
      createRunner: scripted.create,
      prepareChat,
      chat,
    });
    const sending = store.getState().send('tidy up my workspace');
    await vi.waitFor(() => expect(store.getState().planCard).not.toBeNull());
    store.getState().decidePlan(true);
    scripted.finish();
    await sending;
    expect(prepareChat).toHaveBeenCalledTimes(1);
    expect(chat).not.toHaveBeenCalled();
  });

  it('a run the user moved on from changes nothing in the new chat', async () => {
    const scripted = scriptedRunner();
    const { store } = makeStore({
      route: async () => ({ intent: 'task', goal: 'Tidy up' }),
      createRunner: scripted.create,
    });
    const sending = store.getState().send('tidy up my workspace');
    await vi.waitFor(() => expect(store.getState().planCard).not.toBeNull());
    store.getState().decidePlan(true);
    await vi.waitFor(() => expect(store.getState().steps).toHaveLength(1));
    store.getState().newChat();
    scripted.finish();
    await sending;
    expect(store.getState().messages).toEqual([]);
    expect(store.getState().steps).toEqual([]);
    expect(store.getState().busy).toBe(false);
  });

  it('shows a page read as the page’s title, address and text, not the JSON the model reads', async () => {
    const page = { title: 'Corner Shop home', url: 'http://127.0.0.1:22001/', text: 'Apples 2 €' };
    const read: Plan = {
      ...PLAN,
      steps: [{ id: 's1', index: 1, description: 'Read the page', tool: 'browser_snapshot', args: {}, risk: 'low', status: 'pending' }],
    };
    const create = (options: RunRequest): PanelRunner => ({
      run: async () => {
        options.onEvent?.({ type: 'plan', plan: read });
        await options.port.approvePlan(read);
        const result = { ok: true, output: JSON.stringify(page), durationMs: 1, source: { title: page.title, url: page.url } };
        options.onEvent?.({ type: 'step_finished', step: { ...read.steps[0], status: 'succeeded', result } });
        return { phase: 'completed', plan: read, summary: 'Done.', completedSteps: 1, failedSteps: 0 };
      },
      setAgentMode() {},
    });
    const { store } = makeStore({ route: async () => ({ intent: 'task', goal: 'Read the shop page' }), createRunner: create });
    const sending = store.getState().send('read the shop page');
    await vi.waitFor(() => expect(store.getState().planCard).not.toBeNull());
    store.getState().decidePlan(true);
    await sending;
    expect(store.getState().steps.map((s) => [s.status, s.output])).toEqual([
      ['done', 'Corner Shop home — http://127.0.0.1:22001/\nApples 2 €'],
    ]);
    expect(store.getState().results[0].result).toBe(JSON.stringify(page));
  });

  it('agent mode turned off mid-run reaches the runner', async () => {
    const scripted = scriptedRunner();
    const { store, agent } = makeStore({
      route: async () => ({ intent: 'task', goal: 'Tidy up' }),
      createRunner: scripted.create,
    });
    const sending = store.getState().send('tidy up');
    await vi.waitFor(() => expect(store.getState().planCard).not.toBeNull());
    store.getState().decidePlan(true);
    await vi.waitFor(() => expect(store.getState().steps).toHaveLength(1));
    agent.getState().setAgentMode(false);
    scripted.finish();
    await sending;
    expect(scripted.runner.modes).toEqual([false]);
    expect(store.getState().messages.at(-1)?.text).toBe('All done.');
  });

  it('saves while busy and after, with the busy flag the saver holds the last message back by', async () => {
    const { store, synced } = makeStore();
    const disconnect = store.getState().connect();
    await store.getState().send('hello there');
    disconnect();
    const last = synced.at(-1)!;
    expect(last.busy).toBe(false);
    expect(last.messages.map((m) => m.text)).toEqual(['hello there', 'Hello.']);
    expect(synced.some((s) => s.busy && s.messages.length === 1)).toBe(true);
    expect(new Set(synced.map((s) => s.chatSessionId))).toEqual(new Set([store.getState().sessionId]));
  });
});

describe('a long conversation after a restart', () => {
  function longConversation(count: number) {
    const host = installMemoryHost();
    host.conversations.set('long', { id: 'long', title: 'Long', model: '', provider: '', created_at: 0 });
    for (let i = 0; i < count; i += 1) {
      host.seedMessage({ id: `long-m${i}`, conversation_id: 'long', role: i % 2 ? 'assistant' : 'user', content: `turn ${i}` });
    }
    localStorage.setItem(SESSION_STORAGE_KEY, 'long');
    const sent: ChatMessage[][] = [];
    const { store } = makeStore({
      saver: createConversationSaver(),
      loadConversation: (id) => loadConversationTurns(id),
      loadOlder: (id, olderRows) => loadOlderTurns(id, olderRows),
      chat: async function* (_config, messages) {
        sent.push(messages);
        yield { type: 'text-delta', text: 'Noted.' };
      },
    });
    return { host, store, sent };
  }

  it('shows the newest turns, answers with them as history, and pages older ones in without saving them again', async () => {
    const { host, store, sent } = longConversation(221);
    const disconnect = store.getState().connect();
    // The thirty newest turns, then the reply the last question never got, shown cut off.
    await vi.waitFor(() => expect(store.getState().messages).toHaveLength(31));
    expect(store.getState().messages[0].text).toBe('turn 191');
    expect(store.getState().messages.at(-1)).toMatchObject({ role: 'assistant', text: '', cutOff: TEXTS.interruptedReply });
    expect(store.getState().olderRows).toBe(191);

    await store.getState().send('And next?');
    // The last stored turn is a question that got no answer: the model sees the ten answered ones before it.
    expect(sent[0].map((m) => m.content)).toEqual([...Array.from({ length: 10 }, (_, i) => `turn ${210 + i}`), 'And next?']);

    // Two scrolls to the top at once load one page.
    await Promise.all([store.getState().loadOlder(), store.getState().loadOlder()]);
    expect(host.callsOf('db_get_messages').at(-1)).toEqual({ conversationId: 'long', limit: 30, offset: 161 });
    expect(host.callsOf('db_get_messages')).toHaveLength(2);
    const texts = store.getState().messages.map((m) => m.text);
    expect(texts.slice(0, 2)).toEqual(['turn 161', 'turn 162']);
    expect(texts.slice(-2)).toEqual(['And next?', 'Noted.']);
    expect(store.getState().olderRows).toBe(161);

    await vi.waitFor(() => expect(host.messages).toHaveLength(223));
    disconnect();
    expect(host.callsOf('db_save_message').map((a) => a?.content)).toEqual(['And next?', 'Noted.']);
  });

  it.each([
    ['a question', 45, ['turn 43', 'turn 44', '']],
    ['an answer', 44, ['turn 42', 'turn 43']],
  ])('a conversation that ends with %s comes back with the question cut off only when unanswered', async (_last, count, tail) => {
    const { store } = longConversation(count);
    const disconnect = store.getState().connect();
    await vi.waitFor(() => expect(store.getState().olderRows).toBeGreaterThan(0));
    const shown = store.getState().messages;
    expect(shown.slice(-tail.length).map((m) => m.text)).toEqual(tail);
    expect(shown.filter((m) => m.cutOff !== undefined).map((m) => m.cutOff)).toEqual(
      tail.length === 3 ? [TEXTS.interruptedReply] : [],
    );
    disconnect();
  });

  it('drops a page that arrives after the user moved on', async () => {
    const { store } = longConversation(45);
    const disconnect = store.getState().connect();
    await vi.waitFor(() => expect(store.getState().olderRows).toBe(15));
    const loading = store.getState().loadOlder();
    store.getState().newChat();
    await loading;
    expect(store.getState().messages).toEqual([]);
    expect(store.getState().olderRows).toBe(0);
    disconnect();
  });
});

describe('Stop and the port a turn asks through', () => {
  const request = { stepId: 's1', title: 'Push the code', detail: 'Runs git.', risk: 'elevated' as const };
  type Row = [string, (port: UserPort) => Promise<unknown>, (state: ConversationState, agentPending: boolean) => boolean, unknown];
  it.each<Row>([
    ['the clarifying questions', (port) => port.answerQuestions([{ id: 'q', question: 'Which colour?' }]), (s) => s.questions !== null, []],
    ['the plan', (port) => port.approvePlan(PLAN), (s) => s.planCard?.summary === 'Do it', false],
    ['an ask_user question', (port) => port.askUser('Which repository?'), (s) => s.questions?.[0]?.question === 'Which repository?', null],
    ['a step approval', (port) => port.approveStep(request), (_s, pending) => pending, { kind: 'cancel' }],
    ['the screen consent', (port) => port.allowScreen(), (s) => s.screenConsent, false],
  ])('answers %s as declined and closes what was open', async (_name, ask, isOpen, declined) => {
    const answers: unknown[] = [];
    const { store, agent } = makeStore({
      route: async () => ({ intent: 'task', goal: 'Tidy up' }),
      createRunner: (options: RunRequest) => ({
        setAgentMode: () => {},
        run: async (): Promise<RunResult> => {
          answers.push(await ask(options.port));
          return { phase: 'cancelled', summary: 'Run cancelled.', completedSteps: 0, failedSteps: 0 };
        },
      }),
    });
    const sending = store.getState().send('tidy up');
    await vi.waitFor(() => expect(isOpen(store.getState(), agent.getState().pending !== null)).toBe(true));
    store.getState().stop();
    await sending;

    expect(answers).toEqual([declined]);
    const state = store.getState();
    expect([state.questions, state.planCard, state.screenConsent, agent.getState().pending]).toEqual([null, null, false, null]);
    expect(state.busy).toBe(false);
  });
});

describe('a send without a model', () => {
  function noModelYet() {
    const found: { config: LLMConfig | null } = { config: null };
    const runMode = createRunModeStore({ backendUrl: () => 'http://127.0.0.1:9', detectConfig: async () => found.config });
    runMode.setState({ mode: 'local', llmConfig: null, llmAvailable: false, detecting: false });
    return { found, runMode, ...makeStore({ runMode }) };
  }

  it('looks for a model again first, and answers once one has appeared', async () => {
    const { found, store } = noModelYet();
    await store.getState().send('hello');
    expect(store.getState().error).toBe(NO_LLM_KEY_MESSAGE);
    // A local model server started meanwhile.
    found.config = CONFIG;
    await store.getState().send('hello again');
    expect(store.getState().error).toBeNull();
    expect(store.getState().messages.map((m) => [m.role, m.text])).toEqual([
      ['user', 'hello'],
      ['user', 'hello again'],
      ['assistant', 'Hello.'],
    ]);
  });

  it('the missing-model banner goes once a model is configured', async () => {
    const { runMode, store } = noModelYet();
    const disconnect = store.getState().connect();
    await store.getState().send('hello');
    expect(store.getState().error).toBe(NO_LLM_KEY_MESSAGE);
    runMode.setState({ llmConfig: CONFIG, llmAvailable: true });
    expect(store.getState().error).toBeNull();
    disconnect();
  });
});
