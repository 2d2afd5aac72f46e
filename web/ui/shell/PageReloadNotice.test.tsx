import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import toast, { Toaster } from 'react-hot-toast';
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '@/test/fakeBridge';
import { PAGE_RELOADED_EVENT, PageReloadNotice, pageReloadedText } from './PageReloadNotice';

afterEach(() => {
  act(() => toast.remove());
  cleanup();
});

describe('PageReloadNotice', () => {
  it.each([
    [{ reason: 'memory' }, /^The app ran out of memory and was reloaded\. Your saved conversations/],
    [{ reason: 'crashed' }, /^The app stopped unexpectedly and was reloaded\. Your saved conversations/],
    [{}, /^The app stopped unexpectedly and was reloaded\./],
    [null, /^The app stopped unexpectedly and was reloaded\./],
  ])('says why the page was reloaded for %j', (payload, text) => {
    expect(pageReloadedText(payload)).toMatch(text);
    expect(pageReloadedText(payload)).toMatch(/an answer or task that was still running was stopped\.$/);
  });

  it('shows the notice the host sends after a reload and stops listening when gone', async () => {
    const bridge = installFakeBridge();
    const { unmount } = render(
      <>
        <Toaster />
        <PageReloadNotice />
      </>,
    );
    await waitFor(() => expect(bridge.listenerCount(PAGE_RELOADED_EVENT)).toBe(1));
    act(() => bridge.emit(PAGE_RELOADED_EVENT, { reason: 'memory' }));
    expect(await screen.findByText(/The app ran out of memory and was reloaded\./)).toBeTruthy();
    unmount();
    await waitFor(() => expect(bridge.listenerCount(PAGE_RELOADED_EVENT)).toBe(0));
  });
});
