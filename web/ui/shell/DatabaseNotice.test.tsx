import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import toast, { Toaster } from 'react-hot-toast';
import { afterEach, describe, expect, it } from 'vitest';
import { watchConversations } from '@/memory/database';
import { installFakeBridge } from '@/test/fakeBridge';
import { DatabaseNotice } from './DatabaseNotice';

afterEach(() => {
  act(() => toast.remove());
  cleanup();
});

const NOTICE =
  "Your conversation history could not be read, so its file was set aside as '/home/u/.local/share/OrvaneBot/database/orvane.db.corrupt' and a new, empty history was started.";

describe('DatabaseNotice', () => {
  it.each([
    ['a set-aside file', () => NOTICE, [NOTICE], 1],
    ['nothing to tell', () => null, [], 0],
    ['a failing database', () => {
      throw 'cannot open local database: unable to open database file';
    }, [], 0],
  ])('asks the host once at start and shows what it tells: %s', async (_name, answer, shown, refreshes) => {
    const bridge = installFakeBridge({ db_notice: answer });
    let refreshed = 0;
    const stop = watchConversations(() => {
      refreshed += 1;
    });
    render(
      <>
        <Toaster />
        <DatabaseNotice />
      </>,
    );
    await waitFor(() => expect(bridge.calls.filter((c) => c.cmd === 'db_notice')).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.queryAllByRole('status').map((e) => e.textContent?.replace(/×$/, ''))).toEqual(shown);
    expect(refreshed).toBe(refreshes);
    stop();
  });

  it('can be closed before its time is up', async () => {
    installFakeBridge({ db_notice: () => NOTICE });
    render(
      <>
        <Toaster />
        <DatabaseNotice />
      </>,
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Close notice' }));
    await waitFor(() => expect(screen.queryByText(NOTICE)).toBeNull());
  });
});
