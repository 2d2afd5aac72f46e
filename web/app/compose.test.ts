import { afterEach, describe, expect, it, vi } from 'vitest';
import { NO_TURN_MEMORY, setTurnMemory, turnMemory } from '@/agent/turnMemory';
import { createRunModeStore } from '@/backend/runMode';
import { conversationTurnMemory } from '@/memory/conversationMemory';
import { installTools, registeredTools } from '@/agent/registry';
import { documentReader } from '@/research/read';
import { browserPane, setBrowserPane, UNAVAILABLE_BROWSER_PANE } from '@/browser/pane';
import { openPaneAt } from '@/browser/paneControl';
import { researchReader, setResearchReader, UNAVAILABLE_READER } from '@/research/reader';
import { resolveClickPoint, setGroundTarget } from '@/desktop/clickPoint';
import { installFakeBridge } from '@/test/fakeBridge';
import { screenCapture, setScreenCapture, UNAVAILABLE_SCREEN_CAPTURE } from '@/vision/screenCapture';
import { resetStartForTests, startApp } from './compose';
import { TOOLBOX } from './toolbox';

afterEach(() => {
  resetStartForTests();
  setTurnMemory(NO_TURN_MEMORY);
  setResearchReader(UNAVAILABLE_READER);
  setBrowserPane(UNAVAILABLE_BROWSER_PANE);
  setGroundTarget(null);
  setScreenCapture(UNAVAILABLE_SCREEN_CAPTURE);
});

describe('startApp', () => {
  it('installs the toolbox, wires the conversation memory into chat turns and detects the run mode once', () => {
    installTools([]);
    const runMode = createRunModeStore({ backendUrl: () => 'http://127.0.0.1:9', detectConfig: async () => null });
    const detect = vi.spyOn(runMode.getState(), 'detect').mockResolvedValue();
    startApp({ runMode });
    startApp({ runMode });
    expect(registeredTools()).toEqual(TOOLBOX);
    expect(turnMemory()).toBe(conversationTurnMemory);
    expect(researchReader()).toBe(documentReader);
    expect(browserPane().open).toBe(openPaneAt);
    expect(detect).toHaveBeenCalledTimes(1);
  });

  it('plugs the grounding chain into clicks and the vision capture into the Command Center', async () => {
    installTools([]);
    const runMode = createRunModeStore({ backendUrl: () => 'http://127.0.0.1:9', detectConfig: async () => null });
    vi.spyOn(runMode.getState(), 'detect').mockResolvedValue();
    startApp({ runMode });
    installFakeBridge({
      ground_target: () => ({ success: true, verified: true, point: { x: 3, y: 4 }, confidence: 0.9, source: 'ocr', detail: '' }),
      db_get_setting: () => JSON.stringify({ screenshotEnabled: false }),
    });
    await expect(resolveClickPoint({ target: 'Save' })).resolves.toEqual({ x: 3, y: 4, how: 'grounded via ocr (0.9)' });
    expect(screenCapture()).not.toBe(UNAVAILABLE_SCREEN_CAPTURE);
    expect((await screenCapture().checkPermission({ agentModeEnabled: true, consentGranted: true })).reason).toBe(
      'Screenshot analysis is turned off in Settings → Vision.',
    );
  });
});
