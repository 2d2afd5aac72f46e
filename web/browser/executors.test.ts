// Argument handling of the browser tools that needs no real browser: the
// dialog answer, the wait limit and the client's life for one call.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ToolArgs } from '@/agent/types';
import { CdpClient, CdpError } from './cdpClient';
import { NO_DIALOG_MESSAGE, interactiveExecutors, setBrowserToolDeps, waitLimit } from './executors';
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

describe('browser_handle_dialog', () => {
  it.each<[ToolArgs, boolean, string | undefined]>([
    [{}, true, undefined],
    [{ accept: true, prompt_text: 'Ada' }, true, 'Ada'],
    [{ accept: false }, false, undefined],
    [{ accept: ' FALSE ' }, false, undefined],
    [{ accept: 'yes', prompt_text: 7 }, true, undefined],
  ])('%j answers accept=%s with prompt %j', async (args, accept, prompt) => {
    const client = fakeClient();
    setBrowserToolDeps({ createClient: () => client, store: createRemoteBrowserStore() });
    const result = await interactiveExecutors.browser_handle_dialog(args, CONTEXT);
    expect(result).toMatchObject({ ok: true, output: accept ? 'Dialog accepted' : 'Dialog dismissed' });
    expect(client.handleDialog).toHaveBeenCalledWith(TAB, accept, prompt);
    expect(client.close).toHaveBeenCalledTimes(1);
  });

  it('reports that nothing was answered when Chrome shows no dialog, and closes the client', async () => {
    const client = fakeClient({ handleDialog: vi.fn(async () => Promise.reject(new CdpError('CDP error: No dialog is showing'))) });
    setBrowserToolDeps({ createClient: () => client, store: createRemoteBrowserStore() });
    expect(await interactiveExecutors.browser_handle_dialog({}, CONTEXT)).toMatchObject({ ok: false, output: NO_DIALOG_MESSAGE });
    expect(client.close).toHaveBeenCalledTimes(1);
  });

  it('closes the client when a call throws', async () => {
    const client = fakeClient({ tabs: vi.fn(async () => Promise.reject(new CdpError('Chrome is not responding'))) });
    setBrowserToolDeps({ createClient: () => client, store: createRemoteBrowserStore() });
    await expect(interactiveExecutors.browser_get_page_title({}, CONTEXT)).rejects.toThrow('Chrome is not responding');
    expect(client.close).toHaveBeenCalledTimes(1);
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
