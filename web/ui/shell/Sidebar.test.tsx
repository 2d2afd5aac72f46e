// The sidebar's states: loading, grouped runs, search, empty texts, footer.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { createRunModeStore } from '@/backend/runMode';
import { APP_VERSION } from '@/core/version';
import type { Conversation } from '@/memory/types';
import { statusLine } from './health';
import { LOCAL_SERVER_DOWN_RECHECK_MS, LOCAL_SERVER_RECHECK_MS, Sidebar, type SidebarDeps } from './Sidebar';
import { SidebarRail } from './SidebarRail';

const NOW = new Date(2026, 4, 20, 12, 0).getTime();
const DAY = 86_400_000;

function run(id: string, title: string, updatedAt: number, extra: Partial<Conversation> = {}): Conversation {
  return {
    id, title, createdAt: updatedAt, updatedAt, summary: '', model: '', provider: '', messageCount: 2,
    workspace: '', serverId: '', syncedAt: 0, dirty: 0, ...extra,
  };
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

function mount(overrides: Partial<SidebarDeps> = {}, probeLocalServer?: (url: string) => Promise<boolean>) {
  const runMode = createRunModeStore({ backendUrl: () => 'http://127.0.0.1:9', detectConfig: async () => null, probeLocalServer });
  runMode.setState({ mode: 'local', detecting: false, llmAvailable: true });
  const onOpenRun = vi.fn();
  const logout = vi.fn();
  const listConversations = vi.fn(async () => [] as Conversation[]);
  const deps: SidebarDeps = {
    runMode,
    hostPresent: () => true,
    databaseAvailable: () => true,
    listConversations,
    dbSize: async () => 1536,
    logout,
    now: () => NOW,
    ...overrides,
  };
  render(<Sidebar activeTab="chat-history" onTabChange={() => {}} onNewTask={() => {}} onOpenRun={onOpenRun} onCollapse={() => {}} deps={deps} />);
  const recent = () => screen.getByRole('region', { name: 'Recent runs' });
  return { runMode, onOpenRun, logout, listConversations: deps.listConversations, recent };
}

describe('statusLine', () => {
  it.each([
    [{ mode: 'local', detecting: false, llmAvailable: true, error: null }, true, 'Running locally · healthy'],
    [{ mode: 'local', detecting: false, llmAvailable: false, error: null }, true, 'Running locally · no model'],
    [{ mode: 'backend', detecting: false, llmAvailable: false, error: null }, true, 'Connected · healthy'],
    [{ mode: null, detecting: true, llmAvailable: false, error: null }, true, 'Starting · checking'],
    [{ mode: 'local', detecting: false, llmAvailable: true, error: 'Could not read your saved keys' }, true, 'Running locally · degraded'],
    [{ mode: 'local', detecting: false, llmAvailable: true, error: null }, false, 'Running locally · no desktop host'],
    [{ mode: 'local', detecting: false, llmAvailable: true, error: null, localServerUp: false }, true, 'Running locally · model server down'],
    [{ mode: 'local', detecting: false, llmAvailable: true, error: null, localServerUp: true }, true, 'Running locally · healthy'],
  ] as const)('%j with a host=%s reads %j', (state, host, expected) => {
    expect(statusLine(state, host)).toBe(expected);
  });
});

describe('Sidebar', () => {
  it('shows four placeholders while loading, then the runs under their day headings', async () => {
    const list = deferred<Conversation[]>();
    const s = mount({ listConversations: vi.fn(() => list.promise) });
    expect(s.recent().querySelectorAll('[data-placeholder]')).toHaveLength(4);
    expect(s.listConversations).toHaveBeenCalledWith(30);
    list.resolve([
      run('a', 'Fix the printer', NOW - 1000, { provider: 'openai', messageCount: 4 }),
      run('b', 'Plan the trip', NOW - DAY),
      run('c', '', NOW - DAY - 1000),
      run('d', 'Old thing', Number.NaN, { createdAt: NOW }),
    ]);
    await waitFor(() => expect(s.recent().querySelectorAll('[data-placeholder]')).toHaveLength(0));
    const text = s.recent().textContent;
    expect(text).toBe(
      'TodayFix the printer4 msgs · openai' + 'Old thing2 msgs' + 'YesterdayPlan the trip2 msgs' + 'Untitled run2 msgs',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Continue run Untitled run in chat' }));
    expect(s.onOpenRun).toHaveBeenCalledWith('c', 'Untitled run');
  });

  it('reads the list again after each change, one read at a time, so new chats and counts show', async () => {
    const listeners = new Set<() => void>();
    const reads = [deferred<Conversation[]>(), deferred<Conversation[]>(), deferred<Conversation[]>()];
    let call = 0;
    const listConversations = vi.fn(() => reads[call++].promise);
    const { recent } = mount({
      listConversations,
      watchConversations: (listener) => {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
    });
    const changed = () => act(() => listeners.forEach((l) => l()));
    // Two changes while the first read is under way ask for one more read, not two.
    changed();
    changed();
    await act(async () => reads[0].resolve([run('a', 'Old chat', NOW, { messageCount: 2 })]));
    await act(async () => reads[1].resolve([run('b', 'New chat', NOW), run('a', 'Old chat', NOW, { messageCount: 4 })]));
    expect(listConversations).toHaveBeenCalledTimes(2);
    expect(within(recent()).getByText('New chat')).toBeTruthy();
    expect(within(recent()).getAllByText('4 msgs')).toHaveLength(1);
    changed();
    expect(listConversations).toHaveBeenCalledTimes(3);
  });

  it('reads the local data size again with the list after each change', async () => {
    const listeners = new Set<() => void>();
    const sizes = [1024, 560_128];
    const dbSize = vi.fn(async () => sizes.shift() ?? 0);
    mount({
      dbSize,
      watchConversations: (listener) => {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
    });
    const size = () => screen.getByTestId('local-data-size').textContent;
    await waitFor(() => expect(size()).toBe('1.0 KB'));
    act(() => listeners.forEach((l) => l()));
    await waitFor(() => expect(size()).toBe('547.0 KB'));
    expect(dbSize).toHaveBeenCalledTimes(2);
  });

  it('filters by title and says when nothing matches or nothing exists', async () => {
    const s = mount({ listConversations: async () => [run('a', 'Fix the PRINTER', NOW), run('b', 'Plan the trip', NOW)] });
    await screen.findByText('Plan the trip');
    const search = screen.getByRole('textbox', { name: 'Search tasks' });
    fireEvent.change(search, { target: { value: '  printer ' } });
    expect(within(s.recent()).getAllByRole('button').map((b) => b.getAttribute('title'))).toEqual(['Fix the PRINTER']);
    fireEvent.change(search, { target: { value: 'garden' } });
    expect(s.recent().textContent).toBe('No runs match your search.');
  });

  it('shows the empty text, the status, the data size and the version', async () => {
    const s = mount();
    await waitFor(() => expect(s.recent().textContent).toBe('No runs yet — start a task from Workspace.'));
    expect(screen.getByTestId('local-data-size').textContent).toBe('1.5 KB');
    expect(screen.getByTestId('sidebar-status').textContent).toBe('Running locally · healthy');
    expect(APP_VERSION).toMatch(/^\d+\.\d+\.\d+/);
    expect(screen.getByText(`v${APP_VERSION}`)).toBeTruthy();
    s.runMode.setState({ mode: 'backend' });
    await waitFor(() => expect(screen.getByTestId('sidebar-status').textContent).toBe('Connected · healthy'));
    fireEvent.click(screen.getByRole('button', { name: 'Log out' }));
    expect(s.logout).toHaveBeenCalledTimes(1);
  });

  it('says the local model server is down once it stops answering, and checks it again', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      let up = true;
      const probe = vi.fn(async () => up);
      const s = mount({}, probe);
      s.runMode.setState({ llmConfig: { provider: 'ollama', baseUrl: 'http://127.0.0.1:11434', model: 'm', label: 'Ollama (local)' } });
      const status = () => screen.getByTestId('sidebar-status').textContent;
      await waitFor(() => expect(probe).toHaveBeenCalledWith('http://127.0.0.1:11434'));
      expect(status()).toBe('Running locally · healthy');
      up = false;
      await vi.advanceTimersByTimeAsync(LOCAL_SERVER_RECHECK_MS);
      await waitFor(() => expect(status()).toBe('Running locally · model server down'));
      // Back again: the line clears within a few seconds, not at the next slow check.
      up = true;
      const asked = probe.mock.calls.length;
      await vi.advanceTimersByTimeAsync(LOCAL_SERVER_DOWN_RECHECK_MS);
      await waitFor(() => expect(status()).toBe('Running locally · healthy'));
      expect(probe.mock.calls.length).toBe(asked + 1);
      // Answering again, it is asked at the slow pace.
      await vi.advanceTimersByTimeAsync(LOCAL_SERVER_DOWN_RECHECK_MS * 2);
      expect(probe.mock.calls.length).toBe(asked + 1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('leaves the list and size empty when they fail, and asks nothing without a database', async () => {
    mount({ listConversations: async () => Promise.reject(new Error('cannot open database: locked')), dbSize: () => Promise.reject(new Error('x')) });
    await waitFor(() => expect(screen.getByRole('region', { name: 'Recent runs' }).textContent).toBe('No runs yet — start a task from Workspace.'));
    expect(screen.getByTestId('local-data-size').textContent).toBe('—');
  });

  it('asks nothing when the database is not available', () => {
    const listConversations = vi.fn(async () => []);
    const dbSize = vi.fn(async () => 0);
    mount({ databaseAvailable: () => false, listConversations, dbSize });
    expect(listConversations).not.toHaveBeenCalled();
    expect(dbSize).not.toHaveBeenCalled();
    expect(screen.getByTestId('local-data-size').textContent).toBe('—');
  });

  it('marks the active tab in both the sidebar and the rail', () => {
    mount();
    const current = (nav: HTMLElement) => within(nav).getAllByRole('button').filter((b) => b.getAttribute('aria-current') === 'page');
    expect(current(screen.getByRole('navigation', { name: 'Destinations' })).map((b) => b.textContent)).toEqual(['Chats']);
    document.body.innerHTML = '';
    const onExpand = vi.fn();
    render(<SidebarRail activeTab="settings" onTabChange={() => {}} onNewTask={() => {}} onExpand={onExpand} />);
    const rail = screen.getByRole('navigation', { name: 'Destinations' });
    expect(within(rail).getAllByRole('button').map((b) => b.getAttribute('aria-label'))).toEqual(['Workspace', 'Integrations', 'Chats', 'Activity', 'Settings']);
    expect(current(rail).map((b) => b.getAttribute('aria-label'))).toEqual(['Settings']);
    fireEvent.click(screen.getByRole('button', { name: 'Expand sidebar' }));
    expect(onExpand).toHaveBeenCalled();
  });
});
