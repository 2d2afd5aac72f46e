// What the Command Center needs to answer a question about the screen, as a
// seam: the capture permission (from the vision settings and agent mode, or a
// one-time consent) and one capture. The page plugs the vision module's
// capture in at start-up (app/seams.ts).
import { createSeam } from '@/core/seam';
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

export const screenCaptureSeam = createSeam<ScreenCapture>('screen capture');

export function screenCapture(): ScreenCapture {
  return screenCaptureSeam.get();
}
