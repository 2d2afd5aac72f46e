import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import {
  AGENT_AUTONOMY_STORAGE_KEY,
  AGENT_MODE_STORAGE_KEY,
  APPROVAL_TIMED_OUT_REASON,
  agentStore,
  approvalGate,
  createAgentStore,
  type AgentStore,
} from './agentStore';
import type { ApprovalDecision, ApprovalRequest } from './approvalPolicy';

const TIMED_OUT: ApprovalDecision = { kind: 'reject', reason: APPROVAL_TIMED_OUT_REASON };

function request(name: string): ApprovalRequest {
  return { stepId: name, title: `Title ${name}`, detail: 'd', risk: 'elevated' };
}

/** Queues requests and records how each one was answered, in order of answering. */
function queueUp(store: AgentStore, ...names: string[]) {
  const answers = new Map<string, ApprovalDecision>();
  const order: string[] = [];
  for (const name of names) {
    void store
      .getState()
      .requestApproval(request(name))
      .then((decision) => {
        answers.set(name, decision);
        order.push(name);
      });
  }
  return { answers, order };
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const head = (store: AgentStore) => [store.getState().pending?.stepId ?? null, store.getState().queuedCount];

let info: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  localStorage.clear();
  info = vi.spyOn(logger, 'info').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('settings in web storage', () => {
  it.each([
    [null, null, true, 'balanced'],
    ['true', 'careful', true, 'careful'],
    ['false', 'trusting', false, 'trusting'],
    ['TRUE', 'Careful', false, 'balanced'],
    ['yes', 'reckless', false, 'balanced'],
    ['', '', false, 'balanced'],
  ])('mode %j and autonomy %j read as %s, %s', (mode, autonomy, enabled, level) => {
    if (mode !== null) localStorage.setItem(AGENT_MODE_STORAGE_KEY, mode);
    if (autonomy !== null) localStorage.setItem(AGENT_AUTONOMY_STORAGE_KEY, autonomy);
    const state = createAgentStore().getState();
    expect([state.agentModeEnabled, state.autonomy]).toEqual([enabled, level]);
  });

  it('is read once: later storage changes do not reach a made store', () => {
    const store = createAgentStore();
    localStorage.setItem(AGENT_MODE_STORAGE_KEY, 'false');
    expect(store.getState().agentModeEnabled).toBe(true);
  });

  it('stores and logs changes', () => {
    const store = createAgentStore();
    store.getState().setAgentMode(false);
    store.getState().setAutonomy('careful');
    expect(localStorage.getItem(AGENT_MODE_STORAGE_KEY)).toBe('false');
    expect(localStorage.getItem(AGENT_AUTONOMY_STORAGE_KEY)).toBe('careful');
    store.getState().setAgentMode(true);
    expect(localStorage.getItem(AGENT_MODE_STORAGE_KEY)).toBe('true');
    expect(info.mock.calls).toEqual([
      ['Agent mode changed', { enabled: false }],
      ['Agent autonomy changed', { autonomy: 'careful' }],
      ['Agent mode changed', { enabled: true }],
    ]);
    expect([store.getState().agentModeEnabled, store.getState().autonomy]).toEqual([true, 'careful']);
  });

  it.each([
    ['no storage', () => undefined],
    [
      'storage that refuses',
      () =>
        ({
          getItem: () => {
            throw new Error('denied');
          },
          setItem: () => {
            throw new Error('denied');
          },
        }) as unknown as Storage,
    ],
  ])('with %s: on, balanced, and changes still apply', (_name, storage) => {
    const store = createAgentStore({ storage });
    expect([store.getState().agentModeEnabled, store.getState().autonomy]).toEqual([true, 'balanced']);
    store.getState().setAgentMode(false);
    store.getState().setAutonomy('trusting');
    expect([store.getState().agentModeEnabled, store.getState().autonomy]).toEqual([false, 'trusting']);
  });

  it('ignores an autonomy level it does not know', () => {
    const store = createAgentStore();
    store.getState().setAutonomy('reckless' as never);
    expect(store.getState().autonomy).toBe('balanced');
    expect(localStorage.getItem(AGENT_AUTONOMY_STORAGE_KEY)).toBeNull();
  });
});

describe('approval queue', () => {
  let store: AgentStore;

  beforeEach(() => {
    vi.useFakeTimers();
    store = createAgentStore({ storage: () => undefined });
  });

  it('serves requests first in, first out, showing how many wait', async () => {
    const { answers, order } = queueUp(store, 'a', 'b', 'c');
    expect(head(store)).toEqual(['a', 2]);
    store.getState().decide({ kind: 'approve' });
    expect(head(store)).toEqual(['b', 1]);
    store.getState().decide({ kind: 'approve_for_run' });
    expect(head(store)).toEqual(['c', 0]);
    store.getState().decide({ kind: 'reject', reason: 'no' });
    expect(head(store)).toEqual([null, 0]);
    await settle();
    expect(order).toEqual(['a', 'b', 'c']);
    expect(Object.fromEntries(answers)).toEqual({
      a: { kind: 'approve' },
      b: { kind: 'approve_for_run' },
      c: { kind: 'reject', reason: 'no' },
    });
    expect(vi.getTimerCount()).toBe(0);
  });

  it('decide on an empty queue does nothing', () => {
    const listener = vi.fn();
    store.subscribe(listener);
    store.getState().decide({ kind: 'cancel' });
    expect(listener).not.toHaveBeenCalled();
  });

  it('times a request out 300 seconds after it was queued, not after it reached the head', async () => {
    const first = queueUp(store, 'a');
    await vi.advanceTimersByTimeAsync(200_000);
    const later = queueUp(store, 'b');
    await vi.advanceTimersByTimeAsync(99_999);
    expect(first.answers.size).toBe(0);
    expect(head(store)).toEqual(['a', 1]);
    await vi.advanceTimersByTimeAsync(1);
    expect(first.answers.get('a')).toEqual(TIMED_OUT);
    expect(head(store)).toEqual(['b', 0]);
    await vi.advanceTimersByTimeAsync(199_999);
    expect(later.answers.size).toBe(0);
    // b was queued at 200 s, so it times out at 500 s although it reached the head at 300 s.
    await vi.advanceTimersByTimeAsync(1);
    expect(later.answers.get('b')).toEqual(TIMED_OUT);
    expect(head(store)).toEqual([null, 0]);
  });

  it('an answered request does not time out later', async () => {
    const first = queueUp(store, 'a');
    store.getState().decide({ kind: 'approve' });
    const second = queueUp(store, 'b');
    await vi.advanceTimersByTimeAsync(299_999);
    expect(head(store)).toEqual(['b', 0]);
    expect(first.answers.get('a')).toEqual({ kind: 'approve' });
    expect(second.answers.size).toBe(0);
  });

  it('"Stop run" on the first of three cancels all three', async () => {
    const { answers, order } = queueUp(store, 'a', 'b', 'c');
    store.getState().decide({ kind: 'cancel' });
    await settle();
    expect(order).toEqual(['a', 'b', 'c']);
    expect([...answers.values()]).toEqual([{ kind: 'cancel' }, { kind: 'cancel' }, { kind: 'cancel' }]);
    expect(head(store)).toEqual([null, 0]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('rejectAllPending answers every request with the reason', async () => {
    const { answers } = queueUp(store, 'a', 'b');
    store.getState().rejectAllPending('Page closed.');
    await settle();
    expect(Object.fromEntries(answers)).toEqual({
      a: { kind: 'reject', reason: 'Page closed.' },
      b: { kind: 'reject', reason: 'Page closed.' },
    });
    expect(head(store)).toEqual([null, 0]);
    expect(vi.getTimerCount()).toBe(0);
    const listener = vi.fn();
    store.subscribe(listener);
    store.getState().rejectAllPending('again');
    expect(listener).not.toHaveBeenCalled();
  });

  it('turning agent mode off rejects waiting requests; turning it on does not', async () => {
    const { answers } = queueUp(store, 'a');
    store.getState().setAgentMode(true);
    await settle();
    expect(answers.size).toBe(0);
    store.getState().setAgentMode(false);
    await settle();
    expect(answers.get('a')).toEqual({ kind: 'reject', reason: 'Agent mode was turned off.' });
    expect(head(store)).toEqual([null, 0]);
  });
});

describe('approvalGate', () => {
  it('queues on the page-wide store', async () => {
    const answer = approvalGate.request(request('g'));
    expect(agentStore.getState().pending?.stepId).toBe('g');
    agentStore.getState().decide({ kind: 'approve' });
    await expect(answer).resolves.toEqual({ kind: 'approve' });
    expect(agentStore.getState().pending).toBeNull();
  });
});
