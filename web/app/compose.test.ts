import { afterEach, describe, expect, it, vi } from 'vitest';
import { turnMemory } from '@/agent/turnMemory';
import { createRunModeStore } from '@/backend/runMode';
import { conversationTurnMemory } from '@/memory/conversationMemory';
import { installTools, registeredTools } from '@/agent/registry';
import type { PanelRunner } from '@/conversation/state';
import type { UserPort } from '@/agent/userPort';
import { NO_TURN_MEMORY, plugPlaceholders } from '@/test/seamPlaceholders';
import { loadAgentRuntime, resetStartForTests, runnerOnDemand, startApp } from './compose';
import { redactSecrets, SECRET_PLACEHOLDER, setKnownSecrets } from '@/llm/secretFilter';
import { installCredentialHost, storedCredential } from '@/vault/__fixtures__/credentialHost';
import { saveKey } from '@/vault/keyVault';
import { TOOLBOX } from './toolbox';

afterEach(() => {
  resetStartForTests();
  installTools(TOOLBOX);
  plugPlaceholders();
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

  it('hands the saved keys to the secret filter at start and again after a key change', async () => {
    const mistral = 'Q7w8E9r0T1y2U3i4O5p6A7s8D9f0G1h2';
    const added = 'Zz9Yy8Xx7Ww6Vv5Uu4Tt3Ss2Rr1Qq0Pp';
    const host = installCredentialHost({ credentials: [storedCredential({ id: 'm', provider: 'mistral', secret: mistral })] });
    startQuietly();
    await vi.waitFor(() => expect(redactSecrets(mistral)).toBe(SECRET_PLACEHOLDER), { timeout: 30_000 });
    await saveKey({ key: added, provider: 'mistral' });
    await vi.waitFor(() => expect(redactSecrets(added)).toBe(SECRET_PLACEHOLDER), { timeout: 30_000 });
    expect(host.bridge.calls.filter((c) => c.cmd === 'credentials_secrets').length).toBeGreaterThanOrEqual(2);
    setKnownSecrets('key vault', []);
  });

  it('leaves the seams alone while the page is not started', async () => {
    installTools([]);
    await loadAgentRuntime();
    expect(registeredTools()).toEqual([]);
    expect(turnMemory()).toBe(NO_TURN_MEMORY);
    startQuietly();
    expect(registeredTools()).toEqual(TOOLBOX);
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
