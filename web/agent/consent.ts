// The consent token binds an approval to exactly what the host will be asked
// to do; the host refuses a command or a user-area write whose token differs.
// The host picks one of two checks for a command, both on the trimmed command:
//   - a working directory it reads as a user folder: the token must be the
//     trimmed command, a line feed and the trimmed directory;
//   - anything else (the workspace): the token must be the trimmed command.
// Commands are sent trimmed too, and the token is built from the trimmed
// command, so what runs is what the token names. A user-area write is
// checked against the trimmed path. Trimming uses the host's white-space set.
import { consentTarget } from './registry';
import type { ToolArgs } from './types';
import { trimWhiteSpace } from '@/core/whiteSpace';

/** The command as the host must receive it. */
export function commandToSend(command: string): string {
  return trimWhiteSpace(command);
}

/**
 * Whether the host reads a trimmed working directory as a user folder: its
 * Linux rule is more than one character, starting with "~/" or "/". A single
 * character ("~", "/") and any relative text mean the workspace.
 */
export function isUserFolderDirectory(dir: string): boolean {
  return Array.from(dir).length > 1 && (dir.startsWith('~/') || dir.startsWith('/'));
}

/** The planned command trimmed, or undefined when the step carries none. */
export function plannedCommand(args: ToolArgs): string | undefined {
  const command = typeof args.command === 'string' ? commandToSend(args.command) : '';
  return command === '' ? undefined : command;
}

/** The planned working directory trimmed; empty when the step names none. */
export function plannedDirectory(args: ToolArgs): string {
  return typeof args.cwd === 'string' ? trimWhiteSpace(args.cwd) : '';
}

/** The token the host will compare for this step's arguments. */
export function consentToken(args: ToolArgs): string {
  const command = plannedCommand(args);
  if (command === undefined) return trimWhiteSpace(consentTarget(args));
  const dir = plannedDirectory(args);
  return isUserFolderDirectory(dir) ? `${command}\n${dir}` : command;
}

/** Exactly what will run or be written, as the approval dialog shows it; undefined for nothing. */
export function commandPreview(args: ToolArgs): string | undefined {
  const command = plannedCommand(args);
  if (command === undefined) {
    const target = trimWhiteSpace(consentTarget(args));
    return target === '' ? undefined : target;
  }
  const dir = plannedDirectory(args);
  return dir === '' ? command : `${command}\n(in ${dir})`;
}

/**
 * The arguments as the executor must send them: command and working
 * directory trimmed the host's way, so what runs is what the token names.
 */
export function argsToSend(args: ToolArgs): ToolArgs {
  const sent: ToolArgs = { ...args };
  if (typeof args.command === 'string') sent.command = commandToSend(args.command);
  if (typeof args.cwd === 'string') sent.cwd = trimWhiteSpace(args.cwd);
  return sent;
}
