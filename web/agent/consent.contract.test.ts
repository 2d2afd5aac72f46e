// The consent tokens the page builds, from the shared cases in tests/contract/
// that the host's tests send to the host itself.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { trimWhiteSpace } from '@/core/whiteSpace';
import { argsToSend, consentToken } from './consent';
import type { ToolConsent } from './types';

// The cases are commands run in a folder, as desktop_run declares them.
const RUN: ToolConsent = { kind: 'command', command: 'command', folder: 'cwd' };

interface ConsentCases {
  cases: Array<{ name: string; command: string; cwd?: string; token: string }>;
}

const shared = JSON.parse(
  readFileSync(path.resolve(__dirname, '../../tests/contract/consent_token.json'), 'utf8'),
) as ConsentCases;

describe('consent tokens the host accepts', () => {
  const home = '/home/ada';

  it.each(shared.cases)('$name', (c) => {
    const fill = (text: string) => text.replaceAll('{home}', home);
    const args = c.cwd === undefined ? { command: c.command } : { command: c.command, cwd: fill(c.cwd) };
    expect(consentToken(RUN, args)).toBe(fill(c.token));
    // The host's side of each case receives command and folder trimmed.
    const sent = argsToSend(RUN, args);
    expect(sent.command).toBe(trimWhiteSpace(c.command));
    if (c.cwd !== undefined) expect(sent.cwd).toBe(trimWhiteSpace(fill(c.cwd)));
  });
});

