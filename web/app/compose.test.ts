import { afterEach, describe, expect, it, vi } from 'vitest';
import { NO_TURN_MEMORY, setTurnMemory, turnMemory } from '@/agent/turnMemory';
import { createRunModeStore } from '@/backend/runMode';
import { conversationTurnMemory } from '@/memory/conversationMemory';
import { installTools, registeredTools } from '@/agent/registry';
import { documentReader } from '@/research/read';
import { browserPane, setBrowserPane, UNAVAILABLE_BROWSER_PANE } from '@/browser/pane';
import * as paneControl from '@/browser/paneControl';
import { researchReader, setResearchReader, UNAVAILABLE_READER } from '@/research/reader';
import { installedGroundTarget, NO_GROUNDING, resolveClickPoint, setGroundTarget } from '@/desktop/clickPoint';
import { backendPlane, UNAVAILABLE_BACKEND_PLANE } from '@/backend/plane';
import { NOT_SIGNED_IN } from '@/backend/account';
import { createBackendClient } from '@/backend/client';
import { json, memoryVault, startFakeBackend } from '@/backend/__fixtures__/fakeBackend';
import { browserProfilesBackend, setBrowserProfilesBackend, UNAVAILABLE_BROWSER_PROFILES_BACKEND } from '@/browser/profiles';
import { installFakeBridge } from '@/test/fakeBridge';
import type { PanelRunner } from '@/conversation/state';
import type { UserPort } from '@/agent/userPort';
import { screenCapture, setScreenCapture, UNAVAILABLE_SCREEN_CAPTURE } from '@/vision/screenCapture';
import { browserProfilesOf, loadAgentRuntime, resetStartForTests, runnerOnDemand, startApp } from './compose';
import { TOOLBOX } from './toolbox';

afterEach(() => {
  resetStartForTests();
  installTools(TOOLBOX);
  setTurnMemory(NO_TURN_MEMORY);
  setResearchReader(UNAVAILABLE_READER);
  setBrowserPane(UNAVAILABLE_BROWSER_PANE);
  setGroundTarget(null);
  setScreenCapture(UNAVAILABLE_SCREEN_CAPTURE);
  setBrowserProfilesBackend(null);
  vi.restoreAllMocks();
});

function startQuietly() {
  const runMode = createRunModeStore({ backendUrl: () => 'http://127.0.0.1:9', detectConfig: async () => null });
  const detect = vi.spyOn(runMode.getState(), 'detect').mockResolvedValue();
  startApp({ runMode });
  return detect;
}

describe('startApp', () => {
  it('detects the run mode once and wires the agent runtime once it is in', async () => {
    installTools([]);
    const detect = startQuietly();
    startApp();
    expect(detect).toHaveBeenCalledTimes(1);
    await loadAgentRuntime();
    expect(registeredTools()).toEqual(TOOLBOX);
    expect(turnMemory()).toBe(conversationTurnMemory);
  });

  it('leaves the seams alone while the page is not started', async () => {
    installTools([]);
    await loadAgentRuntime();
    expect(registeredTools()).toEqual([]);
    expect(turnMemory()).toBe(NO_TURN_MEMORY);
    startQuietly();
    expect(registeredTools()).toEqual(TOOLBOX);
  });

  it('reads links and documents through the document reader, answering the pure parts at once', async () => {
    startQuietly();
    const reader = researchReader();
    expect(reader).not.toBe(UNAVAILABLE_READER);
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

  it('opens the browser pane through its control, before and after the control is in', async () => {
    const openPaneAt = vi.spyOn(paneControl, 'openPaneAt').mockImplementation(() => undefined);
    startQuietly();
    browserPane().open('https://example.com/first');
    await vi.waitFor(() => expect(openPaneAt).toHaveBeenCalledWith('https://example.com/first'));
    browserPane().open('https://example.com/second');
    expect(openPaneAt).toHaveBeenLastCalledWith('https://example.com/second');
  });

  it('plugs the grounding chain into clicks and the vision capture into the Command Center', async () => {
    startQuietly();
    await loadAgentRuntime();
    installFakeBridge({
      ground_target: () => ({ success: true, verified: true, point: { x: 3, y: 4 }, confidence: 0.9, source: 'ocr', detail: '' }),
      db_get_setting: () => JSON.stringify({ screenshotEnabled: false }),
    });
    await expect(resolveClickPoint({ target: 'Save' })).resolves.toEqual({ x: 3, y: 4, how: 'grounded via text recognition, 90% confident' });
    expect(screenCapture()).not.toBe(UNAVAILABLE_SCREEN_CAPTURE);
    expect((await screenCapture().checkPermission({ agentModeEnabled: true, consentGranted: true })).reason).toBe(
      'Screenshot analysis is turned off in Settings → Vision.',
    );
  });
});

describe('the running page', () => {
  // Every seam a module offers for the composition root, with the placeholder it answers until plugged.
  const seams = () => [
    { name: 'research reader', current: researchReader(), placeholder: UNAVAILABLE_READER },
    { name: 'browser pane', current: browserPane(), placeholder: UNAVAILABLE_BROWSER_PANE },
    { name: 'screen capture', current: screenCapture(), placeholder: UNAVAILABLE_SCREEN_CAPTURE },
    { name: 'chat-turn memory', current: turnMemory(), placeholder: NO_TURN_MEMORY },
    { name: 'grounding chain', current: installedGroundTarget(), placeholder: NO_GROUNDING },
    { name: 'browser profiles backend', current: browserProfilesBackend(), placeholder: UNAVAILABLE_BROWSER_PROFILES_BACKEND },
    { name: 'backend plane', current: backendPlane(), placeholder: UNAVAILABLE_BACKEND_PLANE },
  ];
  const onPlaceholder = () => seams().filter((s) => s.current === s.placeholder).map((s) => s.name);

  it('leaves no seam on its placeholder once started and its agent runtime is in', async () => {
    // Before start the page's seams answer their placeholders (the backend plane is the real one from the outset).
    expect(onPlaceholder()).toEqual(seams().filter((s) => s.name !== 'backend plane').map((s) => s.name));
    installTools([]);
    startQuietly();
    await loadAgentRuntime();
    expect(onPlaceholder()).toEqual([]);
    expect(registeredTools()).toEqual(TOOLBOX);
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

describe('runnerOnDemand', () => {
  function fakeRunner() {
    return {
      setAgentMode: vi.fn(),
      run: vi.fn(async () => ({ phase: 'completed' }) as unknown as Awaited<ReturnType<PanelRunner['run']>>),
    };
  }
  const port = {} as UserPort;

  it('makes the runner once its module is in and hands the run to it, with an agent-mode change made before', async () => {
    const real = fakeRunner();
    let arrive!: (module: { createRunner: () => PanelRunner }) => void;
    const createRunner = vi.fn(() => real);
    const runner = runnerOnDemand(() => new Promise((resolve) => (arrive = resolve)), { config: {} as never, goal: 'g', port });
    runner.setAgentMode(false);
    const running = runner.run();
    arrive({ createRunner });
    await expect(running).resolves.toEqual({ phase: 'completed' });
    expect(createRunner).toHaveBeenCalledWith({ config: {}, goal: 'g', port });
    expect(real.setAgentMode).toHaveBeenCalledWith(false);
    expect(real.run).toHaveBeenCalledTimes(1);
    runner.setAgentMode(true);
    expect(real.setAgentMode).toHaveBeenLastCalledWith(true);
  });

  it('fails the run with the load failure', async () => {
    const runner = runnerOnDemand(() => Promise.reject(new Error('chunk failed')), { config: {} as never, goal: 'g', port });
    await expect(runner.run()).rejects.toThrow('chunk failed');
  });
});
