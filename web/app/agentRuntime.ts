// The parts of the page no first screen needs: the agent's engine with every
// tool, the chat turn and the memory it recalls from, the document reader, the
// browser pane's control and the grounding chain. The composition root loads
// this module after the first screen is shown, or at its first use if that
// comes sooner, and wires it once.
import { chatTurn, compileResearchReply } from '@/agent/chatTurn';
import { installTools } from '@/agent/registry';
import { routeMessage } from '@/agent/routeMessage';
import { AgentRunner, type RunRequest } from '@/agent/runner';
import { setTurnMemory } from '@/agent/turnMemory';
import { openPaneAt } from '@/browser/paneControl';
import { setGroundTarget } from '@/desktop/clickPoint';
import { conversationTurnMemory } from '@/memory/conversationMemory';
import { keywordMemory } from '@/memory/keywordMemory';
import { documentReader } from '@/research/read';
import { getWorkspace } from '@/workspace/workspace';
import { TOOLBOX } from './toolbox';

export { chatTurn, compileResearchReply, documentReader, openPaneAt, routeMessage };

/** Installs the toolbox and plugs the memory and the grounding chain into their seams. */
export function wireRuntime(): void {
  installTools(TOOLBOX);
  setTurnMemory(conversationTurnMemory);
  // The grounding chain loads on the first click that names a target.
  setGroundTarget(async (target) => (await import('@/vision/grounding')).groundTarget(target));
}

/**
 * A run: it recalls from and distils into the conversation's keyword memory,
 * and works in the conversation's project workspace.
 */
export function createRunner(options: RunRequest): AgentRunner {
  return new AgentRunner({
    ...options,
    memory: keywordMemory,
    prepareWorkspace: async (conversationId) => {
      await getWorkspace(conversationId).ensure();
    },
  });
}
