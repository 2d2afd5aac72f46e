// The backend branch of the Command Center's store with a scripted plane:
// the streamed answer, the task poll, the socket's live events and Stop.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAgentStore } from '@/agent/agentStore';
import { createRunModeStore } from '@/backend/runMode';
import type { BackendPlane } from '@/backend/plane';
import type { TaskRecord } from '@/backend/client';
import { UNAVAILABLE_BROWSER_PANE } from '@/browser/pane';
import { createConversationResumeStore } from '@/memory/resume';
import { createConversationSaver, type ConversationSaver } from '@/memory/saver';
import type { SaveConversationInput, SaveMessageInput } from '@/memory/database';
import { UNAVAILABLE_READER } from '@/research/reader';
import { UNAVAILABLE_SCREEN_CAPTURE } from '@/vision/screenCapture';
import { BACKEND_TEXTS, finishedTaskText, isWebLink } from './slices/backend';
import { createCommandCenterStore, type CommandCenterDeps } from './store';
import { SESSION_STORAGE_KEY } from './views';
import { scriptedPlane } from './__fixtures__/scriptedPlane';
import { stepListHeader } from '@/ui/command-center/display';

function recordingSaver() {
  const conversations: SaveConversationInput[] = [];
  const saved: SaveMessageInput[] = [];
  const saver = createConversationSaver({
    isAvailable: () => true,
    saveConversation: async (input) => void conversations.push(input),
    // A message is stored once; a later save of the same id replaces it.
    saveMessage: async (input) => {
      const at = saved.findIndex((m) => m.id === input.id);
      if (at >= 0) saved[at] = input;
      else saved.push(input);
    },
    rememberTurn: async () => {},
  });
  return { saver, conversations, saved };
}

function makeStore(plane: BackendPlane, saver: ConversationSaver = { sync: async () => ({ failures: [], saved: 0 }), adoptResume: () => {}, adoptOlder: () => {} }) {
  const runMode = createRunModeStore({ backendUrl: () => 'http://127.0.0.1:9', detectConfig: async () => null });
  runMode.setState({ mode: 'backend', detecting: false });
  const agent = createAgentStore({ storage: () => undefined });
  let clock = 1_000;
  const deps: CommandCenterDeps = {
    runMode,
    agent,
    gate: { request: (r) => agent.getState().requestApproval(r) },
    createRunner: () => {
      throw new Error('no local runs here');
    },
    route: async () => {
      throw new Error('no routing in the backend plane');
    },
    chat: async function* () {},
    compile: async function* () {},
    reader: () => UNAVAILABLE_READER,
    browserPane: () => UNAVAILABLE_BROWSER_PANE,
    screen: () => UNAVAILABLE_SCREEN_CAPTURE,
    backend: () => plane,
    saver,
    resumeStore: createConversationResumeStore(),
    loadConversation: async () => null,
    loadOlder: async () => ({ turns: [], olderRows: 0 }),
    storage: () => localStorage,
    now: () => (clock += 1),
  };
  const store = createCommandCenterStore(deps);
  const disconnect = store.getState().connect();
  return { store, runMode, disconnect };
}

const texts = (store: ReturnType<typeof makeStore>['store']) => store.getState().messages.map((m) => [m.role, m.text]);

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem(SESSION_STORAGE_KEY, 'sess-a');
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the streamed answer', () => {
  it('grows one answer from deltas and tokens and takes the complete text', async () => {
    const { plane } = scriptedPlane([
      { event: 'status_update', data: { x: 1 } },
      { event: 'text_delta', data: { delta: 'Hel' } },
      { event: 'token', data: { text: 'lo' } },
      { event: 'text_complete', data: { text: 'Hello there.' } },
    ]);
    const { store } = makeStore(plane);
    await store.getState().send('hi');
    expect(texts(store)).toEqual([
      ['user', 'hi'],
      ['assistant', 'Hello there.'],
    ]);
    expect(store.getState().messages[1].id).toMatch(/^chat-\d+$/);
    expect(store.getState()).toMatchObject({ busy: false, thinking: false, streamingId: null });
  });

  it('shows a refusal as the error line and an apology', async () => {
    const { plane } = scriptedPlane([{ event: 'error', data: { message: 'Not authenticated' } }]);
    const { store } = makeStore(plane);
    await store.getState().send('hi');
    expect(store.getState().error).toBe('Not authenticated');
    expect(texts(store)[1]).toEqual(['assistant', 'Sorry — Not authenticated']);
  });

  it('a stream that fails before any text says the task could not be started', async () => {
    const { plane } = scriptedPlane(async function* () {
      throw new Error('Failed to fetch');
    });
    const { store } = makeStore(plane);
    await store.getState().send('hi');
    expect(store.getState().error).toBe('Failed to fetch');
    expect(texts(store)[1]).toEqual(['assistant', BACKEND_TEXTS.notStarted]);
  });

  it('a cancelled task without an answer says so, and names the session the backend gave', async () => {
    const { plane } = scriptedPlane([
      { event: 'task', data: { task_id: 't9', session_id: 'sess-b' } },
      { event: 'task_cancelled', data: {} },
    ]);
    const { store } = makeStore(plane);
    await store.getState().send('hi');
    expect(texts(store)[1]).toEqual(['assistant', 'Task cancelled.']);
    expect(store.getState().sessionId).toBe('sess-b');
    expect(localStorage.getItem(SESSION_STORAGE_KEY)).toBe('sess-b');
    expect(store.getState().activeTaskId).toBeNull();
  });
});

describe('the task poll', () => {
  it('follows a created task every 2 s until it finishes with its deliverable', async () => {
    vi.useFakeTimers();
    const { plane } = scriptedPlane([{ event: 'task_created', data: { task_id: 't1' } }]);
    plane.tasks.push(
      { status: 'running', result: 'opened the report' },
      { status: 'completed', result: 'Report written.', deliverable: { download_url: 'https://files.test/r.pdf', file_name: 'report.pdf' } },
    );
    const { store } = makeStore(plane);
    await store.getState().send('write the report');
    expect(texts(store)[1]).toEqual(['assistant', BACKEND_TEXTS.taskActive]);
    expect(store.getState().activeTaskId).toBe('t1');
    await vi.advanceTimersByTimeAsync(2000);
    expect(texts(store)[1]).toEqual(['assistant', '⚡ Agent working: opened the report']);
    await vi.advanceTimersByTimeAsync(2000);
    expect(texts(store)[1]).toEqual([
      'assistant',
      'Report written.\n\n📦 **Deliverable Artifact Ready:** [report.pdf](https://files.test/r.pdf)',
    ]);
    expect(store.getState().activeTaskId).toBeNull();
  });

  it('keeps polling through failed requests and gives up silently after 90 rounds', async () => {
    vi.useFakeTimers();
    const { plane } = scriptedPlane([{ event: 'task_created', data: { task_id: 't2' } }]);
    const getTask = vi.spyOn(plane, 'getTask');
    const { store } = makeStore(plane);
    await store.getState().send('go');
    await vi.advanceTimersByTimeAsync(200_000);
    expect(getTask).toHaveBeenCalledTimes(90);
    expect(texts(store)[1]).toEqual(['assistant', BACKEND_TEXTS.taskActive]);
  });

  it.each<[string, TaskRecord, string]>([
    ['done without a result', { status: 'done' }, 'Task completed successfully.'],
    ['failed with an error', { status: 'failed', error: 'disk full' }, 'Task failed: disk full'],
    ['cancelled without one', { status: 'cancelled' }, 'Task failed: Unknown error'],
    ['a deliverable without a name', { status: 'done', result: 'ok', deliverable: { download_url: 'http://h.test/a b.zip' } }, 'ok\n\n📦 **Deliverable Artifact Ready:** [Download Deliverable](http://h.test/a%20b.zip)'],
    ['a deliverable link that is no web link is left out', { status: 'done', result: 'ok', deliverable: { download_url: 'javascript:alert(1)', file_name: 'x' } }, 'ok'],
  ])('%s', (_name, task, text) => {
    expect(finishedTaskText(task)).toBe(text);
  });

  it('only web links count', () => {
    expect([isWebLink('https://a.test/x'), isWebLink('http://a.test'), isWebLink('file:///etc/passwd'), isWebLink('nope')]).toEqual([
      true,
      true,
      false,
      false,
    ]);
  });
});

describe('live socket events', () => {
  it('connects for the session in the backend plane only, and again when the session changes', async () => {
    const { plane, callers } = scriptedPlane([{ event: 'task', data: { task_id: 't', session_id: 'sess-c' } }]);
    const { store, runMode, disconnect } = makeStore(plane);
    expect(plane.connects).toEqual(['sess-a']);
    expect(store.getState().live).toBe(true);
    await store.getState().send('hi');
    expect(plane.connects).toEqual(['sess-a', 'sess-c']);
    runMode.setState({ mode: 'local' });
    expect(callers.size).toBe(0);
    runMode.setState({ mode: 'backend' });
    expect(callers.size).toBe(1);
    disconnect();
    expect(callers.size).toBe(0);
  });

  it('feeds the plan, the running step, the reasoning, the step log and the final message', () => {
    const { plane, emit } = scriptedPlane([]);
    const { store } = makeStore(plane);
    emit({ type: 'agent_start', task_id: 't5' });
    expect(store.getState()).toMatchObject({ thinking: true, activeTaskId: 't5' });
    emit({ type: 'agent_plan', data: { steps: [{ id: 'a', step_number: 1, description: 'Open', status: 'running' }, { id: 'b', step_number: 2, action: 'type' }] } });
    expect(store.getState().steps.map((s) => [s.id, s.description, s.status])).toEqual([
      ['a', 'Open', 'running'],
      ['b', 'type', 'pending'],
    ]);
    emit({ type: 'agent_progress', data: { step: 9 } });
    expect(store.getState().runningId).toBe('b');
    emit({ type: 'agent_token', data: { token: 'x'.repeat(4500) } });
    emit({ type: 'agent_token', task_id: 't5', data: { token: 'y'.repeat(500) } });
    const reasoning = store.getState().reasoning;
    expect(reasoning).toHaveLength(4001);
    expect(reasoning.startsWith('…x')).toBe(true);
    expect(reasoning.endsWith('y'.repeat(500))).toBe(true);
    emit({ type: 'agent_step', message: 'Typed the text', data: { step_number: 2, ok: false, result: 'no field' } });
    expect(store.getState().results).toEqual([{ step_number: 2, action: 'Typed the text', visitsWebPages: false, ok: false, result: 'no field' }]);
    expect(store.getState().steps[1].status).toBe('failed');
    expect(store.getState()).toMatchObject({ runningId: null, reasoning: '' });
    emit({ type: 'agent_success', message: 'All done.' });
    expect(store.getState().activeTaskId).toBeNull();
    expect(texts(store).at(-1)).toEqual(['assistant', 'All done.']);
  });

  it.each([
    ['a page read', { title: 'Docs', url: 'https://docs.example/', text: 'x' }, { source: { title: 'Docs', url: 'https://docs.example/' } }],
    ['an address without a title', { url: 'https://bare.example/' }, { source: { title: '', url: 'https://bare.example/' } }],
    ['a text result', '{"title":"Docs","url":"https://docs.example/"}', {}],
    ['a result without an address', { title: 'Docs' }, {}],
  ])('a step log entry of %s names its source from the structured result only', (_case, result, expected) => {
    const { plane, emit } = scriptedPlane([]);
    const { store } = makeStore(plane);
    emit({ type: 'agent_step', message: 'Read', data: { step_number: 1, tool: 'browser_read', result } });
    const [entry] = store.getState().results;
    expect({ ...(entry.source ? { source: entry.source } : {}) }).toEqual(expected);
    expect(entry.visitsWebPages).toBe(true);
  });

  it('ignores events of another task while one is active, but not those without a task id', () => {
    const { plane, emit } = scriptedPlane([]);
    const { store } = makeStore(plane);
    emit({ type: 'agent_thinking', data: { task_id: 'mine' } });
    expect(store.getState().activeTaskId).toBe('mine');
    emit({ type: 'agent_success', task_id: 'other', message: 'Not mine.' });
    expect(store.getState().activeTaskId).toBe('mine');
    emit({ type: 'agent_token', data: { token: 'thinking' } });
    expect(store.getState().reasoning).toBe('thinking');
  });

  it('keeps only the last 50 step log entries', () => {
    const { plane, emit } = scriptedPlane([]);
    const { store } = makeStore(plane);
    for (let i = 0; i < 55; i += 1) emit({ type: 'agent_step', data: { tool: 'click' } });
    const log = store.getState().results;
    expect(log).toHaveLength(50);
    expect(log[0].action).toBe('click');
  });
});

describe('Stop', () => {
  it('with no active backend task only resets the flags', async () => {
    const { plane } = scriptedPlane([]);
    const { store } = makeStore(plane);
    store.setState({ busy: true, thinking: true });
    store.getState().stop();
    await vi.waitFor(() => expect(store.getState().busy).toBe(false));
    expect(plane.cancels).toEqual([]);
  });

  it('cancels the active task, and says so when the cancel fails', async () => {
    const { plane, emit } = scriptedPlane([]);
    const { store } = makeStore(plane);
    emit({ type: 'agent_start', task_id: 't7' });
    plane.cancelFails = true;
    store.getState().stop();
    await vi.waitFor(() => expect(store.getState().stopping).toBe(false));
    expect(plane.cancels).toEqual(['t7']);
    expect(store.getState()).toMatchObject({ error: BACKEND_TEXTS.cancelFailed, activeTaskId: null, busy: false });
  });
});

describe('the conversation a backend request belongs to', () => {
  it('keeps a new conversation under the one session the backend names, listed as the backend\'s, with the task\'s outcome', async () => {
    vi.useFakeTimers();
    const { plane } = scriptedPlane([{ event: 'task_created', data: { task_id: 't1', session_id: 'sess-b' } }]);
    plane.tasks.push({ status: 'completed', result: 'Report written.' });
    const { saver, conversations, saved } = recordingSaver();
    const { store, runMode } = makeStore(plane, saver);
    runMode.setState({ llmConfig: { provider: 'openai', model: 'gpt-4o', apiKey: 'k' }, llmAvailable: true, mode: 'backend', preference: 'backend' });
    await store.getState().send('write the report');
    await vi.advanceTimersByTimeAsync(2000);
    await vi.waitFor(() => expect(saved.map((m) => m.content)).toEqual(['write the report', 'Report written.']));
    expect(conversations).toEqual([{ id: 'sess-b', title: 'write the report', provider: 'backend', model: '' }]);
    expect(saved.every((m) => m.conversationId === 'sess-b')).toBe(true);
    expect(localStorage.getItem(SESSION_STORAGE_KEY)).toBe('sess-b');
  });

  it('saves a new conversation under its own id when the backend names no session', async () => {
    const { plane } = scriptedPlane([{ event: 'text_delta', data: { delta: 'Hello.' } }]);
    const { saver, conversations, saved } = recordingSaver();
    const { store } = makeStore(plane, saver);
    await store.getState().send('hi');
    await vi.waitFor(() => expect(saved.map((m) => [m.conversationId, m.content])).toEqual([['sess-a', 'hi'], ['sess-a', 'Hello.']]));
    expect(conversations.map((c) => c.id)).toEqual(['sess-a']);
  });

  it('keeps a conversation with earlier turns under its id when the backend names another session', async () => {
    let round = 0;
    const { plane, connects } = (() => {
      const scripted = scriptedPlane(async function* () {
        round += 1;
        yield { event: 'task', data: { task_id: `t${round}`, session_id: `sess-${round === 1 ? 'b' : 'c'}` } };
        yield { event: 'text_delta', data: { delta: `answer ${round}` } };
      });
      return { plane: scripted.plane, connects: scripted.plane.connects };
    })();
    const { saver, conversations, saved } = recordingSaver();
    const { store } = makeStore(plane, saver);
    await store.getState().send('first');
    await store.getState().send('second');
    expect(store.getState().sessionId).toBe('sess-b');
    expect(localStorage.getItem(SESSION_STORAGE_KEY)).toBe('sess-b');
    await vi.waitFor(() => expect(saved).toHaveLength(4));
    expect(conversations.map((c) => c.id)).toEqual(['sess-b']);
    expect(new Set(saved.map((m) => m.conversationId))).toEqual(new Set(['sess-b']));
    expect(connects).toEqual(['sess-a', 'sess-b']);
  });

  it('sends nothing without a sign-in, and says how to go on', async () => {
    const streamed = vi.fn();
    const { plane } = scriptedPlane(async function* () {
      streamed();
    });
    plane.signedIn = () => false;
    const { saver, saved } = recordingSaver();
    const { store } = makeStore(plane, saver);
    await store.getState().send('deploy the site');
    expect(streamed).not.toHaveBeenCalled();
    expect(store.getState()).toMatchObject({ error: BACKEND_TEXTS.notSignedIn, busy: false, streamingId: null });
    expect(texts(store)).toEqual([
      ['user', 'deploy the site'],
      ['assistant', `Sorry — ${BACKEND_TEXTS.notSignedIn}`],
    ]);
    // The request is kept; the apology is not a turn.
    await vi.waitFor(() => expect(saved.map((m) => m.content)).toEqual(['deploy the site']));
  });
});

describe('how a finished backend task\'s steps read', () => {
  async function twoStepTask(finish: (emit: ReturnType<typeof scriptedPlane>['emit'], plane: ReturnType<typeof scriptedPlane>['plane']) => Promise<void>) {
    vi.useFakeTimers();
    const scripted = scriptedPlane([{ event: 'task_created', data: { task_id: 't1' } }]);
    const { store } = makeStore(scripted.plane);
    await store.getState().send('two steps');
    scripted.emit({ type: 'agent_plan', task_id: 't1', data: { steps: [{ id: 's1', step_number: 1, description: 'one' }, { id: 's2', step_number: 2, description: 'two' }] } });
    scripted.emit({ type: 'agent_step', task_id: 't1', data: { step_number: 1, ok: true } });
    await finish(scripted.emit, scripted.plane);
    return store;
  }

  it.each<[string, (emit: ReturnType<typeof scriptedPlane>['emit'], plane: ReturnType<typeof scriptedPlane>['plane']) => Promise<void>, boolean]>([
    ['the poll reports it completed', async (_emit, plane) => {
      plane.tasks.push({ status: 'completed', result: 'Done.' });
      await vi.advanceTimersByTimeAsync(2000);
    }, true],
    ['the poll reports it done', async (_emit, plane) => {
      plane.tasks.push({ status: 'done' });
      await vi.advanceTimersByTimeAsync(2000);
    }, true],
    ['the socket reports its success before the poll', async (emit, plane) => {
      emit({ type: 'agent_success', task_id: 't1', message: 'All done.' });
      plane.tasks.push({ status: 'completed', result: 'Done.' });
      await vi.advanceTimersByTimeAsync(2000);
    }, true],
    ['the poll reports it failed', async (_emit, plane) => {
      plane.tasks.push({ status: 'failed', error: 'no disk' });
      await vi.advanceTimersByTimeAsync(2000);
    }, false],
    ['the socket reports it blocked', async (emit) => {
      emit({ type: 'agent_blocked', task_id: 't1', message: 'Blocked.' });
    }, false],
  ])('when %s', async (_name, finish, completed) => {
    const store = await twoStepTask(finish);
    expect(store.getState()).toMatchObject({ runCompleted: completed, activeTaskId: null, runningId: null });
    expect(stepListHeader(store.getState().steps, false, store.getState().runCompleted).title).toBe(completed ? 'Completed' : 'Run stopped');
  });

  it('a task finishing after the next request no longer speaks for the steps on screen', async () => {
    vi.useFakeTimers();
    const scripted = scriptedPlane([{ event: 'task_created', data: { task_id: 't1' } }]);
    const { store } = makeStore(scripted.plane);
    await store.getState().send('first');
    store.getState().newChat();
    scripted.plane.tasks.push({ status: 'completed' });
    await vi.advanceTimersByTimeAsync(2000);
    expect(store.getState().runCompleted).toBe(false);
  });
});
