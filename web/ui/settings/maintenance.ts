// The settings page's maintenance runner: one action at a time (prune, purge,
// vacuum), its outcome as a notification, and a refresh of what it changed.
import { failureText } from '@/core/failure';

export type MaintenanceKind = 'prune' | 'purge' | 'vacuum';

export interface MaintenanceDeps {
  setRunning: (kind: MaintenanceKind | null) => void;
  success: (text: string) => void;
  failure: (text: string) => void;
  /** Reads the sizes and statuses again afterwards. */
  refresh: () => void;
}

/** Makes a runner; a call while another action runs does nothing. */
export function createMaintenanceRunner(deps: MaintenanceDeps) {
  let running: MaintenanceKind | null = null;
  return async function run(kind: MaintenanceKind, action: () => Promise<string>): Promise<void> {
    if (running !== null) return;
    running = kind;
    deps.setRunning(kind);
    try {
      deps.success(await action());
    } catch (error) {
      deps.failure(failureText(error, 'Maintenance action failed.'));
    } finally {
      running = null;
      deps.setRunning(null);
      deps.refresh();
    }
  };
}
