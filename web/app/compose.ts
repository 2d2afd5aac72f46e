// The page's one composition root: every seam is plugged here. At start-up the
// toolbox is installed, the conversation memory is wired into every chat turn,
// the research reader, the grounding chain and the screen capture are plugged
// in and the run mode is detected once; the Command Center is made with the real
// stores, router, chat turn and agent runner, and the seams of the parts
// wired later (reader, browser pane, screen capture, backend plane); the
// browser pane is the real one. Parts
// that are not built yet keep their "unavailable" seams until they are plugged
// in here. Tests replace any of them.
import { createElement } from 'react';
import { agentStore, approvalGate } from '@/agent/agentStore';
import { chatTurn, compileResearchReply } from '@/agent/chatTurn';
import { installTools } from '@/agent/registry';
import { routeMessage } from '@/agent/routeMessage';
import { AgentRunner } from '@/agent/runner';
import { setTurnMemory } from '@/agent/turnMemory';
import { backendClient } from '@/backend/client';
import { backendPlane } from '@/backend/plane';
import { recheckSession, startupCheck } from '@/backend/session';
import { runModeStore, type RunModeStore } from '@/backend/runMode';
import { browserPane, setBrowserPane } from '@/browser/pane';
import { openPaneAt } from '@/browser/paneControl';
import { invoke, isDesktop } from '@/core/host';
import { localStore } from '@/core/storage';
import { detectProvider } from '@/llm';
import { conversationTurnMemory } from '@/memory/conversationMemory';
import { keywordMemory } from '@/memory/keywordMemory';
import { databaseAvailable, listConversations } from '@/memory/database';
import { conversationResumeStore, loadConversationTurns, resumeConversationById } from '@/memory/resume';
import { createConversationSaver } from '@/memory/saver';
import { documentReader } from '@/research/read';
import { researchReader, setResearchReader } from '@/research/reader';
import type { PdfPreviewRenderer } from '@/ui/command-center/ReaderDrawer';
import { PdfPreview } from '@/ui/command-center/PdfPreview';
import type { CommandCenterDeps } from '@/ui/command-center/state';
import type { ShellDeps } from '@/ui/shell/AppShell';
import { EXPLICIT_LOGOUT_KEY, readItem } from '@/ui/shell/layoutStorage';
import { LoginGate } from '@/ui/login/LoginGate';
import { themeStore } from '@/ui/shell/themeStore';
import { resolveConfig } from '@/vault/keyVault';
import { clearSession, loadSession } from '@/vault/sessionVault';
import { setGroundTarget } from '@/desktop/clickPoint';
import { visionScreenCapture } from '@/vision/permission';
import { screenCapture, setScreenCapture } from '@/vision/screenCapture';
import { getWorkspace } from '@/workspace/workspace';
import { TOOLBOX } from './toolbox';

let started = false;

export interface StartOptions {
  runMode?: RunModeStore;
}

/** Wires the page's modules together; later calls do nothing. */
export function startApp(options: StartOptions = {}): void {
  if (started) return;
  started = true;
  installTools(TOOLBOX);
  setTurnMemory(conversationTurnMemory);
  setResearchReader(documentReader);
  setBrowserPane({ open: openPaneAt });
  // The grounding chain loads on the first click that names a target.
  setGroundTarget(async (target) => (await import('@/vision/grounding')).groundTarget(target));
  setScreenCapture(visionScreenCapture());
  void (options.runMode ?? runModeStore).getState().detect();
}

/** Forgets that the page was started (tests). */
export function resetStartForTests(): void {
  started = false;
}

/** The reader drawer's preview of a PDF the reader read. */
export const renderPdfPreview: PdfPreviewRenderer = (readKey, title) => createElement(PdfPreview, { readKey, title });

/** The Command Center's real collaborators. */
export function commandCenterDeps(): CommandCenterDeps {
  return {
    runMode: runModeStore,
    agent: agentStore,
    gate: approvalGate,
    // The runner recalls from and distils into the conversation's keyword memory,
    // and works in the conversation's project workspace.
    createRunner: (options) =>
      new AgentRunner({
        ...options,
        memory: keywordMemory,
        prepareWorkspace: async (conversationId) => {
          await getWorkspace(conversationId).ensure();
        },
      }),
    route: routeMessage,
    chat: chatTurn,
    compile: compileResearchReply,
    reader: researchReader,
    browserPane,
    screen: screenCapture,
    backend: backendPlane,
    saver: createConversationSaver(),
    resumeStore: conversationResumeStore,
    loadConversation: (conversationId) => loadConversationTurns(conversationId),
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
    dbSize: async () => Number(await invoke<number>('db_size')),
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
    callHost: (cmd) => invoke(cmd),
  };
}
