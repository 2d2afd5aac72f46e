// @vitest-environment node
// The generator of the page's host command list and error codes, run as the
// build runs it against a stand-in for orvane-invoke that prints a table and a
// code list of our choosing.
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { parseCommandTable, parseErrorCodes, renderHostCommands } from './host-commands.mjs';

const SCRIPT = path.join(__dirname, 'host-commands.mjs');
const LONG_AGO = new Date(2000, 0, 1);

const TABLE = [
  { name: 'get_system_info', mode: 'sync', args: [] },
  { name: 'run_shell_command', mode: 'async', args: ['command', 'consentToken'] },
  { name: 'wait_for_window', mode: 'blocking', args: ['title'] },
];
const CODES = ['failed', 'unknown_command', 'blocked'];
const rendered = () => renderHostCommands(parseCommandTable(JSON.stringify(TABLE)), CODES);

describe('reading the table', () => {
  it('keeps names and keys in the table order, whatever the mode', () => {
    expect(parseCommandTable(JSON.stringify(TABLE))).toEqual([
      { name: 'get_system_info', args: [] },
      { name: 'run_shell_command', args: ['command', 'consentToken'] },
      { name: 'wait_for_window', args: ['title'] },
    ]);
  });

  it.each([
    ['not JSON', 'usage: orvane-invoke', 'The command table is not valid JSON.'],
    ['not an array', '{"name":"a"}', 'The command table is not a JSON array.'],
    ['a row that is no object', '[1]', 'Row 1 of the command table is not an object.'],
    ['no name', '[{"mode":"sync","args":[]}]', 'Row 1 of the command table has no command name.'],
    ['a name that is no identifier', `[{"name":"a'b","mode":"sync","args":[]}]`, 'Row 1 of the command table has no command name.'],
    ['no mode', '[{"name":"a","args":[]}]', 'Row 1 of the command table (a) has no mode.'],
    ['no keys', '[{"name":"a","mode":"sync"}]', 'Row 1 of the command table (a) does not list its argument keys as names.'],
    ['a key that is no name', '[{"name":"a","mode":"sync","args":["x y"]}]', 'Row 1 of the command table (a) does not list its argument keys as names.'],
    [
      'a name twice',
      '[{"name":"a","mode":"sync","args":[]},{"name":"a","mode":"async","args":[]}]',
      'Row 2 of the command table names a a second time.',
    ],
  ])('refuses %s', (_case, text, sentence) => {
    expect(() => parseCommandTable(text)).toThrow(sentence);
  });
});

describe('reading the error codes', () => {
  it('keeps the names in the host order', () => {
    expect(parseErrorCodes(JSON.stringify(CODES))).toEqual(CODES);
  });

  it.each([
    ['not JSON', 'usage: orvane-invoke', 'The error code list is not valid JSON.'],
    ['not an array', '{"failed":0}', 'The error code list is not a JSON array of names.'],
    ['an empty list', '[]', 'The error code list is not a JSON array of names.'],
    ['a number', '["failed",3]', 'The error code list holds 3, which is no code name.'],
    ['a name that would break the module', `["fail'ed"]`, `The error code list holds "fail'ed", which is no code name.`],
    ['a name twice', '["failed","blocked","failed"]', 'The error code list names failed a second time.'],
  ])('refuses %s', (_case, text, sentence) => {
    expect(() => parseErrorCodes(text)).toThrow(sentence);
  });
});

describe('the module it writes', () => {
  it('lists each command with its quoted keys under one typed constant', () => {
    const text = rendered();
    expect(text).toContain(
      [
        'export const BUILT_HOST_COMMANDS = {',
        '  get_system_info: [],',
        "  run_shell_command: ['command', 'consentToken'],",
        "  wait_for_window: ['title'],",
        '} as const satisfies Record<string, readonly string[]>;',
        '',
      ].join('\n'),
    );
    expect(text.startsWith('// Generated from')).toBe(true);
  });

  it('lists the error codes in the host order under their own constant', () => {
    expect(rendered()).toContain(
      ['export const HOST_ERROR_CODES = [', "  'failed',", "  'unknown_command',", "  'blocked',", '] as const;', ''].join('\n'),
    );
  });
});

describe('run as the build runs it', () => {
  let dir: string;
  let fakeInvoke: string;
  const useTable = (output: string, exitCode = 0, codes = JSON.stringify(CODES)) => {
    writeFileSync(
      fakeInvoke,
      `#!/bin/sh\nif [ "$1" = --error-codes ]; then echo '${codes}'; exit 0; fi\n` +
        `[ "$1" = --list ] || exit 2\ncat <<'EOF'\n${output}\nEOF\nexit ${exitCode}\n`,
    );
    chmodSync(fakeInvoke, 0o755);
  };
  const generate = (file: string) => spawnSync(process.execPath, [SCRIPT, fakeInvoke, file], { encoding: 'utf8' });
  const age = (file: string) => utimesSync(file, LONG_AGO, LONG_AGO);
  const mtime = (file: string) => statSync(file).mtimeMs;

  beforeEach(() => {
    dir = mkdtempSync(path.join(os.tmpdir(), 'host-commands-'));
    fakeInvoke = path.join(dir, 'orvane-invoke');
  });
  afterEach(() => rmSync(dir, { recursive: true, force: true }));

  it('writes the file from the table, then leaves it alone while the table stays the same', () => {
    const page = path.join(dir, 'page.ts');
    useTable(JSON.stringify(TABLE));
    expect(generate(page).status).toBe(0);
    expect(readFileSync(page, 'utf8')).toBe(rendered());

    age(page);
    expect(generate(page).status).toBe(0);
    expect(mtime(page)).toBe(LONG_AGO.getTime());
    expect(readdirSync(dir).sort()).toEqual(['orvane-invoke', 'page.ts']);
  });

  it('rewrites a file edited by hand', () => {
    const page = path.join(dir, 'page.ts');
    useTable(JSON.stringify(TABLE));
    writeFileSync(page, 'export const BUILT_HOST_COMMANDS = {};\n');
    age(page);
    expect(generate(page).status).toBe(0);
    expect(readFileSync(page, 'utf8')).toBe(rendered());
    expect(mtime(page)).toBeGreaterThan(LONG_AGO.getTime());
  });

  it('fails with the reason and keeps the last good file when the host gives no table', () => {
    const page = path.join(dir, 'page.ts');
    useTable(JSON.stringify(TABLE));
    generate(page);
    const good = readFileSync(page, 'utf8');
    for (const [output, exitCode, codes] of [
      ['[{"name":"a","mode":"sync"}]', 0, JSON.stringify(CODES)],
      [JSON.stringify(TABLE), 1, JSON.stringify(CODES)],
      [JSON.stringify(TABLE), 0, '["failed","failed"]'],
    ] as const) {
      useTable(output, exitCode, codes);
      const result = generate(page);
      expect(result.status).toBe(1);
      expect(result.stderr).toMatch(/^host-commands: /);
      expect(readFileSync(page, 'utf8')).toBe(good);
    }
  });
});
