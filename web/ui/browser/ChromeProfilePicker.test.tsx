// The Chrome profile picker over a fake host: the list, the launch notice and
// the error texts for host sentences and for error objects.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { createStore } from 'zustand/vanilla';
import type { ProfilePickerState } from '@/browser/profiles';
import { installFakeBridge, type FakeHandler } from '@/test/fakeBridge';
import { ChromeProfilePicker } from './ChromeProfilePicker';

const PROFILES = [
  { id: 'Default', name: ' Work ', locked: false },
  { id: 'Profile 2', name: '', locked: true },
  { id: '', name: 'no id' },
];

function picker(handlers: Record<string, FakeHandler>) {
  const bridge = installFakeBridge(handlers);
  const store = createStore<ProfilePickerState>()((set) => ({ open: false, setOpen: (open) => set({ open }) }));
  render(<ChromeProfilePicker store={store} />);
  act(() => store.getState().setOpen(true));
  return { bridge, store };
}

afterEach(cleanup);

describe('ChromeProfilePicker', () => {
  it('lists profiles by label, marks the one in use, and launches the chosen one', async () => {
    const { bridge } = picker({
      list_chrome_profiles: () => PROFILES,
      browser_launch_profile: () => ({ port: 9223, pid: 7 }),
    });
    expect(screen.getByRole('dialog', { name: 'Choose a Chrome profile' })).toBeTruthy();
    const work = await screen.findByRole('button', { name: /Work/ });
    expect(screen.getByRole('button', { name: /Profile 2.*Open in Chrome right now.*In use/ })).toBeTruthy();
    expect(screen.getAllByRole('listitem')).toHaveLength(2);
    fireEvent.click(work);
    expect((await screen.findByRole('status')).textContent).toBe(
      'Work launched on port 9223 — the agent drives it off screen and shows its pages as screenshots in the chat.',
    );
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'browser_launch_profile', args: { profileDirectory: 'Default' } });
    expect(screen.getByText(/real Chrome window placed off screen/)).toBeTruthy();
  });

  it.each<[string, Record<string, FakeHandler>, string]>([
    ['a host sentence while listing', { list_chrome_profiles: () => { throw 'could not locate the Chrome user-data directory'; } },
      'Could not list Chrome profiles.'],
    ['a host sentence while opening', {
      list_chrome_profiles: () => PROFILES,
      browser_launch_profile: () => { throw "Chrome profile 'Default' did not answer within 15s (pid 9)."; },
    }, 'Could not open Work. If it is open in your Chrome, close it and retry.'],
    ['a reply without a port', {
      list_chrome_profiles: () => PROFILES,
      browser_launch_profile: () => ({}),
    }, 'The browser started without reporting its DevTools port.'],
  ])('shows the text for %s', async (_case, handlers, text) => {
    picker(handlers);
    if (handlers.browser_launch_profile) fireEvent.click(await screen.findByRole('button', { name: /Work/ }));
    expect((await screen.findByRole('alert')).textContent).toBe(text);
  });

  it('says when there are no profiles and closes from its button', async () => {
    const { store } = picker({ list_chrome_profiles: () => [] });
    expect(await screen.findByText('No Chrome profiles found on this machine.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close profile picker' }));
    expect(store.getState().open).toBe(false);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
