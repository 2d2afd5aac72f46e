// The consent token binds an approval to exactly what the host will be asked
// to do; the host refuses a command or a user-area write whose token differs.
// The host picks one of two checks for a command, both on the trimmed command:
//   - a working directory it reads as a user folder: the token must be the
//     trimmed command, a line feed and the trimmed directory;
//   - anything else (the workspace): the token must be the trimmed command.
// Commands are sent trimmed too, and the token is built from the trimmed
// command, so what runs is what the token names. A user-area write is
// checked against the trimmed path. Trimming uses the host's white-space set.
// What a step binds is declared on its tool (its `consent`), never guessed
// from argument names.
import type { ToolArgs, ToolConsent } from './types';
import { trimWhiteSpace } from '@/core/whiteSpace';

/** The command as the host must receive it. */
export function commandToSend(command: string): string {
  return trimWhiteSpace(command);
}

/**
 * Whether the host reads a trimmed working directory as a user folder: its
 * Linux rule is the home ("~" or "~/…") or an absolute path other than "/".
 * "/" alone and any relative text mean the workspace.
 */
export function isUserFolderDirectory(dir: string): boolean {
  if (dir === '~' || dir.startsWith('~/')) return true;
  return Array.from(dir).length > 1 && dir.startsWith('/');
}

function textOf(args: ToolArgs, key: string | undefined): string | undefined {
  if (key === undefined) return undefined;
  const value = args[key];
  return typeof value === 'string' ? value : undefined;
}

/** The planned command trimmed, or undefined when the tool runs none or the step carries none. */
export function plannedCommand(consent: ToolConsent, args: ToolArgs): string | undefined {
  if (consent.kind !== 'command') return undefined;
  const command = commandToSend(textOf(args, consent.command) ?? '');
  return command === '' ? undefined : command;
}

/** The planned working directory trimmed; empty when the step names none. */
export function plannedDirectory(consent: ToolConsent, args: ToolArgs): string {
  if (consent.kind !== 'command') return '';
  return trimWhiteSpace(textOf(args, consent.folder) ?? '');
}

/** The trimmed target path a step acts on; empty when the tool has none or the step names none. */
export function plannedTarget(consent: ToolConsent, args: ToolArgs): string {
  if (consent.kind !== 'target') return '';
  return trimWhiteSpace(textOf(args, consent.path) ?? '');
}

/** The token the host will compare for this step's arguments. */
export function consentToken(consent: ToolConsent, args: ToolArgs): string {
  const command = plannedCommand(consent, args);
  if (command === undefined) return plannedTarget(consent, args);
  const dir = plannedDirectory(consent, args);
  return isUserFolderDirectory(dir) ? `${command}\n${dir}` : command;
}

/** Exactly what will run or be written, as the approval dialog shows it; undefined for nothing. */
export function commandPreview(consent: ToolConsent, args: ToolArgs): string | undefined {
  const command = plannedCommand(consent, args);
  if (command === undefined) {
    const target = plannedTarget(consent, args);
    return target === '' ? undefined : target;
  }
  const dir = plannedDirectory(consent, args);
  return dir === '' ? command : `${command}\n(in ${dir})`;
}

/**
 * The arguments as the executor must send them: command and working
 * directory trimmed the host's way, so what runs is what the token names.
 */
export function argsToSend(consent: ToolConsent, args: ToolArgs): ToolArgs {
  const sent: ToolArgs = { ...args };
  if (consent.kind !== 'command') return sent;
  for (const key of [consent.command, consent.folder]) {
    const value = textOf(args, key);
    if (key !== undefined && value !== undefined) sent[key] = trimWhiteSpace(value);
  }
  return sent;
}
