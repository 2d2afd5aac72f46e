// Whether a question about the screen may capture it, and the one capture. A
// screenshot for a model that runs off this machine also needs cloud vision
// allowed: agent mode or a one-time consent never sends the screen to the cloud
// on their own.
import type { LLMConfig } from '@/llm';
import { DEFAULT_VISION_CONFIG, loadVisionConfig, type VisionConfig } from './config';
import { errorMessage, VisionError } from './errors';
import { hostInvoke } from './hostInvoke';
import type { ScreenCapture, ScreenPermission } from './screenCapture';
import type { Invoke } from './types';

export const NEEDS_PERMISSION = 'ORVANE needs your permission to capture the screen.';
export const CLOUD_SCREEN_OFF =
  'Your model runs in the cloud and Cloud vision is off, so the screen is not sent. Turn on Cloud vision in Settings → Vision.';

const LOOPBACK_HOSTS = new Set(['localhost', '127.0.0.1', '[::1]', '::1']);

/** Whether the model answers on this machine (a local server), so an image sent to it stays here. */
export function modelRunsLocally(model: LLMConfig): boolean {
  if (model.provider !== 'ollama') return false;
  if (!model.baseUrl) return true;
  try {
    return LOOPBACK_HOSTS.has(new URL(model.baseUrl).hostname);
  } catch {
    return false;
  }
}

export interface ScreenPermissionInput {
  config?: VisionConfig;
  agentModeEnabled: boolean;
  consentGranted: boolean;
  /** The model the screenshot would go to; absent when it stays on this machine. */
  model?: LLMConfig;
}

export function checkScreenPermission({ config = DEFAULT_VISION_CONFIG, agentModeEnabled, consentGranted, model }: ScreenPermissionInput): ScreenPermission {
  if (!config.enabled) return { allowed: false, reason: 'Vision is turned off in Settings.', needsConsent: false };
  if (!config.screenshotEnabled) {
    return { allowed: false, reason: 'Screenshot analysis is turned off in Settings → Vision.', needsConsent: false };
  }
  if (model && !modelRunsLocally(model) && !config.cloudAllowed) {
    return { allowed: false, reason: CLOUD_SCREEN_OFF, needsConsent: false };
  }
  if (agentModeEnabled || consentGranted) return { allowed: true, reason: '', needsConsent: false };
  return { allowed: false, reason: NEEDS_PERMISSION, needsConsent: true };
}

/** One screenshot of the primary display, when allowed. */
export async function captureScreenForVision(permission: ScreenPermission, call: Invoke = hostInvoke): Promise<string> {
  if (!permission.allowed) throw new VisionError('permission_denied', permission.reason || 'Screen capture was not allowed.');
  try {
    const shot = await call('take_screenshot', {});
    if (typeof shot !== 'string' || !shot.startsWith('data:image/')) {
      throw new VisionError('unavailable', 'The screenshot came back unreadable — try again.');
    }
    return shot;
  } catch (error) {
    if (error instanceof VisionError) throw error;
    throw new VisionError('unavailable', errorMessage(error) ?? 'Screen capture failed.');
  }
}

/** The Command Center's seam, reading the settings afresh for every question. */
export function visionScreenCapture(load: () => Promise<VisionConfig> = loadVisionConfig, call: Invoke = hostInvoke): ScreenCapture {
  return {
    checkPermission: async (input) => checkScreenPermission({ ...input, config: await load() }),
    capture: (permission) => captureScreenForVision(permission, call),
  };
}
