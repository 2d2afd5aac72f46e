// What the page says about an update check's answer (`UpdateStatus`, the
// same from a check and from both of the host's update events).
import type { UpdateStatus } from '@/updater/updates';

export type { UpdateInfo, UpdateStatus } from '@/updater/updates';

export const CHECK_FAILED = 'Failed to check for updates';
export const UPDATE_AVAILABLE = 'Update available!';
export const UP_TO_DATE = 'You are running the latest version';
// The host only hands the installer link to the browser; nothing is downloaded yet.
export const DOWNLOAD_OPENED = 'The installer download has opened in your browser.';
export const DOWNLOAD_FAILED = 'Failed to download update';

export type Notice = { kind: 'success' | 'error'; text: string };

/** The failed-check notice with the host's reason, when there is one, as one sentence. */
export function checkFailedText(reason: unknown): string {
  const text = typeof reason === 'string' ? reason : reason instanceof Error ? reason.message : '';
  const trimmed = text.trim().replace(/[.\s]+$/, '');
  return trimmed === '' ? CHECK_FAILED : `${CHECK_FAILED} (${trimmed}).`;
}

/** What to tell the user about the answer of a check they asked for, and whether the card shows. */
export function noticeFor(status: UpdateStatus): { notice: Notice; showCard: boolean } {
  if (status.error) return { notice: { kind: 'error', text: checkFailedText(status.error) }, showCard: false };
  if (status.available) return { notice: { kind: 'success', text: UPDATE_AVAILABLE }, showCard: true };
  return { notice: { kind: 'success', text: UP_TO_DATE }, showCard: false };
}
