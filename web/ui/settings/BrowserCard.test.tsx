// The Browser settings card: local and backend run modes, the not-installed
// text, saving the backend preference and pruning the agent profile's caches.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';
import type { RunModeState, RunModeStore } from '@/backend/runMode';
import { ASK_PROFILE_KEY, browserProfilesBackendSeam, DEFAULT_PROFILE_KEY, type BrowserProfilesBackend } from '@/browser/profiles';
import { UNAVAILABLE_BROWSER_PROFILES_BACKEND } from '@/test/seamPlaceholders';
import { installFakeBridge, type FakeHandler } from '@/test/fakeBridge';
import { BrowserCard } from './BrowserCard';

function modeStore(mode: 'local' | 'backend' | null): RunModeStore {
  return createStore<RunModeState>()(() => ({ mode }) as RunModeState);
}

const HOST: Record<string, FakeHandler> = {
  browser_detect: () => ({ found: true, path: '/usr/bin/chromium' }),
  list_chrome_profiles: () => [{ id: 'Default', name: 'Home', locked: false }],
  browser_profile_size: () => 3 * 1024 * 1024,
  browser_prune_cache: () => 2048,
};

afterEach(() => {
  cleanup();
  browserProfilesBackendSeam.plug(UNAVAILABLE_BROWSER_PROFILES_BACKEND);
  localStorage.clear();
});

const radios = () => screen.getAllByRole('radio').map((r) => [(r as HTMLInputElement).value, (r as HTMLInputElement).checked]);

describe('BrowserCard', () => {
  it('in local mode lists the isolated and the local profiles with the stored choice, without the save button', async () => {
    installFakeBridge({ ...HOST });
    localStorage.setItem(DEFAULT_PROFILE_KEY, 'Default');
    render(<BrowserCard runMode={modeStore('local')} />);
    expect(screen.getByText('Loading Chrome profiles…')).toBeTruthy();
    await screen.findByText('Default Chrome profile');
    expect(radios()).toEqual([['dedicated', false], ['Default', true]]);
    expect(screen.getByText('Home')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Save browser preference' })).toBeNull();
    expect(screen.getByTestId('profile-size').textContent).toBe(
      '3.0 MB — pruning deletes regenerable caches only; logins and history survive',
    );
  });

  it.each<[string, Record<string, FakeHandler>]>([
    ['detection says not found', { ...HOST, browser_detect: () => ({ found: false, path: '' }) }],
    ['detection fails and there are no profiles', { ...HOST, browser_detect: () => { throw 'x'; }, list_chrome_profiles: () => [] }],
  ])('says Chrome is not installed when %s', async (_case, handlers) => {
    installFakeBridge(handlers);
    render(<BrowserCard runMode={modeStore('local')} />);
    expect(await screen.findByText(/Google Chrome is not installed on this machine\./)).toBeTruthy();
  });

  it('in backend mode takes the backend profiles and preference, and saves the choice', async () => {
    installFakeBridge({ ...HOST });
    localStorage.setItem(ASK_PROFILE_KEY, 'true');
    const backend: BrowserProfilesBackend = {
      list: async () => ({ browser: { installed: true }, profiles: [{ id: 'Profile 3', name: 'Cloud' }], prefs: { default_profile: 'Profile 3', ask_profile: false } }),
      savePrefs: vi.fn(async () => undefined),
    };
    browserProfilesBackendSeam.plug(backend);
    render(<BrowserCard runMode={modeStore('backend')} />);
    await screen.findByText('Cloud');
    expect(radios()).toEqual([['dedicated', false], ['Profile 3', true]]);
    expect((screen.getByRole('switch') as HTMLInputElement).checked).toBe(false);
    fireEvent.click(screen.getAllByRole('radio')[0]);
    fireEvent.click(screen.getByRole('switch'));
    fireEvent.click(screen.getByRole('button', { name: 'Save browser preference' }));
    await waitFor(() => expect(backend.savePrefs).toHaveBeenCalledWith({ default_profile: 'dedicated', ask_profile: true }));
  });

  it('in backend mode falls back to the local profiles when the backend fails', async () => {
    installFakeBridge({ ...HOST });
    render(<BrowserCard runMode={modeStore('backend')} />);
    await screen.findByText('Home');
    expect(radios()).toEqual([['dedicated', true], ['Default', false]]);
  });

  it('prunes the caches, reports what was freed, and reads the size again', async () => {
    const bridge = installFakeBridge({ ...HOST });
    const outcomes: string[] = [];
    render(<BrowserCard runMode={modeStore('local')} runMaintenance={async (action) => { outcomes.push(await action()); }} />);
    await screen.findByText('Default Chrome profile');
    fireEvent.click(screen.getByRole('button', { name: 'Prune caches' }));
    await waitFor(() => expect(outcomes).toEqual(['Freed 2.0 KB']));
    bridge.handlers.browser_prune_cache = () => 0;
    fireEvent.click(screen.getByRole('button', { name: 'Prune caches' }));
    await waitFor(() => expect(outcomes).toEqual(['Freed 2.0 KB', 'Caches already clean']));
    await waitFor(() => expect(bridge.calls.filter((c) => c.cmd === 'browser_profile_size')).toHaveLength(3));
    act(() => undefined);
  });
});
