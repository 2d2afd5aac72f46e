// What the Files pane shows, without React: loading one folder of the
// workspace root, the search filter, folder navigation and the icon kinds.
import { invoke, isDesktop } from '@/core/host';
import { trimWhiteSpace } from '@/core/whiteSpace';
import { listConversations } from '@/memory/database';
import type { Conversation } from '@/memory/types';
import { toWorkspaceEntries, workspacePrefix, type WorkspaceEntry } from './workspace';

export const DESKTOP_ONLY_MESSAGE = 'Workspace files are available in the desktop app.';
export const LIST_FAILED_MESSAGE = 'Could not list workspace files.';

export type FileKind = 'folder' | 'image' | 'code' | 'document' | 'file';

const KIND_BY_EXTENSION: ReadonlyMap<string, FileKind> = new Map([
  ...['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'ico'].map((ext) => [ext, 'image'] as const),
  ...['ts', 'tsx', 'js', 'jsx', 'py', 'rs', 'json', 'html', 'css', 'md', 'yml', 'yaml', 'toml'].map(
    (ext) => [ext, 'code'] as const,
  ),
  ...['txt', 'pdf', 'doc', 'docx', 'csv'].map((ext) => [ext, 'document'] as const),
]);

/** The icon kind of an entry: by the lower-cased text after the name's last ".". */
export function fileKind(entry: Pick<WorkspaceEntry, 'name' | 'isDirectory'>): FileKind {
  if (entry.isDirectory) return 'folder';
  const dot = entry.name.lastIndexOf('.');
  if (dot < 0) return 'file';
  return KIND_BY_EXTENSION.get(entry.name.slice(dot + 1).toLowerCase()) ?? 'file';
}

/**
 * The entries whose name, or the title of the conversation the folder
 * belongs to, holds the trimmed query, letter case ignored; all for an empty query.
 */
export function filterEntries(
  entries: readonly WorkspaceEntry[],
  query: string,
  titles: ReadonlyMap<string, string> = new Map(),
): WorkspaceEntry[] {
  const wanted = trimWhiteSpace(query).toLowerCase();
  if (wanted === '') return [...entries];
  const holds = (text: string | undefined) => text !== undefined && text.toLowerCase().includes(wanted);
  return entries.filter((entry) => holds(entry.name) || (entry.isDirectory && holds(titles.get(entry.name))));
}

// As many conversations as one page of the host's list holds.
const TITLE_LOOKUP_LIMIT = 500;

/**
 * The title of each saved conversation by the name of its workspace folder,
 * so the root's "chat-4f5881bd-…" folders can be told apart; empty when the
 * conversations cannot be read.
 */
export async function conversationTitles(
  list: (limit: number) => Promise<Conversation[]> = (limit) => listConversations(limit),
): Promise<Map<string, string>> {
  const titles = new Map<string, string>();
  try {
    for (const conversation of await list(TITLE_LOOKUP_LIMIT)) {
      const title = trimWhiteSpace(conversation.title);
      if (title === '' || conversation.id === '') continue;
      let folder: string;
      try {
        folder = workspacePrefix(conversation.id);
      } catch {
        continue;
      }
      if (!titles.has(folder)) titles.set(folder, title);
    }
  } catch {
    // Titles are a help, not the listing: without them the folder names show.
  }
  return titles;
}

/** The folder one level up; "" is the workspace root. */
export function parentFolder(folder: string): string {
  const cut = folder.lastIndexOf('/');
  return cut < 0 ? '' : folder.slice(0, cut);
}

export function childFolder(folder: string, name: string): string {
  return folder === '' ? name : `${folder}/${name}`;
}

export type FolderLoad =
  | { ok: true; root: string; entries: WorkspaceEntry[]; titles: ReadonlyMap<string, string> }
  | { ok: false; error: string };

/**
 * One folder of the workspace root ("" for the root itself), the root's
 * absolute path and, at the root, the conversations' titles, asked at the same time. A host refusal arrives as a bare
 * sentence and shows the fixed text; a page error shows its own message.
 */
export async function loadWorkspaceFolder(folder: string): Promise<FolderLoad> {
  if (!isDesktop()) return { ok: false, error: DESKTOP_ONLY_MESSAGE };
  try {
    const [root, listing, titles] = await Promise.all([
      invoke<unknown>('get_workspace_root'),
      invoke<unknown>('list_directory', { path: folder === '' ? null : folder }),
      // Only the root holds the conversations' folders.
      folder === '' ? conversationTitles() : new Map<string, string>(),
    ]);
    return { ok: true, root: String(root), entries: toWorkspaceEntries(listing), titles };
  } catch (error) {
    return { ok: false, error: error instanceof Error ? error.message : LIST_FAILED_MESSAGE };
  }
}
