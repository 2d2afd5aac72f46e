// The desktop permissions desktop actions need (screen recording and
// accessibility), as the host reports them, and the request for both.
import { invoke } from '@/core/host';

export type PermissionCommand = 'check_permissions' | 'request_screen_recording_permission' | 'request_accessibility_permission';
export type PermissionCall = (cmd: PermissionCommand) => Promise<unknown>;

export const hostPermissionCall: PermissionCall = (cmd) => invoke(cmd);

/** Whether neither permission is reported missing; a host that cannot tell counts as granted. */
export async function desktopPermissionsGranted(call: PermissionCall = hostPermissionCall): Promise<boolean> {
  try {
    const reply = (await call('check_permissions')) as { screen_recording?: unknown; accessibility?: unknown };
    return reply.screen_recording !== false && reply.accessibility !== false;
  } catch {
    // A host that cannot tell is not asked again and again.
    return true;
  }
}

/** Asks the system for both permissions; a refusal of either is left for the next check to show. */
export async function requestDesktopPermissions(call: PermissionCall = hostPermissionCall): Promise<void> {
  await call('request_screen_recording_permission').catch(() => undefined);
  await call('request_accessibility_permission').catch(() => undefined);
}
