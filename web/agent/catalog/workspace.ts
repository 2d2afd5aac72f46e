// Entries of the project-workspace, shell and user-file tools.
import type { ToolDefinition } from '../types';
import { notAvailable } from './notAvailable';

export const sandboxWriteFile: ToolDefinition = {
  name: 'sandbox_write_file',
  description: 'Create or overwrite a file inside the isolated project workspace. Use this for all code you write.',
  parameters: { path: 'relative path, e.g. src/index.html', content: 'full file contents' },
  risk: 'safe',
  touchesDesktop: false,
  execute: notAvailable,
};

export const sandboxReadFile: ToolDefinition = {
  name: 'sandbox_read_file',
  description: 'Read a file from the project workspace.',
  parameters: { path: 'relative path' },
  risk: 'safe',
  touchesDesktop: false,
  execute: notAvailable,
};

export const sandboxListFiles: ToolDefinition = {
  name: 'sandbox_list_files',
  description: 'List every file currently in the project workspace.',
  parameters: {},
  risk: 'safe',
  touchesDesktop: false,
  execute: notAvailable,
};

export const sandboxRun: ToolDefinition = {
  name: 'sandbox_run',
  description: 'Run a build or test command inside the project workspace. Cannot touch anything outside it.',
  parameters: { command: 'e.g. npm install, npm run build' },
  risk: 'elevated',
  touchesDesktop: false,
  execute: notAvailable,
};

export const desktopRun: ToolDefinition = {
  name: 'desktop_run',
  description:
    'Run ONE bare command on the real machine (no shell: no chaining, pipes, or quoting tricks), e.g. git push or vercel deploy. ' +
    'Defaults to the project workspace; pass cwd (a ~/ or absolute user directory) for work that belongs elsewhere. ' +
    'Always requires explicit approval.',
  parameters: {
    command: 'command line, single command only',
    cwd: 'optional working directory, e.g. ~/Desktop/my-app',
    required: 'false',
  },
  risk: 'critical',
  touchesDesktop: true,
  execute: notAvailable,
};

export const desktopWriteFile: ToolDefinition = {
  name: 'desktop_write_file',
  description:
    'Create or overwrite ONE file anywhere in the user profile (Desktop, Documents, …). Always requires explicit approval. ' +
    'Use sandbox_write_file for project code.',
  parameters: { path: 'absolute path or ~ relative path, e.g. ~/Desktop/notes.txt', content: 'full file contents' },
  risk: 'critical',
  touchesDesktop: true,
  execute: notAvailable,
};

export const workspaceExport: ToolDefinition = {
  name: 'workspace_export',
  description:
    "Copy this conversation's project workspace to a folder in the user profile, zipped, e.g. ~/Desktop/my-site.zip. " +
    'Use when the user wants the project on their machine.',
  parameters: { destination: 'target zip path, e.g. ~/Desktop/website.zip' },
  risk: 'elevated',
  touchesDesktop: true,
  execute: notAvailable,
};
