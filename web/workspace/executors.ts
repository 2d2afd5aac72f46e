// Executors of the project-workspace, shell and user-file tools. Each reads
// its arguments, calls the workspace or the host once, and turns the reply
// into a ToolResult. Failures are thrown, not caught: the registry turns a
// thrown page error or a host sentence into the failed step's output.
//
// The runner hands over commands and working directories already trimmed the
// host's way (the consent token is built from the trimmed text); they are
// trimmed again here with the same routine so a direct call binds the same way.
import { invoke } from '@/core/host';
import { requireStringArg } from '@/agent/toolArgs';
import type { ToolArgs, ToolContext, ToolExecutor, ToolResult } from '@/agent/types';
import { trimWhiteSpace } from '@/core/whiteSpace';
import { getWorkspace, type CommandOutput } from './workspace';

export const NO_OUTPUT = '(no output)';
export const EMPTY_WORKSPACE = '(workspace is empty)';
export const TRUNCATED_MARK = '[truncated]';

function result(ok: boolean, output: string, start: number): ToolResult {
  return { ok, output, durationMs: Date.now() - start };
}

function tokenOf(context: ToolContext): string {
  return context.consentToken ?? '';
}

// Every command carries its token, asked or not; it asks for the network only
// when the user allowed the step.
function wantsNetwork(context: ToolContext): boolean {
  return context.consented === true;
}

/** File content as the model sent it; anything but non-empty text writes an empty file. */
function contentArg(args: ToolArgs): string {
  return requireStringArg(args, 'content', false);
}

function commandArg(args: ToolArgs): string {
  const command = trimWhiteSpace(requireStringArg(args, 'command'));
  if (command === '') throw new Error('Tool argument "command" must be a non-empty string.');
  return command;
}

function wroteText(content: string, path: string): string {
  return `Wrote ${content.length} bytes to ${path}`;
}

/** What a command printed: stdout and stderr, each when not empty, or "(no output)". */
export function commandText(output: CommandOutput): string {
  const text = trimWhiteSpace([output.stdout, output.stderr].filter((part) => part !== '').join('\n'));
  return text === '' ? NO_OUTPUT : text;
}

/** The host's line for a step that ran without a network and failed for want of it. */
export const NO_NETWORK_NOTE = 'This step has no network, so it could not reach the internet.';

// Lines the host's sandbox puts at the head of a failed step's stderr. They go
// first in the step's output, so the re-plan starts from what kept the step
// from working (no network, a hidden place) even when the program printed a lot.
const SANDBOX_NOTE_LINE = /^(?:This step has no network, |The sandbox hides )[^\n]*\n/;

function neededNetwork(output: CommandOutput): boolean {
  return output.exitCode !== 0 && !output.timedOut && output.stderr.startsWith(`${NO_NETWORK_NOTE}\n`);
}

// A finished command's result; one that failed for want of the network says so.
function commandResult(output: CommandOutput, start: number): ToolResult {
  const ran = result(!output.timedOut && output.exitCode === 0, withExitLine(output), start);
  return neededNetwork(output) ? { ...ran, neededNetwork: true } : ran;
}

function withExitLine(output: CommandOutput): string {
  let stderr = output.stderr;
  const notes: string[] = [];
  for (let line = SANDBOX_NOTE_LINE.exec(stderr); line; line = SANDBOX_NOTE_LINE.exec(stderr)) {
    notes.push(line[0]);
    stderr = stderr.slice(line[0].length);
  }
  return `${notes.join('')}exit ${output.exitCode}\n${commandText({ ...output, stderr })}`;
}

export const sandboxWriteFileExecutor: ToolExecutor = async (args, context) => {
  const start = Date.now();
  const path = requireStringArg(args, 'path');
  const content = contentArg(args);
  await getWorkspace(context.conversationId).writeFile(path, content);
  return result(true, wroteText(content, path), start);
};

export const sandboxReadFileExecutor: ToolExecutor = async (args, context) => {
  const start = Date.now();
  const path = requireStringArg(args, 'path');
  const preview = await getWorkspace(context.conversationId).readForPreview(path);
  return result(true, preview.truncated ? `${preview.content}\n\n${TRUNCATED_MARK}` : preview.content, start);
};

export const sandboxListFilesExecutor: ToolExecutor = async (_args, context) => {
  const start = Date.now();
  const files = await getWorkspace(context.conversationId).tree();
  return result(true, files.length === 0 ? EMPTY_WORKSPACE : files.join('\n'), start);
};

export const sandboxRunExecutor: ToolExecutor = async (args, context) => {
  const start = Date.now();
  const command = commandArg(args);
  const workspace = getWorkspace(context.conversationId);
  const output = await workspace.run(command, tokenOf(context), '', undefined, context.signal, { network: wantsNetwork(context) });
  // A time-out has no meaningful exit code; the host's time-limit sentence says it all.
  if (output.timedOut) return result(false, commandText(output), start);
  return commandResult(output, start);
};

export const desktopRunExecutor: ToolExecutor = async (args, context) => {
  const start = Date.now();
  const command = commandArg(args);
  const cwd = typeof args.cwd === 'string' ? trimWhiteSpace(args.cwd) : '';
  const workspace = getWorkspace(context.conversationId);
  // "~…" and absolute paths go to the host as written (user folders); any
  // other folder lies in this conversation's own folder. Wherever it runs, it
  // runs on the real machine as the user.
  const asWritten = cwd.startsWith('~') || cwd.startsWith('/') || /^[A-Za-z]:/.test(cwd);
  const output = await workspace.run(command, tokenOf(context), asWritten ? '' : cwd, asWritten ? cwd : undefined, context.signal, {
    onRealMachine: true,
  });
  return commandResult(output, start);
};

export const desktopWriteFileExecutor: ToolExecutor = async (args, context) => {
  const start = Date.now();
  const path = requireStringArg(args, 'path');
  const content = contentArg(args);
  await invoke('write_user_file', { path, content, consentToken: tokenOf(context) });
  return result(true, wroteText(content, path), start);
};
