// assessCommand: the host's grade through the bridge, and its fail-closed answer.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '@/test/fakeBridge';
import { ASSESSMENT_FAILED_REASON, assessCommand } from './assess';

const FAILED_CLOSED = { risk: 'critical', requiresConsent: true, reason: ASSESSMENT_FAILED_REASON };

afterEach(() => {
  vi.restoreAllMocks();
});

describe('assessCommand', () => {
  it('answers the host grade with the page key names', async () => {
    const fake = installFakeBridge({
      assess_command: () => ({ risk: 'elevated', requires_consent: true, reason: 'Changes version control state.' }),
    });
    await expect(assessCommand('git push')).resolves.toEqual({
      risk: 'elevated',
      requiresConsent: true,
      reason: 'Changes version control state.',
    });
    expect(fake.calls).toEqual([{ cmd: 'assess_command', args: { command: 'git push' } }]);
  });

  it.each<[string, unknown, boolean]>([
    ['true', true, true],
    ['false', false, false],
    ['a text', 'true', false],
  ])('keeps the read-only mark only when the host answers %s', async (_name, value, readOnly) => {
    installFakeBridge({ assess_command: () => ({ risk: 'critical', requires_consent: true, reason: 'Key.', read_only: value }) });
    const graded = await assessCommand('cat ~/.ssh/id_rsa');
    expect(graded.readOnly === true).toBe(readOnly);
    expect('readOnly' in graded).toBe(readOnly);
  });

  it.each([
    "This command is blocked for safety: it contains 'rm -rf /', which can destroy data or take the machine down",
    "This command is blocked for safety: it chains multiple commands with '&&'. Ask for one command per step",
    'Invalid request: the command is 4100 characters, above the 4000 limit',
  ])('answers the host refusing the command as a refusal, not a failed check: %s', async (sentence) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    installFakeBridge({
      assess_command: () => {
        throw sentence;
      },
    });
    await expect(assessCommand('rm -rf / && ls')).resolves.toEqual({
      risk: 'critical',
      requiresConsent: true,
      reason: sentence,
      refusal: sentence,
    });
    expect(warn).not.toHaveBeenCalled();
  });

  it.each<[string, () => void]>([
    ['the bridge fails with something else', () => installFakeBridge({ assess_command: () => {
      throw 'The desktop host stopped answering.';
    } })],
    ['there is no host', () => {}],
    ['the command is missing from the host', () => installFakeBridge({})],
    ['the reply has an unknown grade', () => installFakeBridge({ assess_command: () => ({ risk: 'harmless', requires_consent: false, reason: '' }) })],
    ['the reply is null', () => installFakeBridge({ assess_command: () => null })],
    ['the reply lacks the consent flag', () => installFakeBridge({ assess_command: () => ({ risk: 'low', reason: 'Reads.' }) })],
  ])('fails closed when %s, with a warning', async (_case, setUp) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    setUp();
    await expect(assessCommand('npm install && npm run build')).resolves.toEqual(FAILED_CLOSED);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toContain('Command assessment failed; failing closed.');
  });
});
