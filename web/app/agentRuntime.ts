// The parts of the page no first screen needs: the agent's engine with every
// tool, the chat turn and the memory it recalls from, the document reader, the
// browser pane's control and the grounding chain's seam. The composition root
// loads this module after the first screen is shown, or at its first use if
// that comes sooner, and plugs its seams once (app/seams.ts).
import { AgentRunner, type RunRequest } from '@/agent/runner';
import { keywordMemory } from '@/memory/keywordMemory';
import { getWorkspace } from '@/workspace/workspace';

export { chatTurn, compileResearchReply, prepareChatTurn } from '@/agent/chatTurn';
export { installTools } from '@/agent/registry';
export { routeMessage } from '@/agent/routeMessage';
export { turnMemorySeam } from '@/agent/turnMemory';
export { openPaneAt } from '@/browser/paneControl';
export { groundTargetSeam } from '@/desktop/clickPoint';
export { conversationTurnMemory } from '@/memory/conversationMemory';
export { documentReader } from '@/research/read';
export { TOOLBOX } from './toolbox';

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
