// The executor of an entry whose tool is not built yet. The entry itself is
// complete, so the model sees the whole toolbox and the approval policy grades
// the step; running it fails plainly and the runner re-plans.
import type { ToolExecutor } from './types';

export const NOT_AVAILABLE_MESSAGE = 'This tool is not available in this build yet.';

export const notAvailable: ToolExecutor = async () => ({ ok: false, output: NOT_AVAILABLE_MESSAGE, durationMs: 0 });
