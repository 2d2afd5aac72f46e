// Argument handling of the browser tools that needs no real browser: the
// dialog answer through the watching connection, the upload's host check,
// the wait limit and the client's life for one call.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ToolArgs } from '@/agent/types';
import { CdpClient, CdpError } from './cdpClient';
import { DialogWatcher, type OpenDialog } from './dialogWatcher';
import { NO_DIALOG_MESSAGE, browserSnapshotExecutor, interactiveExecutors, waitLimit } from './executors';
import { STOPPED_WAITING_MESSAGE, dialogBlocksText, setBrowserToolDeps } from './session';
import { createRemoteBrowserStore } from './remoteBrowserStore';

const CONTEXT = { conversationId: 'c' };
const TAB = { id: 'T', type: 'page', url: 'http://127.0.0.1:1/', title: 'T', webSocketDebuggerUrl: 'ws://x' };

function fakeClient(overrides: Partial<Record<keyof CdpClient, unknown>> = {}) {
  const client = Object.assign(Object.create(CdpClient.prototype), {
    baseUrl: 'http://127.0.0.1:9222',
    tabs: vi.fn(async () => [TAB, { id: 'W', type: 'service_worker', url: 'http://127.0.0.1:1/sw.js' }]),
    handleDialog: vi.fn(async () => undefined),
    screenshot: vi.fn(async () => 'data:image/png;base64,AA=='),
    detectAuth: vi.fn(async () => ({ isAuthPage: false, hasPassword: false, hasOtp: false, hasCaptcha: false })),
    close: vi.fn(),
    ...overrides,
  });
  return client as CdpClient & Record<string, ReturnType<typeof vi.fn>>;
}

afterEach(() => setBrowserToolDeps());

/** A dialog watcher whose connection is a fake; `dialog` is what the tab shows when watching starts. */
function fakeWatcher(dialog?: OpenDialog) {
  let emit: (tabId: string, method: string, params: unknown) => void = () => {};
  const sent: Array<[string, unknown]> = [];
  const connection = fakeClient({
    isOpen: vi.fn(() => true),
    send: vi.fn(async (_tab: unknown, method: string, params: unknown) => {
      sent.push([method, params]);
      if (method === 'Page.enable' && dialog) emit(TAB.id, 'Page.javascriptDialogOpening', { ...dialog, url: TAB.url });
      if (method === 'Page.handleJavaScriptDialog') {
        if (!dialog) throw new CdpError('CDP error: No dialog is showing');
        emit(TAB.id, 'Page.javascriptDialogClosed', { result: true });
      }
      return {};
    }),
  });
  const watcher = new DialogWatcher((onEvent) => {
    emit = onEvent;
    return connection;
  });
  return { watcher, sent };
}

const CONFIRM: OpenDialog = { type: 'confirm', message: 'Sure?', defaultPrompt: '' };

describe('browser_handle_dialog', () => {
  it.each<[ToolArgs, boolean, string | undefined]>([
    [{}, true, undefined],
    [{ accept: true, prompt_text: 'Ada' }, true, 'Ada'],
    [{ accept: false }, false, undefined],
    [{ accept: ' FALSE ' }, false, undefined],
    [{ accept: 'yes', prompt_text: 7 }, true, undefined],
  ])('%j answers accept=%s with prompt %j through the watching connection', async (args, accept, prompt) => {
    const client = fakeClient();
    const { watcher, sent } = fakeWatcher(CONFIRM);
    setBrowserToolDeps({ createClient: () => client, store: createRemoteBrowserStore(), dialogWatcher: () => watcher });
    const result = await interactiveExecutors.browser_handle_dialog(args, CONTEXT);
    expect(result).toMatchObject({ ok: true, output: accept ? 'Dialog accepted' : 'Dialog dismissed' });
    expect(sent).toEqual([
      ['Page.enable', undefined],
      ['Page.handleJavaScriptDialog', prompt === undefined ? { accept } : { accept, promptText: prompt }],
    ]);
    expect(watcher.dialogOf(TAB.id)).toBeUndefined();
    expect(client.close).toHaveBeenCalledTimes(1);
  });

  it('reports that nothing was answered when Chrome shows no dialog, and closes the client', async () => {
    const client = fakeClient();
    const { watcher } = fakeWatcher();
    setBrowserToolDeps({ createClient: () => client, store: createRemoteBrowserStore(), dialogWatcher: () => watcher });
    expect(await interactiveExecutors.browser_handle_dialog({}, CONTEXT)).toMatchObject({ ok: false, output: NO_DIALOG_MESSAGE });
    expect(client.close).toHaveBeenCalledTimes(1);
  });

  it('other tools leave a page held by a dialog alone and say why', async () => {
    const client = fakeClient({ evaluate: vi.fn(async () => 'never') });
    const { watcher } = fakeWatcher(CONFIRM);
    setBrowserToolDeps({ createClient: () => client, store: createRemoteBrowserStore(), dialogWatcher: () => watcher });
    expect(await interactiveExecutors.browser_get_page_title({}, CONTEXT)).toMatchObject({ ok: false, output: dialogBlocksText(CONFIRM) });
    expect(client.evaluate).not.toHaveBeenCalled();
  });

  it('closes the client when a call throws', async () => {
    const client = fakeClient({ tabs: vi.fn(async () => Promise.reject(new CdpError('Chrome is not responding'))) });
    setBrowserToolDeps({ createClient: () => client, store: createRemoteBrowserStore() });
    await expect(interactiveExecutors.browser_get_page_title({}, CONTEXT)).rejects.toThrow('Chrome is not responding');
    expect(client.close).toHaveBeenCalledTimes(1);
  });
});

describe('while the user holds the browser', () => {
  const settled = async <T,>(promise: Promise<T>) => {
    let done = false;
    promise.then(() => (done = true), () => (done = true));
    await new Promise((r) => setTimeout(r, 20));
    return done;
  };

  it.each([
    ['signing in', (s: ReturnType<typeof createRemoteBrowserStore>) => s.getState().requestAuth('Sign in.'), (s: ReturnType<typeof createRemoteBrowserStore>) => s.getState().resolveAuth()],
    ['in control', (s: ReturnType<typeof createRemoteBrowserStore>) => s.getState().takeControl(), (s: ReturnType<typeof createRemoteBrowserStore>) => s.getState().returnToAi()],
    ['having paused the agent', (s: ReturnType<typeof createRemoteBrowserStore>) => s.getState().pauseAutomation(), (s: ReturnType<typeof createRemoteBrowserStore>) => s.getState().resumeAutomation()],
  ])('a browser step waits while the user is %s, then runs', async (_case, hold, handBack) => {
    const client = fakeClient({ evaluate: vi.fn(async () => 'Inbox') });
    const store = createRemoteBrowserStore();
    const { watcher } = fakeWatcher();
    setBrowserToolDeps({ createClient: () => client, store, dialogWatcher: () => watcher });
    hold(store);
    const step = interactiveExecutors.browser_get_page_title({}, { conversationId: 'c', signal: new AbortController().signal });
    expect(await settled(step)).toBe(false);
    expect(client.tabs).not.toHaveBeenCalled();
    handBack(store);
    await expect(step).resolves.toMatchObject({ ok: true, output: 'Inbox' });
  });

  it('stops waiting when the run is stopped, and touches nothing', async () => {
    const client = fakeClient();
    const store = createRemoteBrowserStore();
    setBrowserToolDeps({ createClient: () => client, store });
    store.getState().requestAuth('Sign in.');
    const stop = new AbortController();
    const step = interactiveExecutors.browser_click({ selector: '#go' }, { conversationId: 'c', signal: stop.signal });
    const snapshot = browserSnapshotExecutor({}, { conversationId: 'c', signal: stop.signal });
    expect(await settled(step)).toBe(false);
    stop.abort();
    await expect(step).rejects.toThrow(STOPPED_WAITING_MESSAGE);
    await expect(snapshot).rejects.toThrow(STOPPED_WAITING_MESSAGE);
    expect(client.tabs).not.toHaveBeenCalled();
    expect(store.getState().controlMode).toBe('waiting_auth');
  });
});

describe('browser_upload_file', () => {
  it('asks the host first and sends nothing to the page when the host refuses the path', async () => {
    const createClient = vi.fn(() => fakeClient());
    const invoke = vi.fn(async () => Promise.reject('Refused: this path holds credentials and is off limits (.ssh)'));
    setBrowserToolDeps({ createClient, invoke, store: createRemoteBrowserStore() });
    await expect(interactiveExecutors.browser_upload_file({ file_path: ' /home/u/.ssh/id_rsa ' }, CONTEXT)).rejects.toThrow(
      'Refused: this path holds credentials and is off limits (.ssh)',
    );
    expect(invoke).toHaveBeenCalledWith('check_upload_path', { path: '/home/u/.ssh/id_rsa' });
    expect(createClient).not.toHaveBeenCalled();
  });
});

describe('waitLimit', () => {
  it.each<[ToolArgs, number]>([
    [{}, 1000],
    [{ duration_ms: 250 }, 250],
    [{ duration_ms: '2000' }, 2000],
    [{ duration_ms: 60_000 }, 15_000],
    [{ duration_ms: -5 }, 0],
    [{ duration_ms: 'soon' }, 1000],
  ])('%j → %s ms', (args, ms) => {
    expect(waitLimit(args)).toBe(ms);
  });
});

describe('page reads name their source', () => {
  const PAGE = { title: 'Inbox', url: 'https://mail.example/inbox', text: 'Two new messages' };
  const readers = [
    ['browser_get_page_content', interactiveExecutors.browser_get_page_content],
    ['browser_snapshot', browserSnapshotExecutor],
  ] as const;

  it.each(readers)('%s answers the page as JSON and its title and address as the source', async (_name, read) => {
    const client = fakeClient({ evaluate: vi.fn(async () => PAGE) });
    setBrowserToolDeps({ createClient: () => client, store: createRemoteBrowserStore(), dialogWatcher: () => fakeWatcher().watcher });
    const result = await read({}, CONTEXT);
    expect(result).toMatchObject({ ok: true, source: { title: 'Inbox', url: 'https://mail.example/inbox' } });
    expect(JSON.parse(result.output)).toEqual(PAGE);
  });

  it.each(readers)('%s names no source when the page answered no address', async (_name, read) => {
    const client = fakeClient({ evaluate: vi.fn(async () => ({ title: 'Blank' })) });
    setBrowserToolDeps({ createClient: () => client, store: createRemoteBrowserStore(), dialogWatcher: () => fakeWatcher().watcher });
    expect('source' in (await read({}, CONTEXT))).toBe(false);
  });
});
