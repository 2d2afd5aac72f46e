// The host's grade of a command line. Whenever the grade cannot be had — no
// host, a failed call, an answer of the wrong shape — the step is treated as
// critical and needs approval. A command the host refuses outright (its
// rejection sentence) is a refusal, not a failed check: the host refuses it
// again when it runs, so no approval could make it run.
import { invoke } from '@/core/host';
import { logger } from '@/core/logger';
import { isRiskTier, type CommandAssessment } from './types';
import { failureText } from '@/core/failure';

export const ASSESSMENT_FAILED_REASON = 'The safety check could not run, so this command needs your approval.';

// The beginnings of the sentences the host's safety check refuses a command with.
const REFUSAL_OPENINGS = ['This command is blocked for safety: ', 'Invalid request: '];

/** Whether a rejection of assess_command is the host refusing the command (not the check failing). */
export function isHostRefusal(reason: unknown): reason is string {
  return typeof reason === 'string' && REFUSAL_OPENINGS.some((opening) => reason.startsWith(opening));
}

interface HostAssessment {
  risk?: unknown;
  requires_consent?: unknown;
  reason?: unknown;
  read_only?: unknown;
}

function failClosed(error: unknown): CommandAssessment {
  logger.warn('Command assessment failed; failing closed.', { error: failureText(error) });
  return { risk: 'critical', requiresConsent: true, reason: ASSESSMENT_FAILED_REASON };
}

/** The host's grade of a command line as {risk, requiresConsent, reason}; never throws. */
export async function assessCommand(command: string): Promise<CommandAssessment> {
  let reply: HostAssessment | null;
  try {
    reply = await invoke<HostAssessment | null>('assess_command', { command });
  } catch (error) {
    if (isHostRefusal(error)) return { risk: 'critical', requiresConsent: true, reason: error, refusal: error };
    return failClosed(error);
  }
  const { risk, requires_consent: requiresConsent, reason, read_only: readOnly } = reply ?? {};
  if (!isRiskTier(risk) || typeof requiresConsent !== 'boolean' || typeof reason !== 'string') {
    return failClosed('the host answered the assessment in an unexpected shape');
  }
  return { risk, requiresConsent, reason, ...(readOnly === true ? { readOnly: true } : {}) };
}
