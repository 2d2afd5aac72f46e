// A workspace root in memory for tests: answers list_directory, read_file and
// write_file_content the way the host does (paths relative to the root,
// folders first, "Could not list" for a missing folder).
import type { FakeHandler } from '@/test/fakeBridge';

export const TEST_ROOT = '/home/user/.local/share/OrvaneBot/workspace';

export interface TestDisk {
  files: Map<string, string>;
  /** Folders whose listing fails, as a broken permission would. */
  unreadable: Set<string>;
  handlers: Record<string, FakeHandler>;
}

function parentsOf(path: string): string[] {
  const parts = path.split('/');
  return parts.slice(0, -1).map((_, i) => parts.slice(0, i + 1).join('/'));
}

function pathArg(args: Record<string, unknown> | undefined): string {
  const path = args?.path;
  return typeof path === 'string' ? path : '';
}

export function createTestDisk(initial: Record<string, string> = {}): TestDisk {
  const files = new Map(Object.entries(initial));
  const unreadable = new Set<string>();

  const list: FakeHandler = (args) => {
    const folder = pathArg(args).replace(/\/+$/, '');
    const folders = new Set<string>();
    for (const file of files.keys()) for (const parent of parentsOf(file)) folders.add(parent);
    if (unreadable.has(folder) || (folder !== '' && !folders.has(folder))) {
      throw `Could not list '${TEST_ROOT}/${folder}': No such file or directory (os error 2)`;
    }
    const below = (path: string) => (folder === '' ? path : path.startsWith(`${folder}/`) ? path.slice(folder.length + 1) : null);
    const entries = new Map<string, { name: string; is_directory: boolean; size_bytes: number }>();
    for (const [path, content] of files) {
      const rest = below(path);
      if (rest === null) continue;
      const [name, ...deeper] = rest.split('/');
      if (deeper.length > 0) entries.set(name, { name, is_directory: true, size_bytes: 4096 });
      else entries.set(name, { name, is_directory: false, size_bytes: new TextEncoder().encode(content).length });
    }
    return [...entries.values()].sort(
      (a, b) => Number(b.is_directory) - Number(a.is_directory) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0),
    );
  };

  return {
    files,
    unreadable,
    handlers: {
      get_workspace_root: () => TEST_ROOT,
      list_directory: list,
      read_file: (args) => {
        const content = files.get(pathArg(args));
        if (content === undefined) throw `Could not read '${pathArg(args)}': No such file or directory (os error 2)`;
        return content;
      },
      write_file_content: (args) => {
        files.set(pathArg(args), String(args?.content ?? ''));
        return null;
      },
    },
  };
}
