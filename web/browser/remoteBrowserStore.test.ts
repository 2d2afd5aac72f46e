// The pane's store: control hand-over, tabs, zoom and the timeline.
import { describe, expect, it } from 'vitest';
import {
  PLACEHOLDER_TAB_ID,
  START_PAGE_URL,
  TIMELINE_LIMIT,
  createRemoteBrowserStore,
  type RemoteBrowserState,
} from './remoteBrowserStore';

type Action = (s: RemoteBrowserState) => void;

describe('control mode', () => {
  // A hand-over is done the moment it happens; only a sign-in request waits (for the user).
  it.each<[string, Action, string, string, string, string]>([
    ['takeControl', (s) => s.takeControl(), 'user', 'USER_CONTROLLED', 'Human Takeover', 'done'],
    ['returnToAi', (s) => s.returnToAi(), 'ai', 'RESUMING', 'AI Control Resumed', 'done'],
    ['pauseAutomation', (s) => s.pauseAutomation(), 'paused', 'PAUSED', 'Automation Paused', 'done'],
    ['resumeAutomation', (s) => s.resumeAutomation(), 'ai', 'RESUMING', 'Automation Resumed', 'done'],
    ['requestAuth', (s) => s.requestAuth('Sign in please.'), 'waiting_auth', 'WAITING_FOR_AUTHENTICATION', 'Authentication Required', 'running'],
    ['resolveAuth', (s) => s.resolveAuth(), 'ai', 'RESUMING', 'Authentication Verified', 'done'],
  ])('%s', (_name, act, mode, state, entry, status) => {
    const store = createRemoteBrowserStore();
    expect(store.getState()).toMatchObject({ controlMode: 'ai', executionState: 'IDLE' });
    act(store.getState());
    expect(store.getState()).toMatchObject({ controlMode: mode, executionState: state });
    expect(store.getState().timeline[0]).toMatchObject({ action: entry, status });
  });

  it.each<[string, Action]>([
    ['the user signs in', (s) => s.resolveAuth()],
    ['the user returns control', (s) => s.returnToAi()],
    ['a new request replaces it', (s) => s.requestAuth('Again.')],
  ])('a sign-in request stops waiting when %s', (_name, end) => {
    const store = createRemoteBrowserStore();
    store.getState().requestAuth('Sign in please.');
    end(store.getState());
    const request = store.getState().timeline.find((t) => t.detail === 'Sign in please.');
    expect(request?.status).toBe('done');
  });

  it('a sign-in request opens the pane and keeps its message until the user resumes or returns control', () => {
    const store = createRemoteBrowserStore();
    store.getState().requestAuth('Account authentication required. Please sign in to continue.');
    expect(store.getState()).toMatchObject({
      isOpen: true,
      authMessage: 'Account authentication required. Please sign in to continue.',
    });
    expect(store.getState().timeline[0].detail).toBe('Account authentication required. Please sign in to continue.');
    store.getState().returnToAi();
    expect(store.getState().authMessage).toBeNull();
    store.getState().requestAuth('again');
    store.getState().resolveAuth();
    expect(store.getState()).toMatchObject({ authMessage: null, controlMode: 'ai' });
    expect(store.getState().timeline.map((t) => t.action).slice(0, 2)).toEqual([
      'Authentication Verified',
      'Authentication Required',
    ]);
  });
});

describe('tabs', () => {
  it.each<[string, Parameters<RemoteBrowserState['setTabs']>, string[], string | null]>([
    ['an empty list puts back the placeholder', [[]], [PLACEHOLDER_TAB_ID], PLACEHOLDER_TAB_ID],
    ['the named tab is active', [[{ id: 'a', title: 'A', url: 'http://a/' }, { id: 'b', title: 'B', url: 'http://b/' }], 'b'], ['a', 'b'], 'b'],
    ['without a name the first is active', [[{ id: 'a', title: 'A', url: 'http://a/' }]], ['a'], 'a'],
  ])('%s', (_name, args, ids, active) => {
    const store = createRemoteBrowserStore();
    store.getState().setTabs(...args);
    expect(store.getState().tabs.map((t) => t.id)).toEqual(ids);
    expect(store.getState().activeTabId).toBe(active);
  });

  it('starts on the placeholder tab at the start page', () => {
    const state = createRemoteBrowserStore().getState();
    expect(state.tabs).toEqual([{ id: PLACEHOLDER_TAB_ID, title: state.title, url: START_PAGE_URL }]);
    expect(state.url).toBe(START_PAGE_URL);
  });
});

describe('zoom', () => {
  it.each([
    [40, 50],
    [50, 50],
    [130, 130],
    [200, 200],
    [210, 200],
    [Number.NaN, 100],
  ])('setZoom(%s) → %s', (asked, kept) => {
    const store = createRemoteBrowserStore();
    store.getState().setZoom(asked);
    expect(store.getState().zoom).toBe(kept);
  });
});

describe('timeline', () => {
  it('keeps the newest 50, newest first, with ids and clock times', () => {
    let clock = new Date(2026, 0, 2, 3, 4, 5).getTime();
    const store = createRemoteBrowserStore(() => clock++);
    const ids: string[] = [];
    for (let i = 0; i <= TIMELINE_LIMIT; i++) ids.push(store.getState().addTimelineItem(`step ${i}`));
    const timeline = store.getState().timeline;
    expect(timeline).toHaveLength(TIMELINE_LIMIT);
    expect(timeline[0].action).toBe('step 50');
    expect(timeline.at(-1)?.action).toBe('step 1');
    expect(timeline[0].id).toMatch(/^tl-\d+-[0-9a-z]{4}$/);
    expect(timeline[0].timestamp).toBe('03:04:05');
    expect(new Set(ids).size).toBe(ids.length);
  });

  it('updates status, and detail and duration only when given', () => {
    const store = createRemoteBrowserStore();
    const id = store.getState().addTimelineItem('Navigating', 'http://x/');
    store.getState().updateTimelineItem(id, 'success');
    expect(store.getState().timeline[0]).toMatchObject({ status: 'success', detail: 'http://x/' });
    expect(store.getState().timeline[0].durationMs).toBeUndefined();
    store.getState().updateTimelineItem(id, 'success', 'Navigated to http://x/', 12);
    expect(store.getState().timeline[0]).toMatchObject({ detail: 'Navigated to http://x/', durationMs: 12 });
  });
});
