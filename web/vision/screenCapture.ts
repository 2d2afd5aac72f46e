// What the Command Center needs to answer a question about the screen, as a
// seam: the capture permission (from the vision settings and agent mode, or a
// one-time consent) and one capture. The vision module supplies itself with
// setScreenCapture; until then capture is never allowed, and the panel says so.
import type { LLMConfig } from '@/llm';

export interface ScreenPermission {
  allowed: boolean;
  /** Why not; empty when allowed. */
  reason: string;
  /** Asking the user could allow it. */
  needsConsent: boolean;
}

export interface ScreenCapture {
  /** Loads the vision settings itself (defaults when they cannot be read). */
  /** `model` is where the screenshot would be sent: one off this machine also needs cloud vision allowed. */
  checkPermission(input: { agentModeEnabled: boolean; consentGranted: boolean; model?: LLMConfig }): Promise<ScreenPermission>;
  /** One screenshot of the primary display as an image data URL; throws on failure. */
  capture(permission: ScreenPermission): Promise<string>;
}

export const SCREEN_CAPTURE_UNAVAILABLE_MESSAGE = 'Screen capture is not available in this build yet.';

export const UNAVAILABLE_SCREEN_CAPTURE: ScreenCapture = {
  checkPermission: async () => ({ allowed: false, reason: SCREEN_CAPTURE_UNAVAILABLE_MESSAGE, needsConsent: false }),
  capture: () => Promise.reject(new Error(SCREEN_CAPTURE_UNAVAILABLE_MESSAGE)),
};

let current: ScreenCapture = UNAVAILABLE_SCREEN_CAPTURE;

export function setScreenCapture(capture: ScreenCapture): void {
  current = capture;
}

export function screenCapture(): ScreenCapture {
  return current;
}
