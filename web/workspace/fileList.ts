// What the Files pane shows, without React: loading one folder of the
// workspace root, the search filter, folder navigation and the icon kinds.
import { invoke, isDesktop } from '@/core/host';
import { trimWhiteSpace } from '@/core/whiteSpace';
import { toWorkspaceEntries, type WorkspaceEntry } from './workspace';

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

/** The entries whose name holds the trimmed query, letter case ignored; all for an empty query. */
export function filterEntries(entries: readonly WorkspaceEntry[], query: string): WorkspaceEntry[] {
  const wanted = trimWhiteSpace(query).toLowerCase();
  return wanted === '' ? [...entries] : entries.filter((entry) => entry.name.toLowerCase().includes(wanted));
}

/** The folder one level up; "" is the workspace root. */
export function parentFolder(folder: string): string {
  const cut = folder.lastIndexOf('/');
  return cut < 0 ? '' : folder.slice(0, cut);
}

export function childFolder(folder: string, name: string): string {
  return folder === '' ? name : `${folder}/${name}`;
}

export type FolderLoad = { ok: true; root: string; entries: WorkspaceEntry[] } | { ok: false; error: string };

/**
 * One folder of the workspace root ("" for the root itself) and the root's
 * absolute path, asked at the same time. A host refusal arrives as a bare
 * sentence and shows the fixed text; a page error shows its own message.
 */
export async function loadWorkspaceFolder(folder: string): Promise<FolderLoad> {
  if (!isDesktop()) return { ok: false, error: DESKTOP_ONLY_MESSAGE };
  try {
    const [root, listing] = await Promise.all([
      invoke<unknown>('get_workspace_root'),
      invoke<unknown>('list_directory', { path: folder === '' ? null : folder }),
    ]);
    return { ok: true, root: String(root), entries: toWorkspaceEntries(listing) };
  } catch (error) {
    return { ok: false, error: error instanceof Error ? error.message : LIST_FAILED_MESSAGE };
  }
}
