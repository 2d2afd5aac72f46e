// The page's one composition root. At start-up it plugs the seams listed in
// app/seams.ts and detects the run mode once (the run-mode store follows key
// changes and the user's choice from there); the Command Center is made with
// the real stores, router, chat turn and agent runner. What the first screen
// does not need (the engine and its tools, the chat turn, the memory it
// recalls from, the document reader, the pane's control, the grounding chain)
// sits in the agent runtime, loaded once the first screen is shown or at its
// first use, and its seams are plugged then; the seams that lead to it load
// it before answering. Tests replace any of them.
import { createElement, lazy, Suspense } from 'react';
import { agentStore, approvalGate } from '@/agent/agentStore';
import type { RunRequest } from '@/agent/runner';
import { backendClient } from '@/backend/client';
import { backendPlane } from '@/backend/plane';
import { recheckSession, startupCheck } from '@/backend/session';
import { runModeStore, type RunModeStore } from '@/backend/runMode';
import { browserPane } from '@/browser/pane';
import { hostPermissionCall } from '@/desktop/permissions';
import { isDesktop } from '@/core/host';
import { logger } from '@/core/logger';
import { localStore, sessionStore } from '@/core/storage';
import { detectProvider } from '@/llm';
import { databaseAvailable, databaseSize, listConversations, watchConversations } from '@/memory/database';
import { conversationResumeStore, loadConversationTurns, loadOlderTurns, resumeConversationById } from '@/memory/resume';
import { createConversationSaver } from '@/memory/saver';
import { researchReader } from '@/research/reader';
import type { PdfPreviewRenderer } from '@/ui/command-center/ReaderDrawer';
import type { ConversationDeps, PanelRunner } from '@/conversation/state';
import type { ShellDeps } from '@/ui/shell/AppShell';
import { EXPLICIT_LOGOUT_KEY, readItem } from '@/ui/shell/layoutStorage';
import { LoginGate } from '@/ui/login/LoginGate';
import { themeStore } from '@/ui/shell/themeStore';
import { onKeysChanged, refreshKnownKeySecrets, resolveConfig } from '@/vault/keyVault';
import { clearSession, loadSession } from '@/vault/sessionVault';
import { screenCapture } from '@/vision/screenCapture';
import { plugRuntimeSeams, plugStartSeams, type AgentRuntime } from './seams';

let started = false;
let runtime: AgentRuntime | null = null;
let runtimeLoad: Promise<AgentRuntime> | null = null;
let runtimeWired = false;

// Only a started page plugs the runtime's seams; until then whoever plugged
// them keeps them.
function wireRuntimeOnce(): void {
  if (!started || !runtime || runtimeWired) return;
  runtimeWired = true;
  plugRuntimeSeams(runtime);
}

/** The agent runtime, loaded once (and wired once the page has started); a failed load is tried again on the next call. */
export function loadAgentRuntime(): Promise<AgentRuntime> {
  runtimeLoad ??= import('./agentRuntime').then(
    (loaded) => {
      runtime = loaded;
      wireRuntimeOnce();
      return loaded;
    },
    (error: unknown) => {
      runtimeLoad = null;
      throw error;
    },
  );
  return runtimeLoad;
}

/** A runner that is made once its module is in; an agent-mode change before then reaches it. */
export function runnerOnDemand(
  load: () => Promise<{ createRunner(options: RunRequest): PanelRunner }>,
  options: RunRequest,
): PanelRunner {
  let made: PanelRunner | null = null;
  let agentMode: boolean | null = null;
  const ready = load().then((loaded) => {
    made = loaded.createRunner(options);
    if (agentMode !== null) made.setAgentMode(agentMode);
    return made;
  });
  // Unhandled until a step asks for it: the step's own await reports the failure.
  ready.catch(() => undefined);
  return {
    setAgentMode: (enabled) => {
      if (made) made.setAgentMode(enabled);
      else agentMode = enabled;
    },
    run: async () => (await ready).run(),
  };
}

export interface StartOptions {
  runMode?: RunModeStore;
}

/** Wires the page's modules together; later calls do nothing. */
export function startApp(options: StartOptions = {}): void {
  if (started) return;
  started = true;
  wireRuntimeOnce();
  plugStartSeams({ load: loadAgentRuntime, loaded: () => runtime });
  // The secret filter learns every saved key now and again after each change.
  void refreshKnownKeySecrets();
  onKeysChanged(refreshKnownKeySecrets);
  void (options.runMode ?? runModeStore).getState().detect();
}

/**
 * Reads the saved session while the first screen renders: the login gate's
 * check, which runs after that screen is committed, then shares the same read
 * instead of starting the page's first host call only then.
 */
export function readSessionAhead(): void {
  void loadSession().catch(() => undefined);
}

/** Forgets that the page was started (tests). */
export function resetStartForTests(): void {
  started = false;
  runtimeWired = false;
}

/**
 * Loads, in idle time after the first screen is shown, what the first agent
 * action and the other tabs will need, so none of them waits for its script.
 */
export function prefetchAfterFirstScreen(extra: readonly (() => Promise<unknown>)[] = []): () => void {
  const load = () => {
    for (const step of [loadAgentRuntime, ...extra]) {
      step().catch((error: unknown) => logger.warn('A part of the page could not be loaded ahead', { error: String(error) }));
    }
  };
  if (typeof window.requestIdleCallback === 'function') {
    const handle = window.requestIdleCallback(load, { timeout: PREFETCH_WAIT_MS });
    return () => window.cancelIdleCallback(handle);
  }
  const timer = setTimeout(load, PREFETCH_FALLBACK_MS);
  return () => clearTimeout(timer);
}

/** The longest the prefetch waits for idle time. */
const PREFETCH_WAIT_MS = 2_000;
/** Where the browser has no idle callback: a short wait past the first paint. */
const PREFETCH_FALLBACK_MS = 200;

const PdfPreview = lazy(() => import('@/ui/command-center/PdfPreview').then((module) => ({ default: module.PdfPreview })));

/** The reader drawer's preview of a PDF the reader read. */
export const renderPdfPreview: PdfPreviewRenderer = (readKey, title) =>
  createElement(Suspense, { fallback: null }, createElement(PdfPreview, { readKey, title }));

/** The Command Center's real collaborators. */
export function commandCenterDeps(): ConversationDeps {
  return {
    runMode: runModeStore,
    agent: agentStore,
    gate: approvalGate,
    createRunner: (options) => runnerOnDemand(loadAgentRuntime, options),
    route: async (...args) => (await loadAgentRuntime()).routeMessage(...args),
    chat: async function* (...args) {
      yield* (await loadAgentRuntime()).chatTurn(...args);
    },
    prepareChat: async (...args) => (await loadAgentRuntime()).prepareChatTurn(...args),
    compile: async function* (...args) {
      yield* (await loadAgentRuntime()).compileResearchReply(...args);
    },
    reader: researchReader,
    browserPane,
    screen: screenCapture,
    backend: backendPlane,
    saver: createConversationSaver(),
    resumeStore: conversationResumeStore,
    loadConversation: (conversationId) => loadConversationTurns(conversationId),
    loadOlder: (conversationId, olderRows) => loadOlderTurns(conversationId, olderRows),
    storage: localStore,
    now: Date.now,
  };
}

/** Uploads a key the user saved to the backend's key vault of the signed-in account. */
export const syncBackendKey = (provider: string, apiKey: string): Promise<void> =>
  backendClient().saveBackendKey(provider, apiKey);

/** The shell's real collaborators; the tabs' views are the page's to give. */
export function shellDeps(views: Pick<ShellDeps, 'views' | 'overlays'> = {}): ShellDeps {
  return {
    ...views,
    commandCenter: commandCenterDeps(),
    renderPdfPreview,
    runMode: runModeStore,
    theme: themeStore,
    resumeStore: conversationResumeStore,
    resumeConversation: (id, title) => resumeConversationById(id, title),
    hostPresent: isDesktop,
    databaseAvailable,
    listConversations: (limit) => listConversations(limit),
    watchConversations,
    dbSize: () => databaseSize(),
    logout: () => backendClient().logout(),
    clearSession,
    gate: {
      check: () =>
        startupCheck({
          client: backendClient(),
          loadSession,
          explicitLogout: () => readItem(EXPLICIT_LOGOUT_KEY) === 'true',
          hasModelConfig: async () => (await detectProvider({ resolveConfig })) !== null,
        }),
      recheck: () => recheckSession(backendClient()),
      LoginGate,
    },
    confirm: (question) => window.confirm(question),
    reload: () => window.location.reload(),
    storage: localStore,
    session: sessionStore,
    callHost: hostPermissionCall,
  };
}
