// The host's grade of a command line. Whenever the grade cannot be had — no
// host, a failed call, an answer of the wrong shape, or a command the host
// refuses outright — the step is treated as critical and needs approval: the
// host refuses a blocked command again when it runs.
import { invoke } from '@/core/host';
import { logger } from '@/core/logger';
import { isRiskTier, type CommandAssessment } from './types';
import { failureText } from '@/core/failure';

export const ASSESSMENT_FAILED_REASON = 'The safety check could not run, so this command needs your approval.';

interface HostAssessment {
  risk?: unknown;
  requires_consent?: unknown;
  reason?: unknown;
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
    return failClosed(error);
  }
  const { risk, requires_consent: requiresConsent, reason } = reply ?? {};
  if (!isRiskTier(risk) || typeof requiresConsent !== 'boolean' || typeof reason !== 'string') {
    return failClosed('the host answered the assessment in an unexpected shape');
  }
  return { risk, requiresConsent, reason };
}
