// The page's one composition root: every seam is plugged here. At start-up the
// toolbox is installed, the conversation memory is wired into every chat turn,
// the research reader is plugged in and the run mode is detected once; the Command Center is made with the real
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
import { backendPlane } from '@/backend/plane';
import { runModeStore, type RunModeStore } from '@/backend/runMode';
import { browserPane, setBrowserPane } from '@/browser/pane';
import { openPaneAt } from '@/browser/paneControl';
import { localStore } from '@/core/storage';
import { conversationTurnMemory } from '@/memory/conversationMemory';
import { keywordMemory } from '@/memory/keywordMemory';
import { conversationResumeStore, loadConversationTurns } from '@/memory/resume';
import { createConversationSaver } from '@/memory/saver';
import { documentReader } from '@/research/read';
import { researchReader, setResearchReader } from '@/research/reader';
import type { PdfPreviewRenderer } from '@/ui/command-center/ReaderDrawer';
import { PdfPreview } from '@/ui/command-center/PdfPreview';
import type { CommandCenterDeps } from '@/ui/command-center/state';
import { screenCapture } from '@/vision/screenCapture';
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
