// The remote browser pane over a fake DevTools client: the live picture and its
// pacing, the modes and what is forwarded in each, the pointer mapping with
// zoom and the page's viewport, the address bar and the hand-over texts.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CdpClient } from '@/browser/cdpClient';
import { FRAME_INTERVAL_MS, pageReach, setPaneDeps } from '@/browser/paneControl';
import { START_PAGE_URL, createRemoteBrowserStore, type RemoteBrowserStore } from '@/browser/remoteBrowserStore';
import { RemoteBrowserPane, fittedPicture } from './RemoteBrowserPane';

const TAB = { id: 'T1', type: 'page', url: 'http://127.0.0.1:1/a', title: 'A', webSocketDebuggerUrl: 'ws://x' };
const FRAME = 'data:image/png;base64,iVBORw0KGgo=';

type FakeClient = CdpClient & Record<string, ReturnType<typeof vi.fn>>;

let store: RemoteBrowserStore;
let clients: FakeClient[];
let launches: Array<Record<string, unknown>>;
let screenshot: ReturnType<typeof vi.fn>;
/** What the browser lists as its tabs, for every client. */
let listing: Array<typeof TAB>;

function fakeClient(): FakeClient {
  return Object.assign(Object.create(CdpClient.prototype), {
    baseUrl: 'http://127.0.0.1:9222',
    tabs: vi.fn(async () => listing),
    newTab: vi.fn(async (url: string) => ({ ...TAB, id: 'T2', url })),
    screenshot,
    evaluate: vi.fn(async () => ({ width: 1280, height: 800 })),
    navigate: vi.fn(async () => undefined),
    clickAt: vi.fn(async () => undefined),
    scroll: vi.fn(async () => undefined),
    keyPress: vi.fn(async () => undefined),
    close: vi.fn(),
  }) as FakeClient;
}

const sent = (method: string) => clients.flatMap((c) => c[method].mock.calls);

beforeEach(() => {
  store = createRemoteBrowserStore();
  clients = [];
  launches = [];
  screenshot = vi.fn(async () => FRAME);
  listing = [TAB];
  setPaneDeps({
    store,
    createClient: () => {
      const client = fakeClient();
      clients.push(client);
      return client;
    },
    invoke: async (_command, args) => {
      launches.push(args);
      return { port: 9222, pid: 0 };
    },
  });
});

afterEach(() => {
  cleanup();
  setPaneDeps();
  vi.useRealTimers();
});

function openPane() {
  act(() => store.getState().setOpen(true));
  render(<RemoteBrowserPane store={store} />);
}

// jsdom lays nothing out: the picture's drawn box is given here.
function drawPicture(box: { left: number; top: number; width: number; height: number }) {
  const img = screen.getByAltText('Live browser rendering') as HTMLImageElement;
  img.getBoundingClientRect = () => ({ ...box, x: box.left, y: box.top, right: box.left + box.width, bottom: box.top + box.height, toJSON: () => box });
}

describe('live picture', () => {
  it('shows nothing while closed, then launches the browser and shows its frames', async () => {
    render(<RemoteBrowserPane store={store} />);
    expect(screen.queryByRole('region', { name: 'Remote browser' })).toBeNull();
    expect(screen.queryByText('ORVANE Interactive Browser')).toBeNull();
    cleanup();
    openPane();
    expect(screen.getByText('ORVANE Interactive Browser')).toBeTruthy();
    expect((await screen.findByAltText('Live browser rendering')).getAttribute('src')).toBe(FRAME);
    expect(launches).toEqual([{ url: START_PAGE_URL }]);
  });

  it('takes a frame every 400 ms, skips a tick while one is in flight, and stops when closed', async () => {
    vi.useFakeTimers();
    let release: () => void = () => undefined;
    screenshot.mockImplementationOnce(() => new Promise((r) => (release = () => r(FRAME))));
    openPane();
    await act(() => vi.advanceTimersByTimeAsync(FRAME_INTERVAL_MS * 3 + 10));
    expect(screenshot).toHaveBeenCalledTimes(1);
    release();
    await act(() => vi.advanceTimersByTimeAsync(FRAME_INTERVAL_MS));
    expect(screenshot).toHaveBeenCalledTimes(2);
    act(() => store.getState().setOpen(false));
    const calls = screenshot.mock.calls.length;
    await act(() => vi.advanceTimersByTimeAsync(FRAME_INTERVAL_MS * 5));
    expect(screenshot).toHaveBeenCalledTimes(calls);
    expect(clients[0].close).toHaveBeenCalled();
  });
});

describe('control modes', () => {
  it.each<[string, (s: RemoteBrowserStore) => void, string, string, RegExp]>([
    ['ai', () => undefined, 'AI CONTROL', 'Take Control', /^ORVANE AI agent is managing this browser session/],
    ['user', (s) => s.getState().takeControl(), 'USER CONTROL', 'Return to AI', /^● You have direct control .* go to this browser\.$/],
    ['paused', (s) => s.getState().pauseAutomation(), 'PAUSED', 'Return to AI', /^The agent is paused/],
    ['waiting_auth', (s) => s.getState().requestAuth(''), 'AUTH REQUIRED', 'Return to AI', /^● You have control to sign in/],
  ])('%s shows its badge, hand-over button and who drives in the footer', (_mode, enter, badge, button, footer) => {
    openPane();
    act(() => enter(store));
    expect(screen.getByTestId('control-badge').textContent).toBe(badge);
    expect(screen.getByRole('button', { name: button })).toBeTruthy();
    expect(screen.getByRole('contentinfo').textContent).toMatch(footer);
  });

  it('asks for a sign-in with a banner whose button resumes the agent', () => {
    openPane();
    act(() => store.getState().requestAuth(''));
    expect(screen.getByRole('alert').textContent).toContain('Please sign in or enter OTP directly into the browser below.');
    fireEvent.click(screen.getByRole('button', { name: 'I Have Signed In — Resume Agent' }));
    expect(store.getState()).toMatchObject({ controlMode: 'ai', executionState: 'RESUMING' });
    expect(store.getState().timeline[0].action).toBe('Authentication Verified');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('pauses and resumes from the header, and says who drives in the footer', () => {
    openPane();
    expect(screen.getByText(/ORVANE AI agent is managing this browser session/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Pause Automation' }));
    expect(store.getState().controlMode).toBe('paused');
    fireEvent.click(screen.getByRole('button', { name: 'Resume Automation' }));
    expect(store.getState().controlMode).toBe('ai');
    fireEvent.click(screen.getByRole('button', { name: 'Take Control' }));
    expect(screen.getByText(/You have direct control/)).toBeTruthy();
  });
});

describe('input forwarding', () => {
  async function pictureShown() {
    openPane();
    await screen.findByAltText('Live browser rendering');
    drawPicture({ left: 100, top: 50, width: 640, height: 400 });
  }

  it.each<[string, (s: RemoteBrowserStore) => void, boolean]>([
    ['ai', () => undefined, false],
    ['paused', (s) => s.getState().pauseAutomation(), false],
    ['user', (s) => s.getState().takeControl(), true],
    ['waiting_auth', (s) => s.getState().requestAuth('Sign in.'), true],
  ])('in %s mode a click, a wheel turn and a key are forwarded: %s', async (_mode, enter, forwarded) => {
    await pictureShown();
    act(() => enter(store));
    const area = screen.getByTestId('picture-area');
    fireEvent.click(area, { clientX: 420, clientY: 250 });
    fireEvent.wheel(area, { clientX: 420, clientY: 250, deltaX: 0, deltaY: 120 });
    fireEvent.keyDown(area, { key: 'p', code: 'KeyP' });
    if (forwarded) {
      await waitFor(() => expect(sent('keyPress')).toHaveLength(1));
      expect(sent('clickAt')).toEqual([[TAB, 640, 400]]);
      expect(sent('scroll')).toEqual([[TAB, 640, 400, 0, 120]]);
      expect(sent('keyPress')).toEqual([[TAB, 'p', 'KeyP']]);
    } else {
      await new Promise((r) => setTimeout(r, 50));
      expect([...sent('clickAt'), ...sent('scroll'), ...sent('keyPress')]).toEqual([]);
    }
  });

  it('keeps typed keys in order, so a password arrives whole', async () => {
    await pictureShown();
    act(() => store.getState().takeControl());
    const area = screen.getByTestId('picture-area');
    for (const key of 'S3cret!') fireEvent.keyDown(area, { key, code: '' });
    await waitFor(() => expect(sent('keyPress')).toHaveLength(7));
    expect(sent('keyPress').map((call) => call[1]).join('')).toBe('S3cret!');
  });

  it('maps through the zoomed picture and the page viewport', async () => {
    await pictureShown();
    act(() => {
      store.getState().takeControl();
      store.getState().setZoom(200);
      store.getState().setViewport({ width: 1000, height: 500 });
    });
    // At 200 % the picture is drawn twice as large.
    drawPicture({ left: 100, top: 50, width: 1280, height: 800 });
    fireEvent.click(screen.getByTestId('picture-area'), { clientX: 100 + 320, clientY: 50 + 200 });
    await waitFor(() => expect(sent('clickAt')).toEqual([[TAB, 250, 125]]));
  });
});

describe('fittedPicture', () => {
  it.each([
    // The frame the pane was sent at its default width: it fills the width, not 171 px of it.
    [{ width: 553, height: 560 }, { width: 1280, height: 657 }, { width: 553, height: 283 }],
    // A wide, short area: the height decides.
    [{ width: 1200, height: 300 }, { width: 1280, height: 800 }, { width: 480, height: 300 }],
    [{ width: 2560, height: 1600 }, { width: 1280, height: 800 }, { width: 2560, height: 1600 }],
    [null, { width: 1280, height: 800 }, null],
    [{ width: 500, height: 500 }, null, null],
  ])('fits %j with a %j frame into %j', (area, frame, expected) => {
    expect(fittedPicture(area, frame)).toEqual(expected);
  });
});

describe('pageReach', () => {
  const box = { left: 10, top: 20, width: 640, height: 400 };
  it.each<[number, number, { x: number; y: number } | null]>([
    [330, 220, { x: 640, y: 400 }],
    [10, 20, { x: 0, y: 0 }],
    [650, 420, { x: 1280, y: 800 }],
    [5, 220, null],
    [330, 421, null],
  ])('(%s, %s) → %j', (x, y, expected) => {
    expect(pageReach(x, y, box)).toEqual(expected);
  });
});

describe('navigation bar', () => {
  it.each([
    ['example.com', 'https://example.com'],
    ['weather', 'https://weather'],
    ['HTTP://127.0.0.1:8/x', 'HTTP://127.0.0.1:8/x'],
    ['', START_PAGE_URL],
    ['about:blank', START_PAGE_URL],
  ])('Enter on %j goes to %s', async (typed, url) => {
    openPane();
    const field = screen.getByRole('textbox', { name: 'Address' });
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(sent('navigate')).toEqual([[TAB, url]]));
    expect(store.getState().url).toBe(url);
    expect((field as HTMLInputElement).value).toBe(url);
  });

  it('zooms in steps of 10 between 50 and 200', () => {
    openPane();
    for (let i = 0; i < 12; i++) fireEvent.click(screen.getByRole('button', { name: 'Zoom in' }));
    expect(screen.getByTestId('zoom').textContent).toBe('200%');
    for (let i = 0; i < 20; i++) fireEvent.click(screen.getByRole('button', { name: 'Zoom out' }));
    expect(screen.getByTestId('zoom').textContent).toBe('50%');
  });

  it('shows the tabs and the timeline', () => {
    openPane();
    expect(screen.getByText('No actions executed yet.')).toBeTruthy();
    act(() => {
      store.getState().setTabs([]);
      const id = store.getState().addTimelineItem('Navigating', 'http://x/');
      store.getState().updateTimelineItem(id, 'success', undefined, 42);
    });
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual(['DuckDuckGo']);
    expect(screen.getByText('SUCCESS')).toBeTruthy();
    expect(screen.getByText('42ms')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Toggle Execution Timeline' }));
    expect(screen.queryByText('Execution Timeline')).toBeNull();
  });
});

describe('following the browser', () => {
  const B = { ...TAB, url: 'http://127.0.0.1:1/b', title: 'B' };
  const C = { ...TAB, id: 'T2', url: 'http://127.0.0.1:1/c', title: 'C' };
  const address = () => (screen.getByRole('textbox', { name: 'Address' }) as HTMLInputElement).value;
  const tabTitles = () => screen.getAllByRole('tab').map((t) => t.textContent);

  function openOnTab() {
    act(() => {
      store.getState().setTabs([{ id: TAB.id, title: TAB.title, url: TAB.url }], TAB.id);
      store.getState().setUrl(TAB.url);
      store.getState().setTitle(TAB.title);
    });
    openPane();
  }

  it.each<[string, Array<typeof TAB>, string, string[], string]>([
    ['a link the user clicked', [B], B.url, ['B'], 'B'],
    ['a page that retitled itself', [{ ...TAB, title: 'A (3 new)' }], TAB.url, ['A (3 new)'], 'A (3 new)'],
    ['a tab the page opened', [TAB, C], TAB.url, ['A', 'C'], 'A'],
  ])('shows %s while the user holds the browser', async (_label, after, shownAddress, titles, title) => {
    openOnTab();
    act(() => store.getState().takeControl());
    await screen.findByAltText('Live browser rendering');
    listing = after;
    await waitFor(() => expect([tabTitles(), address()]).toEqual([titles, shownAddress]));
    expect(store.getState()).toMatchObject({ url: shownAddress, title, activeTabId: TAB.id });
  });

  it('leaves the address to the address bar while it navigates, then follows where it went', async () => {
    openOnTab();
    await screen.findByAltText('Live browser rendering');
    act(() => store.getState().setLoading(true));
    listing = [B];
    const passes = screenshot.mock.calls.length;
    await waitFor(() => expect(screenshot.mock.calls.length).toBeGreaterThan(passes + 1));
    expect(address()).toBe(TAB.url);
    act(() => store.getState().setLoading(false));
    await waitFor(() => expect(address()).toBe(B.url));
  });
});

describe('opening the pane at an address', () => {
  it('opens the pane, navigates the shown tab and records the timeline entry', async () => {
    const { openPaneAt } = await import('@/browser/paneControl');
    openPaneAt('http://127.0.0.1:5/x');
    expect(store.getState().isOpen).toBe(true);
    expect(store.getState().timeline[0]).toMatchObject({ action: 'Opening Browser', detail: 'http://127.0.0.1:5/x' });
    await waitFor(() => expect(store.getState().timeline[0].status).toBe('success'));
    expect(sent('navigate')).toEqual([[TAB, 'http://127.0.0.1:5/x']]);
    expect(launches).toEqual([{ url: 'http://127.0.0.1:5/x' }]);
    expect(store.getState().tabs).toEqual([{ id: 'T1', title: 'A', url: 'http://127.0.0.1:1/a' }]);
  });
});
