// Entries of the project-workspace, shell and user-file tools. sandbox_run's
// text says what the host's sandbox lets a workspace program see and change.
import {
  desktopRunExecutor,
  desktopWriteFileExecutor,
  sandboxListFilesExecutor,
  sandboxReadFileExecutor,
  sandboxRunExecutor,
  sandboxWriteFileExecutor,
} from '@/workspace/executors';
import { NO_CONSENT, optionalArg, requiredArg } from '@/agent/toolArgs';
import type { ToolDefinition } from '@/agent/types';
import { oneLine } from '@/core/text';
import { trimWhiteSpace } from '@/core/whiteSpace';
import { workspaceExportExecutor } from './workspaceExport';

export const sandboxWriteFile: ToolDefinition = {
  name: 'sandbox_write_file',
  description:
    "Create or overwrite a file inside this conversation's project workspace folder. Use this for all code you write.",
  parameters: {
    path: requiredArg('text', 'relative path, e.g. src/index.html'),
    content: optionalArg('text', 'full file contents'),
  },
  consent: { kind: 'target', path: 'path', content: 'content' },
  risk: 'safe',
  touchesDesktop: false,
  execute: sandboxWriteFileExecutor,
};

export const sandboxReadFile: ToolDefinition = {
  name: 'sandbox_read_file',
  description: 'Read a file from the project workspace.',
  parameters: { path: requiredArg('text', 'relative path') },
  consent: { kind: 'target', path: 'path' },
  risk: 'safe',
  touchesDesktop: false,
  execute: sandboxReadFileExecutor,
};

export const sandboxListFiles: ToolDefinition = {
  name: 'sandbox_list_files',
  description: 'List every file currently in the project workspace.',
  parameters: {},
  consent: NO_CONSENT,
  risk: 'safe',
  touchesDesktop: false,
  execute: sandboxListFilesExecutor,
};

export const sandboxRun: ToolDefinition = {
  name: 'sandbox_run',
  description:
    'Run a build or test command in the project workspace folder, in a sandbox: it sees the system and the ' +
    "user's ordinary folders read-only, writes only this folder, and reaches the internet only when the user allows it.",
  parameters: { command: requiredArg('text', 'e.g. npm install, npm run build') },
  consent: { kind: 'command', command: 'command' },
  risk: 'elevated',
  touchesDesktop: false,
  execute: sandboxRunExecutor,
};

export const desktopRun: ToolDefinition = {
  name: 'desktop_run',
  description:
    'Run ONE bare command on the real machine as the user (no shell: no chaining, pipes, or quoting tricks), e.g. git push ' +
    "or gh pr create: with the user's files, sign-ins, network and desktop session. Defaults to the project workspace; pass " +
    'cwd (~, a ~/ or absolute user directory) for work that belongs elsewhere. Start servers and window programs detached ' +
    '("setsid -f …") so the step returns at once; stop them with "pkill -f …". Always requires explicit approval.',
  parameters: {
    command: requiredArg('text', 'command line, single command only'),
    cwd: optionalArg('text', 'optional working directory, e.g. ~/Desktop/my-app'),
  },
  optionalNoteAfter: 'cwd',
  consent: { kind: 'command', command: 'command', folder: 'cwd' },
  risk: 'critical',
  touchesDesktop: true,
  execute: desktopRunExecutor,
};

export const desktopWriteFile: ToolDefinition = {
  name: 'desktop_write_file',
  description:
    'Create or overwrite ONE file anywhere in the user profile (Desktop, Documents, …). Always requires explicit approval. ' +
    'Use sandbox_write_file for project code.',
  parameters: {
    path: requiredArg('text', 'absolute path or ~ relative path, e.g. ~/Desktop/notes.txt'),
    content: optionalArg('text', 'full file contents'),
  },
  consent: { kind: 'target', path: 'path', content: 'content' },
  risk: 'critical',
  touchesDesktop: true,
  execute: desktopWriteFileExecutor,
  describeStep: (args) => `This writes a file at ${userPath(args.path)} on your machine, replacing any file of that name.`,
};

/** A user path from a step's arguments, on one line; a stand-in when the step names none. */
export function userPath(value: unknown): string {
  const path = typeof value === 'string' ? oneLine(trimWhiteSpace(value)) : '';
  return path || 'a path in your user folders';
}

export const workspaceExport: ToolDefinition = {
  name: 'workspace_export',
  description:
    "Copy this conversation's project workspace to a folder in the user profile, zipped, e.g. ~/Desktop/my-site.zip. " +
    'Use when the user wants the project on their machine.',
  parameters: { destination: requiredArg('text', 'target zip path, e.g. ~/Desktop/website.zip') },
  consent: { kind: 'target', path: 'destination' },
  risk: 'elevated',
  touchesDesktop: true,
  execute: workspaceExportExecutor,
  describeStep: (args) => {
    const destination = typeof args.destination === 'string' ? oneLine(trimWhiteSpace(args.destination)) : '';
    return destination
      ? `This writes a ZIP of this conversation's workspace to ${destination}.`
      : "This writes a ZIP of this conversation's workspace to a path in your user folders.";
  },
};
