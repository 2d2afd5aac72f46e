// The sidebar's status line: the execution plane and how well it is doing right now.
import type { RunModeState } from '@/backend/runMode';

export type HealthInputs = Pick<RunModeState, 'mode' | 'detecting' | 'llmAvailable' | 'error'> &
  Partial<Pick<RunModeState, 'localServerUp'>>;

function planeText(mode: HealthInputs['mode']): string {
  if (mode === 'local') return 'Running locally';
  if (mode === 'backend') return 'Connected';
  return 'Starting';
}

// A word is only "healthy" when the plane can actually answer: the host is
// there and, locally, a model configuration exists whose server (a local
// model server) answered its last check.
function healthWord(state: HealthInputs, hostPresent: boolean): string {
  if (!hostPresent) return 'no desktop host';
  if (state.detecting || state.mode === null) return 'checking';
  if (state.error) return 'degraded';
  if (state.mode === 'local' && !state.llmAvailable) return 'no model';
  if (state.mode === 'local' && state.localServerUp === false) return 'model server down';
  return 'healthy';
}

export function statusLine(state: HealthInputs, hostPresent: boolean): string {
  return `${planeText(state.mode)} · ${healthWord(state, hostPresent)}`;
}
