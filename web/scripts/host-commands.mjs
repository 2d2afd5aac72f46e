// Writes the page's list of host commands from the host's own table, so a row
// added to src/app/command_table.cpp is all the page needs to call it with its
// keys, and beside it the codes a failed reply carries (src/core/result.h). The
// CMake build runs it once orvane-invoke is built and before the page is built:
//   node scripts/host-commands.mjs ORVANE_INVOKE FILE
// FILE is written only when its text differs, so an unchanged table leaves the
// page's build alone.
import { execFileSync } from 'node:child_process';
import { readFileSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const IDENTIFIER = /^[A-Za-z_$][\w$]*$/;

/** The rows of `orvane-invoke --list` (names and keys); throws a sentence when the text is not such a table. */
export function parseCommandTable(text) {
  let table;
  try {
    table = JSON.parse(text);
  } catch {
    throw new Error('The command table is not valid JSON.');
  }
  if (!Array.isArray(table)) throw new Error('The command table is not a JSON array.');
  const seen = new Set();
  return table.map((row, index) => {
    const where = `Row ${index + 1} of the command table`;
    if (typeof row !== 'object' || row === null) throw new Error(`${where} is not an object.`);
    const { name, mode, args } = row;
    if (typeof name !== 'string' || !IDENTIFIER.test(name)) throw new Error(`${where} has no command name.`);
    // The router's modes grow; the page's list does not depend on them.
    if (typeof mode !== 'string' || mode === '') throw new Error(`${where} (${name}) has no mode.`);
    if (!Array.isArray(args) || !args.every((key) => typeof key === 'string' && IDENTIFIER.test(key))) {
      throw new Error(`${where} (${name}) does not list its argument keys as names.`);
    }
    if (seen.has(name)) throw new Error(`${where} names ${name} a second time.`);
    seen.add(name);
    return { name, args };
  });
}

const CODE = /^[a-z][a-z0-9_]*$/;

/** The names of `orvane-invoke --error-codes`; throws a sentence when the text is not such a list. */
export function parseErrorCodes(text) {
  let codes;
  try {
    codes = JSON.parse(text);
  } catch {
    throw new Error('The error code list is not valid JSON.');
  }
  if (!Array.isArray(codes) || codes.length === 0) throw new Error('The error code list is not a JSON array of names.');
  const seen = new Set();
  for (const code of codes) {
    if (typeof code !== 'string' || !CODE.test(code)) throw new Error(`The error code list holds ${JSON.stringify(code)}, which is no code name.`);
    if (seen.has(code)) throw new Error(`The error code list names ${code} a second time.`);
    seen.add(code);
  }
  return codes;
}

/**
 * The TypeScript module that holds the table's names and keys, in the table's
 * order, and the error codes in the host's order.
 */
export function renderHostCommands(rows, codes) {
  const lines = rows.map(({ name, args }) => `  ${name}: [${args.map((key) => `'${key}'`).join(', ')}],`);
  return [
    '// Generated from the host\'s command table (`orvane-invoke --list`) and its',
    '// error codes (`orvane-invoke --error-codes`) by web/scripts/host-commands.mjs',
    '// when the host is built. Do not edit: add the row to src/app/command_table.cpp',
    '// (or the code to src/core/result.h) and build.',
    '',
    '/** Every command the host builds, with its argument keys in the order its handler takes them. */',
    'export const BUILT_HOST_COMMANDS = {',
    ...lines,
    '} as const satisfies Record<string, readonly string[]>;',
    '',
    '/** Every code a failed host reply carries beside its sentence. */',
    'export const HOST_ERROR_CODES = [',
    ...codes.map((code) => `  '${code}',`),
    '] as const;',
    '',
  ].join('\n');
}

// Replaces the file whole, so the page's type check never reads half of it.
function writeIfChanged(file, text) {
  let current;
  try {
    current = readFileSync(file, 'utf8');
  } catch {
    current = undefined;
  }
  if (current === text) return false;
  const temporary = `${file}.${process.pid}.tmp`;
  writeFileSync(temporary, text);
  renameSync(temporary, file);
  return true;
}

function main(argv) {
  if (argv.length !== 2) {
    console.error('usage: node host-commands.mjs ORVANE_INVOKE FILE');
    return 2;
  }
  const [invoke, file] = argv;
  try {
    const rows = parseCommandTable(execFileSync(invoke, ['--list'], { encoding: 'utf8' }));
    const codes = parseErrorCodes(execFileSync(invoke, ['--error-codes'], { encoding: 'utf8' }));
    writeIfChanged(file, renderHostCommands(rows, codes));
    return 0;
  } catch (error) {
    console.error(`host-commands: ${error instanceof Error ? error.message : String(error)}`);
    return 1;
  }
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = main(process.argv.slice(2));
}
