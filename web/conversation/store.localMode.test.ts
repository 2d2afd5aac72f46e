// What the user types in local mode stays on this machine: the Command Center
// with the real run-mode store, key vault and backend client, against a fake
// hosted backend on 127.0.0.1 that records every request reaching it. The
// backend answers its health probe, so a page that started without a key
// detects the backend plane first.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAgentStore } from '@/agent/agentStore';
import { createBackendClient, type TokenVault } from '@/backend/client';
import type { BackendPlane } from '@/backend/plane';
import { createRunModeStore, type RunModeStore } from '@/backend/runMode';
import { streamAgentCommand } from '@/backend/stream';
import { UNAVAILABLE_BROWSER_PANE } from '@/browser/pane';
import { NO_LLM_KEY_MESSAGE, type ChatMessage, type LLMConfig } from '@/llm';
import { createConversationResumeStore } from '@/memory/resume';
import { UNAVAILABLE_READER } from '@/research/reader';
import { installCredentialHost, storedCredential, type CredentialHost } from '@/vault/__fixtures__/credentialHost';
import { resolveConfig } from '@/vault/keyVault';
import { UNAVAILABLE_SCREEN_CAPTURE } from '@/vision/screenCapture';
import { createCommandCenterStore, type CommandCenterStore } from './store';

interface Recorded {
  method: string;
  path: string;
  body: string;
}

/** A hosted backend that answers its health probes and refuses an agent request without a token, as the real one does. */
async function startBackend(): Promise<{ baseUrl: string; requests: Recorded[]; close(): Promise<void> }> {
  const requests: Recorded[] = [];
  const server: Server = createServer((req, res) => {
    let body = '';
    req.on('data', (part) => (body += part));
    req.on('end', () => {
      requests.push({ method: req.method ?? '', path: req.url ?? '', body });
      const health = req.url === '/health' || req.url === '/api/health';
      res.writeHead(health ? 200 : 401, { 'Content-Type': 'application/json' });
      res.end(health ? '{"status":"ok"}' : '{"detail":"Not authenticated"}');
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    baseUrl: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    requests,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

const NO_TOKENS: TokenVault = {
  getAccessToken: () => null,
  getRefreshToken: () => null,
  saveSession: async () => {},
  clearSession: async () => {},
};

const ANSWER = 'Answered by your own provider.';

let backend: Awaited<ReturnType<typeof startBackend>>;
let host: CredentialHost;

beforeEach(async () => {
  localStorage.clear();
  backend = await startBackend();
  host = installCredentialHost();
});
afterEach(async () => {
  await backend.close();
  vi.restoreAllMocks();
});

/** The page as it starts: the run mode detected once, the panel connected. */
async function startPage() {
  const expired = vi.fn();
  const client = createBackendClient({ baseUrl: () => backend.baseUrl, vault: NO_TOKENS, onSessionExpired: expired });
  // The real stream with no sign-in guard of the plane's own: a wrong plane would reach the backend.
  const plane: BackendPlane = {
    stream: (command, sessionId) => streamAgentCommand(command, sessionId, client),
    getTask: () => Promise.reject(new Error('no tasks')),
    cancelTask: async () => {},
    connect() {},
    disconnect() {},
    send() {},
    isConnected: () => false,
    subscribe: () => () => {},
  };
  // Saved keys only: no local model server is asked.
  const runMode: RunModeStore = createRunModeStore({ backendUrl: () => backend.baseUrl, detectConfig: () => resolveConfig() });
  await runMode.getState().detect();
  const chats: Array<{ config: LLMConfig; messages: ChatMessage[] }> = [];
  const agent = createAgentStore({ storage: () => undefined });
  let clock = 1_000;
  const store: CommandCenterStore = createCommandCenterStore({
    runMode,
    agent,
    gate: { request: (r) => agent.getState().requestApproval(r) },
    createRunner: () => {
      throw new Error('no runs here');
    },
    route: async () => ({ intent: 'chat', goal: null }),
    chat: async function* (config, messages) {
      chats.push({ config, messages });
      yield { type: 'text-delta', text: ANSWER };
      yield { type: 'finish' };
    },
    compile: async function* () {},
    reader: () => UNAVAILABLE_READER,
    browserPane: () => UNAVAILABLE_BROWSER_PANE,
    screen: () => UNAVAILABLE_SCREEN_CAPTURE,
    backend: () => plane,
    saver: { sync: async () => ({ failures: [], saved: 0 }), adoptResume: () => {}, adoptOlder: () => {} },
    resumeStore: createConversationResumeStore(),
    loadConversation: async () => null,
    loadOlder: async () => ({ turns: [], olderRows: 0 }),
    storage: () => localStorage,
    now: () => (clock += 1),
  });
  store.getState().connect();
  const probes = backend.requests.length;
  // What reached the backend after start-up's health probe.
  const reached = () => backend.requests.slice(probes).map((r) => `${r.method} ${r.path} ${r.body}`);
  return { runMode, store, chats, expired, reached };
}

/** Saves a key as the key manager does: into the vault, then the run-mode store reloads. */
async function saveKey(runMode: RunModeStore) {
  host.credentials.push(
    storedCredential({ id: 'openai-1', provider: 'openai', label: 'OpenAI ····cdef', secret: 'sk-e2e-0123456789abcdef' }),
  );
  await runMode.getState().refreshKeys();
}

describe('local mode keeps what the user types on this machine', () => {
  it('after "Continue in Local Mode": no model tells the user to add a key, then a saved key answers, and the backend hears nothing', async () => {
    const page = await startPage();
    expect(page.runMode.getState().mode).toBe('backend');
    expect(backend.requests.map((r) => r.path)).toEqual(['/health']);
    // What the login gate's local button does.
    page.runMode.getState().setMode('local');

    await page.store.getState().send('my private plan');
    expect(page.store.getState()).toMatchObject({ error: NO_LLM_KEY_MESSAGE, busy: false });

    await saveKey(page.runMode);
    await page.store.getState().send('my private plan, again');
    expect(page.store.getState().messages.at(-1)).toMatchObject({ role: 'assistant', text: ANSWER });
    expect(page.chats.map((c) => c.config.keyId)).toEqual(['openai-1']);
    expect(page.reached()).toEqual([]);
    expect(page.expired).not.toHaveBeenCalled();
  });

  it('with no choice made, a key saved after start moves the plane to local before the first message', async () => {
    const page = await startPage();
    expect(page.runMode.getState().mode).toBe('backend');
    await saveKey(page.runMode);
    expect(page.runMode.getState().mode).toBe('local');
    await page.store.getState().send('my private plan');
    expect(page.store.getState().messages.map((m) => [m.role, m.text])).toEqual([
      ['user', 'my private plan'],
      ['assistant', ANSWER],
    ]);
    expect(page.reached()).toEqual([]);
    expect(page.expired).not.toHaveBeenCalled();
  });

  it('a send before detection ends goes where the stored choice says', async () => {
    localStorage.setItem('orvane_run_mode', 'local');
    const page = await startPage();
    page.runMode.setState({ mode: null, detecting: true });
    await page.store.getState().send('while starting');
    expect(page.store.getState().error).toBe(NO_LLM_KEY_MESSAGE);
    expect(page.reached()).toEqual([]);
  });

  it('the detected backend plane does reach the fake, so the checks above can fail', async () => {
    const page = await startPage();
    await page.store.getState().send('for the backend');
    expect(page.reached()).toEqual(['POST /api/agent/execute/stream {"command":"for the backend","session_id":"' + page.store.getState().sessionId + '"}']);
  });
});
