// The shell around the Command Center: tabs and their mount rules, stored
// layout, the palette shortcut, continuing a run and the two log-outs.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createAgentStore } from '@/agent/agentStore';
import { commandCenterDeps } from '@/app/compose';
import { createRunModeStore } from '@/backend/runMode';
import { createConversationResumeStore } from '@/memory/resume';
import { installMemoryHost } from '@/memory/__fixtures__/memoryHost';
import { AppShell, SESSION_EXPIRED_EVENT, type ShellDeps } from './AppShell';
import { NotificationHost } from './notifications';
import { createThemeStore } from './themeStore';

afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});

function mount(overrides: Partial<ShellDeps> = {}) {
  const host = installMemoryHost();
  host.bridge.handlers.get_system_info = () => ({ os: 'linux', arch: 'x86_64', family: 'unix', workspace_root: '/w' });
  const runMode = createRunModeStore({ backendUrl: () => 'http://127.0.0.1:9', detectConfig: async () => null });
  runMode.setState({ mode: 'local', detecting: false });
  const agent = createAgentStore({ storage: () => undefined });
  const resumeStore = createConversationResumeStore();
  const events: string[] = [];
  const chatsMounts = vi.fn();
  function ChatsProbe() {
    chatsMounts();
    return <p>Chats view</p>;
  }
  const deps: ShellDeps = {
    commandCenter: {
      ...commandCenterDeps(),
      runMode,
      agent,
      gate: { request: (request) => agent.getState().requestApproval(request) },
      resumeStore,
      storage: () => localStorage,
    },
    runMode,
    theme: createThemeStore({ storage: () => localStorage, prefersDark: () => false, watchSystem: () => () => {} }),
    resumeStore,
    resumeConversation: vi.fn(async () => true),
    hostPresent: () => true,
    databaseAvailable: () => false,
    listConversations: async () => [],
    dbSize: async () => 0,
    logout: vi.fn(async () => void events.push(`logout flag=${localStorage.getItem('orvane_explicit_logout')}`)),
    clearSession: vi.fn(async () => void events.push('clear')),
    confirm: vi.fn(() => true),
    reload: vi.fn(() => void events.push('reload')),
    storage: () => localStorage,
    callHost: async () => Promise.reject(new Error('command check_permissions not found')),
    views: { 'chat-history': () => <ChatsProbe /> },
    ...overrides,
  };
  render(
    <>
      <AppShell deps={deps} />
      <NotificationHost />
    </>,
  );
  const header = () => screen.getByRole('navigation', { name: 'Primary' });
  const goTo = (label: string) => fireEvent.click(within(header()).getByRole('button', { name: label }));
  const input = () => screen.getByLabelText<HTMLTextAreaElement>('Ask the agent');
  return { deps, events, chatsMounts, goTo, input, resumeStore };
}

const workspace = () => document.querySelector<HTMLElement>('section[data-tab="home"]')!;

describe('AppShell tabs', () => {
  it('keeps the Workspace and its draft while other tabs come and go', async () => {
    const s = mount();
    fireEvent.change(s.input(), { target: { value: 'half-written request' } });
    s.goTo('Chats');
    expect(workspace().hidden).toBe(true);
    // Hidden for real: no display class of its own keeps it on screen.
    expect(workspace().className.split(' ')).toContain('hidden');
    expect(workspace().className.split(' ')).not.toContain('flex');
    expect(screen.getByText('Chats view')).toBeTruthy();
    s.goTo('Integrations');
    expect(screen.queryByText('Chats view')).toBeNull();
    expect(screen.getByText('Integrations is not part of this build yet.')).toBeTruthy();
    s.goTo('Chats');
    expect(s.chatsMounts).toHaveBeenCalledTimes(2);
    s.goTo('Workspace');
    expect(workspace().hidden).toBe(false);
    expect(workspace().className.split(' ')).toContain('flex');
    expect(s.input().value).toBe('half-written request');
    expect(within(screen.getByRole('navigation', { name: 'Primary' })).getByRole('button', { name: 'Workspace' }).getAttribute('aria-current')).toBe('page');
  });

  it('keeps the draft when the sidebar collapses and the files pane opens, and stores both', async () => {
    const s = mount();
    fireEvent.change(s.input(), { target: { value: 'keep me' } });
    fireEvent.click(screen.getByRole('button', { name: 'Collapse sidebar' }));
    expect(localStorage.getItem('orvane-sidebar-collapsed')).toBe('1');
    expect(screen.getByRole('button', { name: 'Expand sidebar' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Show files pane' }));
    expect(localStorage.getItem('orvane-files-open')).toBe('1');
    expect(workspace().querySelector('[data-split-first="home-files"]')).not.toBeNull();
    expect(screen.getByRole('button', { name: 'Hide files pane' }).getAttribute('aria-pressed')).toBe('true');
    expect(s.input().value).toBe('keep me');
  });

  it('starts from the stored layout', () => {
    localStorage.setItem('orvane-sidebar-collapsed', '1');
    localStorage.setItem('orvane-files-open', '1');
    localStorage.setItem('orvane_layout:home-files', '611');
    mount();
    expect(screen.getByRole('button', { name: 'Expand sidebar' })).toBeTruthy();
    expect((workspace().querySelector('[data-split-first="home-files"]') as HTMLElement).style.width).toBe('611px');
  });

  it('toggles the palette with Ctrl+K or Cmd+K on any tab, and runs its actions', async () => {
    const s = mount();
    s.goTo('Settings');
    fireEvent.keyDown(window, { key: 'K', ctrlKey: true });
    const dialog = screen.getByRole('dialog', { name: 'Command palette' });
    fireEvent.change(within(dialog).getByRole('textbox'), { target: { value: 'files' } });
    fireEvent.keyDown(window, { key: 'Enter' });
    expect(screen.queryByRole('dialog', { name: 'Command palette' })).toBeNull();
    expect(workspace().hidden).toBe(false);
    expect(localStorage.getItem('orvane-files-open')).toBe('1');
    fireEvent.keyDown(window, { key: 'k', metaKey: true });
    expect(screen.getByRole('dialog', { name: 'Command palette' })).toBeTruthy();
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    expect(screen.queryByRole('dialog', { name: 'Command palette' })).toBeNull();
  });

  it('shows the platform key in the search hint', () => {
    mount({ platform: 'Linux x86_64' });
    expect(screen.getByRole('button', { name: 'Focus command input' }).textContent).toBe('Search Ctrl+K');
  });

  it('continues a run on the Workspace, or lands on Chats when there is nothing to show', async () => {
    const resumeConversation = vi.fn(async (id: string) => id === 'good');
    let openRun: (id: string, title: string) => void = () => {};
    const s = mount({
      resumeConversation,
      views: {
        'chat-history': (context) => {
          openRun = context.openRun;
          return <p>list</p>;
        },
      },
    });
    s.goTo('Chats');
    act(() => openRun('good', 'A run'));
    expect(workspace().hidden).toBe(false);
    await act(async () => {});
    expect(workspace().hidden).toBe(false);
    s.goTo('Chats');
    act(() => openRun('empty', 'Nothing'));
    expect(workspace().hidden).toBe(false);
    await waitFor(() => expect(screen.getByText('list')).toBeTruthy());
    expect(resumeConversation.mock.calls).toEqual([
      ['good', 'A run'],
      ['empty', 'Nothing'],
    ]);
  });

  it('starts a fresh chat from the sidebar on the Workspace', () => {
    const s = mount();
    s.goTo('Settings');
    const before = s.resumeStore.getState().freshNonce;
    fireEvent.click(screen.getByRole('button', { name: 'New task' }));
    expect(s.resumeStore.getState().freshNonce).toBe(before + 1);
    expect(workspace().hidden).toBe(false);
  });
});

describe('AppShell log-out', () => {
  it('from the header asks first, then sets the flag, ends the session, clears the tokens and reloads', async () => {
    const s = mount({ logout: vi.fn(async () => Promise.reject(new Error('backend unreachable'))) });
    fireEvent.click(screen.getByRole('button', { name: 'Open user menu' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Log Out' }));
    await waitFor(() => expect(s.events).toEqual(['clear', 'reload']));
    expect(s.deps.confirm).toHaveBeenCalledWith('Are you sure you want to log out?');
    expect(s.deps.logout).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem('orvane_explicit_logout')).toBe('true');
    expect(screen.getByText('Logging out…')).toBeTruthy();
  });

  it('from the header does nothing when the user says no', async () => {
    const s = mount({ confirm: vi.fn(() => false) });
    fireEvent.click(screen.getByRole('button', { name: 'Open user menu' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Log Out' }));
    await act(async () => {});
    expect(s.events).toEqual([]);
    expect(localStorage.getItem('orvane_explicit_logout')).toBeNull();
  });

  it('from the sidebar sets the flag before the backend log-out, without asking or reloading', async () => {
    const s = mount();
    fireEvent.click(screen.getByRole('button', { name: 'Log out' }));
    await waitFor(() => expect(s.events).toEqual(['logout flag=true']));
    expect(s.deps.confirm).not.toHaveBeenCalled();
    expect(s.deps.reload).not.toHaveBeenCalled();
  });

  const gateOf =
    (entry: 'account' | 'local') =>
    ({ onAuthenticated }: { onAuthenticated: (entry: 'account' | 'local') => void }) => (
      <button type="button" onClick={() => onAuthenticated(entry)}>
        Continue
      </button>
    );

  it('shows the login gate when the session expires, and enters the app again from it', async () => {
    localStorage.setItem('orvane_explicit_logout', 'true');
    const s = mount({ gate: { check: async () => true, LoginGate: gateOf('account') } });
    s.deps.runMode.setState({ mode: 'backend', preference: 'auto' });
    await screen.findByLabelText('Ask the agent');
    act(() => void window.dispatchEvent(new Event(SESSION_EXPIRED_EVENT)));
    expect(screen.queryByLabelText('Ask the agent')).toBeNull();
    expect(localStorage.getItem('orvane_explicit_logout')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    expect(localStorage.getItem('orvane_explicit_logout')).toBeNull();
    expect(screen.getByLabelText('Ask the agent')).toBeTruthy();
    // Signing in leaves the plane to the run mode's own rule.
    expect(s.deps.runMode.getState()).toMatchObject({ mode: 'backend', preference: 'auto' });
    expect(localStorage.getItem('orvane_run_mode')).toBeNull();
  });

  it('enters in local mode from the gate as a choice of the local plane, kept for later starts', async () => {
    const s = mount({ gate: { check: async () => false, LoginGate: gateOf('local') } });
    s.deps.runMode.setState({ mode: 'backend', preference: 'auto' });
    fireEvent.click(await screen.findByRole('button', { name: 'Continue' }));
    expect(screen.getByLabelText('Ask the agent')).toBeTruthy();
    expect(s.deps.runMode.getState()).toMatchObject({ mode: 'local', preference: 'local' });
    expect(localStorage.getItem('orvane_run_mode')).toBe('local');
  });

  it('keeps the app for a user who entered while the start-up check still ran', async () => {
    let answer!: (ok: boolean) => void;
    const check = () => new Promise<boolean>((resolve) => (answer = resolve));
    mount({ gate: { check, LoginGate: gateOf('local') } });
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await act(async () => answer(false));
    expect(screen.getByLabelText('Ask the agent')).toBeTruthy();
  });

  it.each([
    ['after entering from the gate, a reload skips it', [], 'app'],
    ['after a log-out, a reload shows it', ['log out'], 'gate'],
    ['after the session expired, a reload shows it', ['expire'], 'gate'],
  ])('%s', async (_name, then, lands) => {
    // Each mount is a load of the page in one run of the app: session storage outlives it.
    const first = mount({ gate: { check: async () => false, LoginGate: gateOf('local') }, session: () => sessionStorage });
    fireEvent.click(await screen.findByRole('button', { name: 'Continue' }));
    expect(screen.getByLabelText('Ask the agent')).toBeTruthy();
    if (then.includes('log out')) {
      fireEvent.click(screen.getByRole('button', { name: 'Log out' }));
      await waitFor(() => expect(first.events).toContain('logout flag=true'));
    }
    if (then.includes('expire')) act(() => void window.dispatchEvent(new Event(SESSION_EXPIRED_EVENT)));
    cleanup();

    let answer!: (ok: boolean) => void;
    mount({ gate: { check: () => new Promise<boolean>((resolve) => (answer = resolve)), LoginGate: gateOf('local') }, session: () => sessionStorage });
    // Shown at once, before the check answers, and kept when it says there is no account.
    if (lands === 'app') expect(screen.getByLabelText('Ask the agent')).toBeTruthy();
    await act(async () => answer(false));
    expect(screen.queryByLabelText('Ask the agent') !== null).toBe(lands === 'app');
    expect(screen.queryByRole('button', { name: 'Continue' }) !== null).toBe(lands === 'gate');
  });

  it('returns to the gate when the 50-minute re-check loses the session', async () => {
    vi.useFakeTimers();
    try {
      const recheck = vi.fn(async () => recheck.mock.calls.length < 2);
      const LoginGate = () => <p>Login gate</p>;
      mount({ gate: { check: async () => true, recheck, LoginGate } });
      await act(async () => {});
      expect(screen.getByLabelText('Ask the agent')).toBeTruthy();
      await act(async () => void (await vi.advanceTimersByTimeAsync(3_000_000)));
      expect(recheck).toHaveBeenCalledTimes(1);
      expect(screen.queryByText('Login gate')).toBeNull();
      await act(async () => void (await vi.advanceTimersByTimeAsync(3_000_000)));
      expect(recheck).toHaveBeenCalledTimes(2);
      expect(screen.getByText('Login gate')).toBeTruthy();
      // No re-checks while the gate shows.
      await act(async () => void (await vi.advanceTimersByTimeAsync(6_000_000)));
      expect(recheck).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
    }
  });
});
