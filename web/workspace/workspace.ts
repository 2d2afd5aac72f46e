// A conversation's project workspace: the folder "chat-<id>" inside the host's
// workspace root, where the agent's code is written, built and tested.
//
// Paths are checked here before anything is sent, so an obviously bad path
// fails with a sentence the model can act on; the host applies its own path
// rules to the result as well, and those are the ones that protect the disk.
// Commands run through `run` are real programs started with the user's own
// rights in the workspace folder: the folder scopes where they start, not
// what they can reach.
import { invoke } from '@/core/host';
import { logger } from '@/core/logger';
import { trimWhiteSpace } from '@/core/whiteSpace';

export const WORKSPACE_PREFIX = 'chat-';
export const MAX_ID_LENGTH = 64;
/** UTF-16 code units of a file shown whole to the model. */
export const PREVIEW_LIMIT = 204_800;
export const DEFAULT_TREE_DEPTH = 4;
export const MARKER_FILE = '.orvane-workspace';
/** Folders the file tree never enters: dependencies, build output, version control. */
export const SKIPPED_FOLDERS: ReadonlySet<string> = new Set([
  'node_modules',
  '.git',
  'dist',
  '.next',
  'target',
  '__pycache__',
]);

export const CONVERSATION_ID_REQUIRED = 'A conversation id is required to open a workspace.';
export const FILE_PATH_REQUIRED = 'A file path is required.';
export const NULL_BYTE_IN_PATH = 'File paths cannot contain null bytes.';

/** One entry of a folder listing, in the host's order. */
export interface WorkspaceEntry {
  name: string;
  isDirectory: boolean;
  sizeBytes: number;
}

/** A finished command as the host reports it. */
export interface CommandOutput {
  stdout: string;
  stderr: string;
  exitCode: number;
  truncated: boolean;
  timedOut: boolean;
}

export interface FilePreview {
  content: string;
  truncated: boolean;
}

/** The folder name for a conversation: "chat-" and the id's safe characters, at most 64 of them. */
export function workspacePrefix(conversationId: string): string {
  const safe = conversationId.replace(/[^A-Za-z0-9_-]/g, '').slice(0, MAX_ID_LENGTH);
  if (safe === '') throw new Error(CONVERSATION_ID_REQUIRED);
  return WORKSPACE_PREFIX + safe;
}

function field(value: unknown, key: string): unknown {
  return typeof value === 'object' && value !== null ? (value as Record<string, unknown>)[key] : undefined;
}

/** A host `DirectoryEntry` in the page's shape; unreadable fields read as a zero-sized file. */
export function toWorkspaceEntry(entry: unknown): WorkspaceEntry {
  const name = field(entry, 'name');
  const size = field(entry, 'size_bytes');
  return {
    name: typeof name === 'string' ? name : String(name ?? ''),
    isDirectory: field(entry, 'is_directory') === true,
    sizeBytes: typeof size === 'number' && Number.isFinite(size) ? size : 0,
  };
}

/** A list_directory reply as entries; null (or anything not a list) is no entries. */
export function toWorkspaceEntries(reply: unknown): WorkspaceEntry[] {
  return Array.isArray(reply) ? reply.map(toWorkspaceEntry) : [];
}

function toCommandOutput(reply: unknown): CommandOutput {
  const text = (key: string) => {
    const value = field(reply, key);
    return typeof value === 'string' ? value : '';
  };
  const exitCode = field(reply, 'exit_code');
  return {
    stdout: text('stdout'),
    stderr: text('stderr'),
    exitCode: typeof exitCode === 'number' ? exitCode : -1,
    truncated: field(reply, 'truncated') === true,
    timedOut: field(reply, 'timed_out') === true,
  };
}

// The first `limit` code units, one fewer when the cut would split a surrogate
// pair: half a character sent to a model provider can make it refuse the text.
function cutCodeUnits(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const last = text.charCodeAt(limit - 1);
  const splitsPair = last >= 0xd800 && last <= 0xdbff;
  return text.slice(0, splitsPair ? limit - 1 : limit);
}

export class ProjectWorkspace {
  readonly conversationId: string;
  /** The folder's name, which is also its path relative to the workspace root. */
  readonly prefix: string;
  private rootCache: string | null = null;

  constructor(conversationId: string) {
    this.conversationId = conversationId;
    this.prefix = workspacePrefix(conversationId);
  }

  /** The workspace folder as an absolute path; asked of the host once. */
  async absoluteRoot(): Promise<string> {
    if (this.rootCache === null) {
      const root = await invoke<string>('get_workspace_root');
      this.rootCache = `${root}/${this.prefix}`;
    }
    return this.rootCache;
  }

  /** The host path of a workspace-relative path; throws for a path that is empty, absolute or climbs out. */
  scoped(path: string): string {
    const trimmed = trimWhiteSpace(path);
    if (trimmed === '') throw new Error(FILE_PATH_REQUIRED);
    if (trimmed.includes('\0')) throw new Error(NULL_BYTE_IN_PATH);
    const forward = trimmed.replace(/\\/g, '/');
    if (forward.startsWith('/') || /^[A-Za-z]:/.test(forward)) {
      throw new Error(`Absolute paths are not allowed in the sandbox: "${path}"`);
    }
    if (forward.split('/').some((segment) => segment === '..')) {
      throw new Error(`Paths cannot traverse outside the sandbox: "${path}"`);
    }
    return `${this.prefix}/${forward}`;
  }

  async writeFile(path: string, content: string): Promise<void> {
    const target = this.scoped(path);
    await invoke('write_file_content', { path: target, content });
    logger.debug('sandbox.write', { path: target, bytes: content.length });
  }

  async readFile(path: string): Promise<string> {
    const text = await invoke<unknown>('read_file', { path: this.scoped(path) });
    return typeof text === 'string' ? text : '';
  }

  /** The file's text, cut to the preview limit. */
  async readForPreview(path: string): Promise<FilePreview> {
    const content = await this.readFile(path);
    if (content.length <= PREVIEW_LIMIT) return { content, truncated: false };
    return { content: cutCodeUnits(content, PREVIEW_LIMIT), truncated: true };
  }

  /** A folder's entries; the workspace folder itself for an empty path. */
  async list(path = ''): Promise<WorkspaceEntry[]> {
    const target = trimWhiteSpace(path) === '' ? this.prefix : this.scoped(path);
    return toWorkspaceEntries(await invoke<unknown>('list_directory', { path: target }));
  }

  /**
   * Every file of the workspace as sorted relative paths, at most `depth`
   * folders deep; dependency and build folders are not entered, and a
   * folder that cannot be listed is left out.
   */
  async tree(depth = DEFAULT_TREE_DEPTH): Promise<string[]> {
    const files: string[] = [];
    const walk = async (folder: string, level: number): Promise<void> => {
      if (level > depth) return;
      let entries: WorkspaceEntry[];
      try {
        entries = await this.list(folder);
      } catch {
        return;
      }
      for (const entry of entries) {
        const path = folder === '' ? entry.name : `${folder}/${entry.name}`;
        if (!entry.isDirectory) files.push(path);
        else if (!SKIPPED_FOLDERS.has(entry.name)) await walk(path, level + 1);
      }
    };
    await walk('', 0);
    // Plain code-unit order, as the default sort compares.
    return files.sort();
  }

  /**
   * Runs one command: in `absoluteDir` when given (a user folder or a path
   * the host resolves against the workspace root), else in the workspace
   * folder or its `relativeDir`. When `signal` fires, the host ends the
   * command and everything it started. `network` asks for the internet, which
   * the host gives only when the token names the command; `onRealMachine` runs
   * it as the user on the real machine (desktop_run) rather than as a workspace step.
   */
  async run(
    command: string,
    consentToken: string,
    relativeDir = '',
    absoluteDir?: string,
    signal?: AbortSignal,
    { network = false, onRealMachine = false }: { network?: boolean; onRealMachine?: boolean } = {},
  ): Promise<CommandOutput> {
    const workingDirectory =
      absoluteDir !== undefined ? absoluteDir : relativeDir !== '' ? this.scoped(relativeDir) : this.prefix;
    const where = onRealMachine ? { workingDirectory, onRealMachine } : { workingDirectory, network };
    if (signal === undefined) {
      return toCommandOutput(await invoke<unknown>('run_shell_command', { command, consentToken, ...where }));
    }
    const runId = newRunId();
    const stop = () => void invoke('cancel_shell_command', { runId }).catch(() => undefined);
    // Stopped before it began: the host remembers the stop and ends the run at once.
    if (signal.aborted) stop();
    else signal.addEventListener('abort', stop, { once: true });
    try {
      return toCommandOutput(
        await invoke<unknown>('run_shell_command', { command, consentToken, ...where, runId }),
      );
    } finally {
      signal.removeEventListener('abort', stop);
    }
  }

  /** Writes the marker file, which creates the folder, and answers the folder's absolute path. */
  async ensure(): Promise<string> {
    const marker = `conversation: ${this.conversationId}\ncreated: ${new Date().toISOString()}\n`;
    await invoke('write_file_content', { path: `${this.prefix}/${MARKER_FILE}`, content: marker });
    return this.absoluteRoot();
  }
}

let runCount = 0;

/** A run id unique in this page: the host ends the run it names on Stop. */
function newRunId(): string {
  runCount += 1;
  return `run-${Date.now().toString(36)}-${runCount}`;
}

// Kept for the page's lifetime; two ids that sanitise alike still get their
// own object, which share one folder.
const workspaces = new Map<string, ProjectWorkspace>();

/** The conversation's workspace object, made on first use. */
export function getWorkspace(conversationId: string): ProjectWorkspace {
  let workspace = workspaces.get(conversationId);
  if (!workspace) {
    workspace = new ProjectWorkspace(conversationId);
    workspaces.set(conversationId, workspace);
  }
  return workspace;
}

/** The host's report of the sandbox shell commands run in (`available`, and why not). */
export const sandboxStatus = (): Promise<unknown> => invoke('sandbox_status');
