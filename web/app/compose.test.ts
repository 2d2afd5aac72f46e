import { afterEach, describe, expect, it, vi } from 'vitest';
import { NO_TURN_MEMORY, setTurnMemory, turnMemory } from '@/agent/turnMemory';
import { createRunModeStore } from '@/backend/runMode';
import { conversationTurnMemory } from '@/memory/conversationMemory';
import { installTools, registeredTools } from '@/agent/registry';
import { documentReader } from '@/research/read';
import { browserPane, setBrowserPane, UNAVAILABLE_BROWSER_PANE } from '@/browser/pane';
import * as paneControl from '@/browser/paneControl';
import { researchReader, setResearchReader, UNAVAILABLE_READER } from '@/research/reader';
import { resolveClickPoint, setGroundTarget } from '@/desktop/clickPoint';
import { installFakeBridge } from '@/test/fakeBridge';
import type { PanelRunner } from '@/conversation/state';
import type { UserPort } from '@/agent/userPort';
import { screenCapture, setScreenCapture, UNAVAILABLE_SCREEN_CAPTURE } from '@/vision/screenCapture';
import { loadAgentRuntime, resetStartForTests, runnerOnDemand, startApp } from './compose';
import { TOOLBOX } from './toolbox';

afterEach(() => {
  resetStartForTests();
  installTools(TOOLBOX);
  setTurnMemory(NO_TURN_MEMORY);
  setResearchReader(UNAVAILABLE_READER);
  setBrowserPane(UNAVAILABLE_BROWSER_PANE);
  setGroundTarget(null);
  setScreenCapture(UNAVAILABLE_SCREEN_CAPTURE);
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
