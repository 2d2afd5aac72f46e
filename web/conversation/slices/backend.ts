// The backend branch of the Command Center: a request goes to the hosted
// backend, its streamed answer and task messages land in the panel, the task
// is followed by polling and by the shared socket's live events, and Stop
// cancels it there. No React.
import { toolSource } from '@/agent/toolArgs';
import type { ToolSource } from '@/agent/types';
import { failureText } from '@/core/failure';
import { logger } from '@/core/logger';
import type { SocketCaller, SocketMessage } from '@/backend/socket';
import type { TaskRecord } from '@/backend/client';
import { storeSessionId, type PanelMessage } from '../state';
import type { ResultView, StepView, StepViewStatus } from '../views';
import type { SliceContext } from './context';

export const POLL_ROUNDS = 90;
export const POLL_INTERVAL_MS = 2000;
export const STEP_LOG_LIMIT = 50;
export const REASONING_LIMIT = 4000;

export const BACKEND_TEXTS = {
  taskActive: '⚡ Agent task active — planning workflow and executing tools...',
  working: '⚡ Agent working: ',
  cancelled: 'Task cancelled.',
  somethingWrong: 'Something went wrong.',
  notStarted: 'Sorry — the task could not be started.',
  failedToStart: 'Failed to start the task.',
  cancelFailed: 'Failed to cancel the task — try again.',
  completed: 'Task completed successfully.',
  notSignedIn:
    'Backend mode needs a sign-in, and you are not signed in, so nothing was sent. Switch to local mode in Settings → Local Mode, or log out and sign in at the start screen.',
} as const;

const FINAL_STATUSES = new Set(['done', 'completed', 'failed', 'error', 'cancelled']);
const COMPLETED_STATUSES = new Set(['done', 'completed']);

type Data = Record<string, unknown>;

const record = (value: unknown): Data => (typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Data) : {});
const text = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);

/** The page a backend step read, when its result names one. */
function sourceOf(result: unknown): { source?: ToolSource } {
  const source = toolSource(result);
  return source ? { source } : {};
}

/** The hosted agent's browser and research tools, which name the page they visit in their step's action. */
const backendVisitsWebPages = (tool: string): boolean => tool.startsWith('browser_') || tool.startsWith('research_');
const nonEmpty = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined);
const idText = (value: unknown): string | undefined =>
  typeof value === 'string' && value !== '' ? value : typeof value === 'number' ? String(value) : undefined;

/** Only web links reach the panel's markdown: anything else could run or open something else. */
export function isWebLink(url: string): boolean {
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'https:' || parsed.protocol === 'http:';
  } catch {
    return false;
  }
}

/** The task message once the task has finished. */
export function finishedTaskText(task: TaskRecord): string {
  const status = task.status ?? '';
  const ok = status === 'done' || status === 'completed';
  let out = nonEmpty(task.result) ?? (ok ? BACKEND_TEXTS.completed : `Task failed: ${nonEmpty(task.error) ?? 'Unknown error'}`);
  const url = task.deliverable?.download_url;
  if (typeof url === 'string' && isWebLink(url)) {
    const name = (task.deliverable?.file_name || 'Download Deliverable').replace(/[[\]]/g, '');
    out += `\n\n📦 **Deliverable Artifact Ready:** [${name}](${url.replace(/[()\s]/g, encodeURIComponent)})`;
  }
  return out;
}

function planStatus(value: unknown): StepViewStatus {
  return value === 'running' || value === 'done' || value === 'failed' ? value : 'pending';
}

/** The backend's plan steps as the panel's plan list. */
export function planFrom(steps: readonly unknown[]): StepView[] {
  return steps.map((raw, index) => {
    const step = record(raw);
    const number = typeof step.step_number === 'number' ? step.step_number : index + 1;
    const action = text(step.action) ?? '';
    return {
      id: idText(step.id) ?? String(number),
      step_number: number,
      action,
      description: nonEmpty(step.description) ?? action,
      status: planStatus(step.status),
    };
  });
}

export function createBackendSlice({ deps, set, get, messages }: SliceContext) {
  const { append, messageId } = messages;
  let cancelling = false;

  const plane = () => deps.backend();

  // A fresh conversation's first request waits for the backend to name its
  // session before anything is saved, so the conversation is kept under one id.
  let awaitingSession = false;
  // Whether the request being sent opens its conversation.
  let requestFresh = false;
  // The task whose plan and step log the panel shows.
  let shownTask: string | null = null;

  /** Called before the request joins the panel. */
  function prepareRequest(): void {
    requestFresh = get().messages.length === 0;
    awaitingSession = requestFresh && plane().signedIn?.() !== false;
  }

  /**
   * The backend's name for the conversation becomes the panel's, while the
   * conversation is new; one with earlier turns keeps its own id, since its
   * saved turns live under it.
   */
  function takeSession(data: Data, fresh: boolean): void {
    const session = nonEmpty(data.session_id);
    if (!session || session === get().sessionId) return;
    if (!fresh) {
      logger.info('The backend named another session for a conversation with earlier turns; the conversation keeps its id');
      return;
    }
    awaitingSession = false;
    storeSessionId(deps.storage, session);
    set({ sessionId: session });
  }

  /** The finished task's outcome decides how its step list reads: completed, or stopped. */
  function finishShownTask(taskId: string, completed: boolean): void {
    if (shownTask !== taskId) return;
    shownTask = null;
    set({ runCompleted: completed, runningId: null });
  }

  function upsert(id: string, value: string): void {
    const list = get().messages;
    const lastMessage = list[list.length - 1];
    if (lastMessage?.id === id) messages.replaceText(id, value);
    else append({ id, role: 'assistant', text: value });
  }

  function setActiveIfNone(message: SocketMessage): void {
    if (get().activeTaskId !== null) return;
    const id = idText(message.task_id) ?? idText(record(message.data).task_id);
    if (id) set({ activeTaskId: id });
  }

  async function pollTask(taskId: string): Promise<void> {
    const messageKey = `task-${taskId}`;
    for (let round = 0; round < POLL_ROUNDS; round += 1) {
      await new Promise((resolve) => setTimeout(resolve, POLL_INTERVAL_MS));
      let task: TaskRecord;
      try {
        task = (await plane().getTask(taskId)) ?? {};
      } catch {
        continue;
      }
      if (FINAL_STATUSES.has(task.status ?? '')) {
        messages.replaceText(messageKey, finishedTaskText(task));
        finishShownTask(taskId, COMPLETED_STATUSES.has(task.status ?? ''));
        if (get().activeTaskId === taskId) set({ activeTaskId: null });
        return;
      }
      const result = nonEmpty(task.result);
      if (result) messages.replaceText(messageKey, BACKEND_TEXTS.working + result);
    }
  }

  /**
   * Sends a request to the backend and shows its streamed answer; the turn
   * ends with the stream. `prepareRequest` comes first.
   */
  async function sendBackend(request: string, isCurrent: () => boolean): Promise<void> {
    const answerId = `chat-${deps.now()}`;
    let answer = '';
    const fresh = requestFresh;
    if (plane().signedIn?.() === false) {
      set({ error: BACKEND_TEXTS.notSignedIn, busy: false });
      messages.appendError(`Sorry — ${BACKEND_TEXTS.notSignedIn}`, 'err');
      return;
    }
    set({ streamingId: answerId });
    try {
      for await (const { event, data: raw } of plane().stream(request, get().sessionId)) {
        if (!isCurrent()) return;
        const data = record(raw);
        switch (event) {
          case 'text_delta':
          case 'token': {
            const piece = text(event === 'token' ? data.text : data.delta) ?? '';
            if (answer === '') set({ thinking: true });
            answer += piece;
            upsert(answerId, answer);
            set({ thinking: false });
            break;
          }
          case 'text_complete': {
            const full = text(data.text) ?? answer;
            if (full !== '' && full !== answer) {
              answer = full;
              upsert(answerId, answer);
            }
            break;
          }
          case 'task_created':
          case 'task': {
            const taskId = idText(data.task_id);
            if (taskId) {
              set({ activeTaskId: taskId });
              shownTask = taskId;
            }
            takeSession(data, fresh);
            if (event === 'task_created' && taskId) {
              append({ id: `task-${taskId}`, role: 'assistant', text: BACKEND_TEXTS.taskActive });
              void pollTask(taskId);
            }
            break;
          }
          case 'task_cancelled':
            set({ thinking: false, reasoning: '', runningId: null, activeTaskId: null });
            if (answer === '') append({ id: messageId('cancel'), role: 'assistant', text: nonEmpty(data.message) ?? BACKEND_TEXTS.cancelled });
            break;
          case 'task_error':
          case 'error': {
            const message = nonEmpty(data.message) ?? BACKEND_TEXTS.somethingWrong;
            set({ error: message });
            append({ id: messageId('err'), role: 'assistant', text: `Sorry — ${message}`, error: true });
            break;
          }
          default:
            break; // "status_update" and the rest
        }
      }
    } catch (error) {
      if (isCurrent() && answer === '') {
        set({ error: failureText(error, BACKEND_TEXTS.failedToStart) });
        append({ id: messageId('err'), role: 'assistant', text: BACKEND_TEXTS.notStarted, error: true });
      }
    } finally {
      awaitingSession = false;
      if (isCurrent()) set({ busy: false, streamingId: null, thinking: false });
    }
  }

  /** One live event of the shared socket. */
  function onSocketMessage(message: SocketMessage): void {
    const active = get().activeTaskId;
    const taskId = idText(message.task_id);
    if (active !== null && taskId !== undefined && taskId !== active) return;
    const data = record(message.data);
    switch (message.type) {
      case 'agent_start':
      case 'agent_thinking':
        set({ thinking: true });
        setActiveIfNone(message);
        break;
      case 'agent_plan':
        set({ thinking: false, ...(Array.isArray(data.steps) ? { steps: planFrom(data.steps) } : {}) });
        setActiveIfNone(message);
        break;
      case 'agent_token': {
        let reasoning = get().reasoning + (text(data.token) ?? '');
        if (reasoning.length > REASONING_LIMIT) reasoning = `…${reasoning.slice(-REASONING_LIMIT)}`;
        set({ thinking: true, reasoning });
        break;
      }
      case 'agent_progress': {
        set({ thinking: false });
        setActiveIfNone(message);
        const steps = get().steps;
        if (typeof data.step === 'number' && steps.length > 0) {
          const at = Math.max(0, Math.min(data.step - 1, steps.length - 1));
          set({ runningId: steps[at].id });
        }
        break;
      }
      case 'agent_step': {
        set({ thinking: false });
        setActiveIfNone(message);
        const log = get().results;
        const number = typeof data.step_number === 'number' ? data.step_number : log.length + 1;
        const ok = data.ok !== false;
        const entry: ResultView = {
          step_number: number,
          action: nonEmpty(message.message) ?? nonEmpty(data.tool) ?? 'Step',
          visitsWebPages: backendVisitsWebPages(text(data.tool) ?? ''),
          ok,
          result: typeof data.result === 'string' ? data.result : data.result === undefined ? '' : JSON.stringify(data.result),
          ...sourceOf(data.result),
          ...(typeof data.screenshot === 'string' ? { screenshot: data.screenshot } : {}),
        };
        // Without a step number the entry's own position in the log names the step.
        set({
          results: [...log, entry].slice(-STEP_LOG_LIMIT),
          steps: get().steps.map((step, index) => (index + 1 === number ? { ...step, status: ok ? 'done' : 'failed' } : step)),
          runningId: null,
          reasoning: '',
        });
        break;
      }
      case 'agent_success':
      case 'agent_error':
      case 'agent_cancelled':
      case 'agent_blocked': {
        const finished = taskId ?? active;
        if (finished !== null) finishShownTask(finished, message.type === 'agent_success');
        set({ thinking: false, reasoning: '', runningId: null, activeTaskId: null });
        const said = nonEmpty(message.message);
        if (said) append({ id: messageId(String(message.type)), role: 'assistant', text: said } satisfies PanelMessage);
        break;
      }
      default:
        break;
    }
  }

  const caller: SocketCaller = {
    onMessage: onSocketMessage,
    // Socket failures show only as "Offline".
    onError: () => {},
  };

  /** Follows the socket for the panel's session while the backend plane is chosen; answers the undo. */
  function follow(subscribe: (listener: (state: { sessionId: string }) => void) => () => void): () => void {
    let connectedFor: string | null = null;
    const sync = () => {
      const wanted = deps.runMode.getState().mode === 'backend' ? get().sessionId : null;
      if (wanted === connectedFor) return;
      if (wanted === null) plane().disconnect(caller);
      else plane().connect(caller, wanted);
      connectedFor = wanted;
      set({ live: plane().isConnected() });
    };
    const unsubscribeSocket = plane().subscribe(() => set({ live: plane().isConnected() }));
    const unsubscribeMode = deps.runMode.subscribe(sync);
    let session = get().sessionId;
    const unsubscribeSession = subscribe((state) => {
      if (state.sessionId === session) return;
      session = state.sessionId;
      sync();
    });
    // The socket's own state is read again now and then, as its close may come without an event.
    const poll = setInterval(() => set({ live: plane().isConnected() }), 1500);
    sync();
    return () => {
      clearInterval(poll);
      unsubscribeSocket();
      unsubscribeMode();
      unsubscribeSession();
      if (connectedFor !== null) plane().disconnect(caller);
      connectedFor = null;
    };
  }

  /** Cancels the backend task, if one runs; the flags clear however it ends. */
  async function cancelBackend(): Promise<void> {
    const taskId = get().activeTaskId;
    const clear = { stopping: false, busy: false, streamingId: null, thinking: false, activeTaskId: null };
    if (taskId === null || cancelling) {
      set(clear);
      return;
    }
    cancelling = true;
    set({ stopping: true, error: null });
    try {
      await plane().cancelTask(taskId);
    } catch {
      set({ error: BACKEND_TEXTS.cancelFailed });
    } finally {
      cancelling = false;
      set(clear);
    }
  }

  return {
    prepareRequest,
    sendBackend,
    follow,
    cancelBackend,
    onSocketMessage,
    /** While true, nothing of the conversation on screen may be saved yet. */
    savesHeld: () => awaitingSession,
    /** The panel shows another run now: a task finishing later no longer speaks for its steps. */
    forgetShownTask: () => {
      shownTask = null;
    },
  };
}
