import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { createElement } from 'react';
import { installTools, registeredTools } from '@/agent/registry';
import { NOT_SIGNED_IN } from '@/backend/account';
import { createBackendClient } from '@/backend/client';
import { json, memoryVault, startFakeBackend } from '@/backend/__fixtures__/fakeBackend';
import { runModeStore } from '@/backend/runMode';
import { browserPane } from '@/browser/pane';
import * as paneControl from '@/browser/paneControl';
import { everySeam } from '@/core/seam';
import { resolveClickPoint } from '@/desktop/clickPoint';
import { documentReader } from '@/research/read';
import { researchReader } from '@/research/reader';
import { installFakeBridge } from '@/test/fakeBridge';
import { isPlaceholder, plugPlaceholders } from '@/test/seamPlaceholders';
import { screenCapture } from '@/vision/screenCapture';
import { loadAgentRuntime, resetStartForTests, startApp } from './compose';
import Home from './page';
import { browserProfilesOf } from './seams';
import { TOOLBOX } from './toolbox';

afterEach(() => {
  cleanup();
  resetStartForTests();
  installTools(TOOLBOX);
  plugPlaceholders();
  vi.restoreAllMocks();
  vi.unstubAllEnvs();
});

// Starts the page without asking any backend or model server.
function startQuietly() {
  vi.spyOn(runModeStore.getState(), 'detect').mockResolvedValue();
  startApp();
}

const onPlaceholder = () => everySeam().filter((seam) => !seam.isPlugged() || isPlaceholder(seam.get())).map((seam) => seam.name);

describe('the running page', () => {
  it('leaves no seam on its stand-in once shown and its agent runtime is in', async () => {
    // Nothing leaves this machine: the backend is a closed local port.
    vi.stubEnv('NEXT_PUBLIC_ORVANE_BACKEND_URL', 'http://127.0.0.1:9');
    vi.spyOn(runModeStore.getState(), 'detect').mockResolvedValue();
    installFakeBridge({ session_token_load: () => null });
    installTools([]);
    await loadAgentRuntime();
    // Every seam of the page's modules is known, and each answers its stand-in before the start.
    expect(everySeam().map((seam) => seam.name).sort()).toEqual(
      ['browser profiles backend', 'chat-turn memory', 'grounding chain', 'remote browser pane', 'research reader', 'screen capture'],
    );
    expect(onPlaceholder()).toHaveLength(everySeam().length);
    await act(async () => {
      render(createElement(Home));
    });
    expect(onPlaceholder()).toEqual([]);
    expect(registeredTools()).toEqual(TOOLBOX);
  });
});

describe('the start-up seams', () => {
  it('read links and documents through the document reader, answering the pure parts at once', async () => {
    startQuietly();
    const reader = researchReader();
    expect(reader.extractUrls('see https://example.com/a.')).toEqual(['https://example.com/a']);
    expect(reader.documentKind('report.PDF')).toBe('pdf');
    const document = { key: 'k', url: 'https://example.com/', title: 'Example' } as unknown as Awaited<ReturnType<typeof documentReader.readUrl>>;
    const readUrl = vi.spyOn(documentReader, 'readUrl').mockResolvedValue(document);
    const readAttachment = vi.spyOn(documentReader, 'readAttachment').mockRejectedValue(new Error('not a PDF'));
    await expect(reader.readUrl('https://example.com/')).resolves.toBe(document);
    expect(readUrl).toHaveBeenCalledWith('https://example.com/');
    await expect(reader.readAttachment('a.pdf', new Uint8Array([1]))).rejects.toThrow('not a PDF');
    expect(readAttachment).toHaveBeenCalledWith('a.pdf', new Uint8Array([1]));
  });

  it('open the browser pane through its control, before and after the control is in', async () => {
    const openPaneAt = vi.spyOn(paneControl, 'openPaneAt').mockImplementation(() => undefined);
    startQuietly();
    browserPane().open('https://example.com/first');
    await vi.waitFor(() => expect(openPaneAt).toHaveBeenCalledWith('https://example.com/first'));
    browserPane().open('https://example.com/second');
    expect(openPaneAt).toHaveBeenLastCalledWith('https://example.com/second');
  });

  it('plug the grounding chain into clicks and the vision capture into the Command Center', async () => {
    startQuietly();
    await loadAgentRuntime();
    installFakeBridge({
      ground_target: () => ({ success: true, verified: true, point: { x: 3, y: 4 }, confidence: 0.9, source: 'ocr', detail: '' }),
      db_get_setting: () => JSON.stringify({ screenshotEnabled: false }),
    });
    await expect(resolveClickPoint({ target: 'Save' })).resolves.toEqual({ x: 3, y: 4, how: 'grounded via text recognition, 90% confident' });
    expect((await screenCapture().checkPermission({ agentModeEnabled: true, consentGranted: true })).reason).toBe(
      'Screenshot analysis is turned off in Settings → Vision.',
    );
  });
});

describe("the Browser card's backend", () => {
  it('reads the profiles and saves the preference through the client, with the session\'s token', async () => {
    const backend = await startFakeBackend();
    try {
      backend.routes.set('GET /api/browser/profiles', (_req, res) =>
        json(res, 200, {
          browser: { installed: true },
          profiles: [{ id: 'Default', name: 'Ada' }, { id: 'Profile 1' }, { name: 'no id' }, 'junk'],
          prefs: { default_profile: null, ask_profile: false },
        }),
      );
      backend.routes.set('PUT /api/browser/profiles/prefs', (_req, res) => json(res, 200, {}));
      const client = createBackendClient({ baseUrl: () => backend.baseUrl, vault: memoryVault('acc'), onSessionExpired: vi.fn() });
      const profiles = browserProfilesOf(client);
      await expect(profiles.list()).resolves.toEqual({
        browser: { installed: true },
        profiles: [
          { id: 'Default', name: 'Ada' },
          { id: 'Profile 1', name: null },
        ],
        prefs: { default_profile: undefined, ask_profile: false },
      });
      await profiles.savePrefs({ default_profile: 'Profile 1', ask_profile: true });
      expect(backend.requests.at(-1)).toEqual({
        method: 'PUT',
        path: '/api/browser/profiles/prefs',
        authorization: 'Bearer acc',
        body: { default_profile: 'Profile 1', ask_profile: true },
      });
    } finally {
      await backend.close();
    }
  });

  it('asks nothing without a sign-in', async () => {
    const backend = await startFakeBackend();
    try {
      const expired = vi.fn();
      const profiles = browserProfilesOf(createBackendClient({ baseUrl: () => backend.baseUrl, vault: memoryVault(), onSessionExpired: expired }));
      await expect(profiles.savePrefs({ default_profile: 'dedicated', ask_profile: true })).rejects.toThrow(NOT_SIGNED_IN);
      await expect(profiles.list()).rejects.toThrow(NOT_SIGNED_IN);
      expect(backend.requests).toEqual([]);
      expect(expired).not.toHaveBeenCalled();
    } finally {
      await backend.close();
    }
  });
});
