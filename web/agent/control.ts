// ask_user and finish: the two entries that steer the run rather than act.
// The runner handles both itself (it asks the user, or ends the run); these
// executors answer the same when a step reaches the registry directly.
import { NO_CONSENT, okResult, optionalArg, requireStringArg, requiredArg } from './toolArgs';
import type { ToolDefinition } from './types';

export const askUser: ToolDefinition = {
  name: 'ask_user',
  description: 'Pause and ask the user something only they can answer, such as a repository name or which account to use.',
  parameters: { question: requiredArg('text', 'the question') },
  consent: NO_CONSENT,
  risk: 'safe',
  touchesDesktop: false,
  control: 'ask',
  execute: async (args) => {
    const start = Date.now();
    return okResult(requireStringArg(args, 'question'), start);
  },
};

export const finish: ToolDefinition = {
  name: 'finish',
  description: 'Declare the goal complete and summarise what was done.',
  parameters: { summary: optionalArg('text', 'what was accomplished') },
  consent: NO_CONSENT,
  risk: 'safe',
  touchesDesktop: false,
  control: 'finish',
  execute: async (args) => {
    const start = Date.now();
    const summary = requireStringArg(args, 'summary', false);
    return okResult(summary.trim() ? summary : 'Done.', start);
  },
};
