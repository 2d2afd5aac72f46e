import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import toast, { Toaster } from 'react-hot-toast';
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '@/test/fakeBridge';
import { UpdateNotifier } from './UpdateNotifier';
import { UpdateSlot } from './updateSlot';
import type { UpdateStatus } from './updateStatus';

const NEWER: UpdateStatus = {
  checking: false,
  available: true,
  downloading: false,
  progress: 0,
  info: {
    version: '0.2.0',
    release_notes: 'Faster planning.\n- Fixed the tray.',
    download_url: 'https://github.com/orvanebot/orvane-bot/releases/download/v0.2.0/orvane-bot_0.2.0_amd64.deb',
    published_at: '2026-12-01T10:00:00Z',
  },
  error: null,
};
const SAME: UpdateStatus = { ...NEWER, available: false, info: { ...NEWER.info!, version: '0.1.19' } };
const FAILED: UpdateStatus = { ...NEWER, available: false, info: null, error: 'GitHub API error: 403 Forbidden' };

function host(handlers: Record<string, (args: unknown) => unknown> = {}): FakeBridge {
  return installFakeBridge({ get_app_version: () => '0.1.19', ...handlers });
}

async function mount() {
  const view = render(
    <>
      <UpdateNotifier />
      <Toaster />
    </>,
  );
  await act(async () => {});
  return view;
}

async function emit(bridge: FakeBridge, event: string, payload: UpdateStatus) {
  await act(async () => bridge.emit(event, payload));
}

async function click(name: string) {
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name }));
  });
}

const card = () => screen.queryByRole('region', { name: 'Update Available' });
const checkButton = () => screen.queryByRole('button', { name: 'Check for updates' });
const notices = () => screen.queryAllByRole('status').map((n) => n.textContent);

afterEach(() => {
  cleanup();
  act(() => toast.remove());
});

describe('UpdateNotifier', () => {
  it('shows the card when the start-up check announces a newer release', async () => {
    const bridge = host();
    await mount();
    expect(card()).toBeNull();
    expect(checkButton()?.getAttribute('title')).toBe('Check for updates');

    await emit(bridge, 'update-available', NEWER);
    expect(card()).not.toBeNull();
    expect(checkButton()).toBeNull();
    expect(screen.getByRole('heading', { name: 'Update Available' })).toBeTruthy();
    expect(screen.getByText('Version 0.2.0')).toBeTruthy();
    expect(screen.getByText("What's New")).toBeTruthy();
    expect(screen.getByText(/Faster planning\.\s+- Fixed the tray\./)).toBeTruthy();
    expect(screen.getByText('Current: v0.1.19')).toBeTruthy();
    expect(screen.getByText('Latest: v0.2.0')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Download & Install' })).toBeTruthy();
    // The start-up announcement speaks through the card alone.
    expect(notices()).toEqual([]);
  });

  it('leaves out the notes section when the release has none', async () => {
    const bridge = host();
    await mount();
    await emit(bridge, 'update-available', { ...NEWER, info: { ...NEWER.info!, release_notes: '' } });
    expect(card()).not.toBeNull();
    expect(screen.queryByText("What's New")).toBeNull();
  });

  it.each(['Dismiss update notification', 'Later'])('hides the card with %s until the next newer result', async (name) => {
    const bridge = host();
    await mount();
    await emit(bridge, 'update-available', NEWER);
    await click(name);
    expect(card()).toBeNull();
    expect(checkButton()).not.toBeNull();
    await emit(bridge, 'update-available', NEWER);
    expect(card()).not.toBeNull();
  });

  it.each([
    ['a newer release', NEWER, 'Update available!', true],
    ['the same version', SAME, 'You are running the latest version', false],
    ['a failed lookup', FAILED, 'Failed to check for updates (GitHub API error: 403 Forbidden).', false],
    [
      'an offline lookup',
      { ...FAILED, error: 'Failed to fetch release: Could not resolve host: api.github.com.' },
      'Failed to check for updates (Failed to fetch release: Could not resolve host: api.github.com).',
      false,
    ],
    ['a failure without a reason', { ...FAILED, error: ' ' }, 'Failed to check for updates', false],
  ])('answers the check button and the tray alike for %s', async (_name, status, text, showsCard) => {
    for (const via of ['button', 'tray'] as const) {
      const bridge = host({ check_for_updates: () => status });
      const view = await mount();
      if (via === 'button') await click('Check for updates');
      else await emit(bridge, 'update-status', status);
      expect(notices(), via).toEqual([text]);
      expect(card() !== null, via).toBe(showsCard);
      expect(bridge.calls.filter((c) => c.cmd === 'check_for_updates').length, via).toBe(via === 'button' ? 1 : 0);
      view.unmount();
      act(() => toast.remove());
    }
  });

  it.each([
    ['a bare sentence', 'command check_for_updates not found', 'Failed to check for updates (command check_for_updates not found).'],
    ['an error with a message', new Error('The desktop host went away.'), 'Failed to check for updates (The desktop host went away).'],
  ])('reports a rejected check carrying %s', async (_name, reason, text) => {
    host({
      check_for_updates: () => {
        throw reason;
      },
    });
    await mount();
    await click('Check for updates');
    expect(notices()).toEqual([text]);
    expect(card()).toBeNull();
  });

  it('says the installer was opened, never that it was downloaded', async () => {
    const bridge = host({ download_and_install_update: () => null });
    await mount();
    await emit(bridge, 'update-available', NEWER);
    await click('Download & Install');
    expect(bridge.calls.map((c) => c.cmd)).toContain('download_and_install_update');
    expect(notices()).toEqual(['The installer download has opened in your browser.']);
    expect(document.body.textContent).not.toMatch(/downloaded/i);
  });

  it('reports a refused installer link', async () => {
    const bridge = host({
      download_and_install_update: () => {
        throw 'failed to open: the installer link is not an https link on github.com';
      },
    });
    await mount();
    await emit(bridge, 'update-available', NEWER);
    await click('Download & Install');
    expect(notices()).toEqual(['Failed to download update']);
  });

  it('draws the check button in the shell\'s slot instead of over the page, in the theme\'s colours', async () => {
    host({ check_for_updates: () => SAME });
    const view = await mount();
    expect(checkButton()!.className).toMatch(/\bfixed\b/);
    view.unmount();
    const shell = render(
      <>
        <UpdateSlot />
        <UpdateNotifier />
        <Toaster />
      </>,
    );
    await act(async () => {});
    const button = checkButton()!;
    expect(button.parentElement!.hasAttribute('data-update-slot')).toBe(true);
    expect(button.className).not.toMatch(/\bfixed\b/);
    await click('Check for updates');
    expect(notices()).toEqual(['You are running the latest version']);
    shell.unmount();
    render(<UpdateSlot compact />);
    render(<UpdateNotifier />);
    await act(async () => {});
    expect(checkButton()!.textContent).toBe('');
    cleanup();
    render(<UpdateNotifier />);
    await act(async () => {});
    // No slot left: back in the corner, drawn with the theme's own colours (no fixed light slate).
    expect(checkButton()!.className).toMatch(/\bfixed\b.*\bbg-canvas\b/);
  });

  it('stops listening when it is removed', async () => {
    const bridge = host();
    const view = await mount();
    expect(bridge.listenerCount('update-available')).toBe(1);
    expect(bridge.listenerCount('update-status')).toBe(1);
    view.unmount();
    expect(bridge.listenerCount('update-available')).toBe(0);
    expect(bridge.listenerCount('update-status')).toBe(0);
  });
});
