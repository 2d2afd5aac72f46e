// The page against the host: the white-space rule comes from the case file in
// tests/contract/ that the host's tests read too, and the typed command map and
// its generated file are compared with the command table the built host
// prints. The consent-token cases are checked beside the engine
// (agent/consent.contract.test.ts).
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { isWhiteSpace, trimWhiteSpace } from './whiteSpace';
import { parseCommandTable, parseErrorCodes, renderHostCommands } from '../scripts/host-commands.mjs';
import { HOST_COMMANDS } from './host';
import { APP_VERSION } from './version';

const REPO = path.resolve(__dirname, '../..');
const INVOKE = path.join(REPO, 'build', 'orvane-invoke');
const HAVE_HOST = existsSync(INVOKE);
if (!HAVE_HOST) {
  console.warn(`Skipping the host command-table checks: ${INVOKE} is not built (run scripts/build.sh).`);
}

function cases<T>(file: string): T {
  return JSON.parse(readFileSync(path.join(REPO, 'tests', 'contract', file), 'utf8')) as T;
}

interface WhiteSpaceCases {
  white_space: number[];
  not_white_space: number[];
  trim: Array<{ name: string; input: string; trimmed: string }>;
}

describe('white space, as the host reads it', () => {
  const shared = cases<WhiteSpaceCases>('white_space.json');

  it('is exactly the shared set over the Basic Multilingual Plane and beyond', () => {
    const found: number[] = [];
    for (let cp = 0; cp < 0x20000; cp++) if (isWhiteSpace(cp)) found.push(cp);
    expect(found).toEqual(shared.white_space);
    for (const cp of shared.not_white_space) expect(isWhiteSpace(cp), `U+${cp.toString(16)}`).toBe(false);
  });

  it.each(shared.trim.map((c) => [c.name, c.input, c.trimmed]))('trims: %s', (_name, input, trimmed) => {
    expect(trimWhiteSpace(input)).toBe(trimmed);
  });
});

describe.skipIf(!HAVE_HOST)('the typed command map against the built host', () => {
  const run = (...args: string[]) => execFileSync(INVOKE, args, { encoding: 'utf8' }).trim();

  it('names every host command with its argument keys in order', () => {
    const table = JSON.parse(run('--list')) as Array<{ name: string; mode: string; args: string[] }>;
    const host = Object.fromEntries(table.map((row) => [row.name, row.args]));
    expect({ ...HOST_COMMANDS }).toEqual(host);
  });

  it('holds the generated list exactly as the built host writes it', () => {
    const written = readFileSync(path.join(REPO, 'web', 'core', 'hostCommands.generated.ts'), 'utf8');
    const expected = renderHostCommands(parseCommandTable(run('--list')), parseErrorCodes(run('--error-codes')));
    expect(written, 'web/core/hostCommands.generated.ts is stale: build the host to rewrite it').toBe(expected);
  });

  it('has the version the host was built with', () => {
    expect(APP_VERSION).not.toBe('');
    expect(APP_VERSION).toBe(run('--version'));
  });
});
