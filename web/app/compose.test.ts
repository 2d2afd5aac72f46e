import { afterEach, describe, expect, it, vi } from 'vitest';
import { NO_TURN_MEMORY, setTurnMemory, turnMemory } from '@/agent/turnMemory';
import { createRunModeStore } from '@/backend/runMode';
import { conversationTurnMemory } from '@/memory/conversationMemory';
import { installTools, registeredTools } from '@/agent/registry';
import { documentReader } from '@/research/read';
import { browserPane, setBrowserPane, UNAVAILABLE_BROWSER_PANE } from '@/browser/pane';
import { openPaneAt } from '@/browser/paneControl';
import { researchReader, setResearchReader, UNAVAILABLE_READER } from '@/research/reader';
import { resetStartForTests, startApp } from './compose';
import { TOOLBOX } from './toolbox';

afterEach(() => {
  resetStartForTests();
  setTurnMemory(NO_TURN_MEMORY);
  setResearchReader(UNAVAILABLE_READER);
  setBrowserPane(UNAVAILABLE_BROWSER_PANE);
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
});
