// The Command Center's real collaborators: the page's stores, the router and
// chat turn, the agent runner, and the seams of the parts wired at start-up
// (reader, browser pane, screen capture, backend plane). Tests replace any of
// them.
import { runModeStore } from '@/backend/runMode';
import { keywordMemory } from '@/memory/keywordMemory';
import { conversationResumeStore } from '@/memory/resume';
import { createConversationSaver } from '@/memory/saver';
import { localStore } from '@/vault/storage';
import { agentStore, approvalGate } from './agentStore';
import { backendPlane } from './backendPlane';
import { browserPane } from './browserPane';
import { chatTurn, compileResearchReply } from './chatTurn';
import type { CommandCenterDeps } from './commandCenterStore';
import { researchReader } from './researchReader';
import { routeMessage } from './routeMessage';
import { AgentRunner } from './runner';
import { screenCapture } from './screenCapture';

export function defaultCommandCenterDeps(): CommandCenterDeps {
  return {
    runMode: runModeStore,
    agent: agentStore,
    gate: approvalGate,
    // The runner recalls from and distils into the conversation's keyword memory.
    createRunner: (options) => new AgentRunner({ ...options, memory: keywordMemory }),
    route: routeMessage,
    chat: chatTurn,
    compile: compileResearchReply,
    reader: researchReader,
    browserPane,
    screen: screenCapture,
    backend: backendPlane,
    saver: createConversationSaver(),
    resumeStore: conversationResumeStore,
    storage: localStore,
    now: Date.now,
  };
}
