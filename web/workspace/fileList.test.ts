// The Files pane's logic: icon kinds, the search filter, folder navigation and
// loading one folder through the fake host.
import { describe, expect, it } from 'vitest';
import { installFakeBridge } from '@/test/fakeBridge';
import {
  DESKTOP_ONLY_MESSAGE,
  LIST_FAILED_MESSAGE,
  childFolder,
  conversationTitles,
  fileKind,
  filterEntries,
  loadWorkspaceFolder,
  parentFolder,
} from './fileList';
import type { Conversation } from '@/memory/types';
import type { WorkspaceEntry } from './workspace';

describe('fileKind', () => {
  it.each([
    ['photo.PNG', 'image'],
    ['a.jpeg', 'image'],
    ['favicon.ico', 'image'],
    ['index.tsx', 'code'],
    ['main.rs', 'code'],
    ['Cargo.toml', 'code'],
    ['README.md', 'code'],
    ['notes.txt', 'document'],
    ['report.final.DOCX', 'document'],
    ['data.csv', 'document'],
    ['Makefile', 'file'],
    ['.gitignore', 'file'],
    ['archive.tar.gz', 'file'],
    ['trailing.', 'file'],
  ])('%j is %s', (name, kind) => {
    expect(fileKind({ name, isDirectory: false })).toBe(kind);
  });

  it('calls any folder a folder, whatever its name', () => {
    expect(fileKind({ name: 'assets.png', isDirectory: true })).toBe('folder');
  });
});

describe('filterEntries', () => {
  const entries: WorkspaceEntry[] = ['src', 'README.md', 'readme-old.txt', 'index.html'].map((name) => ({
    name,
    isDirectory: name === 'src',
    sizeBytes: 1,
  }));
  const names = (query: string) => filterEntries(entries, query).map((e) => e.name);

  it.each([
    ['', ['src', 'README.md', 'readme-old.txt', 'index.html']],
    ['  ', ['src', 'README.md', 'readme-old.txt', 'index.html']],
    ['ReadMe', ['README.md', 'readme-old.txt']],
    ['\u00a0.HTML ', ['index.html']],
    ['zzz', []],
  ])('%j keeps %j', (query, kept) => {
    expect(names(query)).toEqual(kept);
  });
  it('finds a conversation folder by its title too, but not a file by a title', () => {
    const titles = new Map([['src', 'Landing page'], ['index.html', 'Landing page']]);
    expect(filterEntries(entries, 'landing', titles).map((e) => e.name)).toEqual(['src']);
  });
});

describe('folder navigation', () => {
  it.each([
    ['chat-a/src/lib', 'chat-a/src'],
    ['chat-a', ''],
    ['', ''],
  ])('up from %j is %j', (folder, parent) => {
    expect(parentFolder(folder)).toBe(parent);
  });

  it('opens a child of the root by its name and of a folder by the joined path', () => {
    expect(childFolder('', 'chat-a')).toBe('chat-a');
    expect(childFolder('chat-a', 'src')).toBe('chat-a/src');
  });
});

describe('conversationTitles', () => {
  const conversation = (id: string, title: string) => ({ id, title }) as Conversation;

  it('names each folder by its conversation, the first of two that share a folder, skipping blank titles', async () => {
    const titles = await conversationTitles(async (limit) => {
      expect(limit).toBe(500);
      return [
        conversation('4f5881bd-1c2d', ' Отчёт за май '),
        conversation('chat/7 ü', 'Seven'),
        conversation('chat7', 'Later seven'),
        conversation('x', '  '),
        conversation('!!!', 'No folder'),
      ];
    });
    expect([...titles]).toEqual([
      ['chat-4f5881bd-1c2d', 'Отчёт за май'],
      ['chat-chat7', 'Seven'],
    ]);
  });

  it('answers no titles when the conversations cannot be read', async () => {
    await expect(conversationTitles(() => Promise.reject('cannot open database: locked'))).resolves.toEqual(new Map());
  });
});

describe('loadWorkspaceFolder', () => {
  it('outside the desktop app answers the desktop-only text', async () => {
    await expect(loadWorkspaceFolder('')).resolves.toEqual({ ok: false, error: DESKTOP_ONLY_MESSAGE });
  });

  it('asks for the root and the listing, null for the root folder, and at the root the conversations\' titles', async () => {
    const bridge = installFakeBridge({
      get_workspace_root: () => '/w',
      list_directory: () => [{ name: 'chat-a', is_directory: true, size_bytes: 0 }],
      db_list_conversations: () => [{ id: 'a', title: 'Trip plans' }],
    });
    await expect(loadWorkspaceFolder('')).resolves.toEqual({
      ok: true,
      root: '/w',
      entries: [{ name: 'chat-a', isDirectory: true, sizeBytes: 0 }],
      titles: new Map([['chat-a', 'Trip plans']]),
    });
    await expect(loadWorkspaceFolder('chat-a/src')).resolves.toMatchObject({ ok: true, titles: new Map() });
    expect(bridge.calls.filter((c) => c.cmd === 'list_directory').map((c) => c.args)).toEqual([
      { path: null },
      { path: 'chat-a/src' },
    ]);
    expect(bridge.calls.filter((c) => c.cmd === 'db_list_conversations')).toHaveLength(1);
  });

  it.each<[string, () => unknown, string]>([
    ['a host sentence shows the fixed text', () => {
      throw "Could not list '/w/gone': No such file or directory (os error 2)";
    }, LIST_FAILED_MESSAGE],
    // The host module hands every rejection on as text, so a bridge error reads the same.
    ['a bridge error shows the fixed text', () => {
      throw new Error('listing broke');
    }, LIST_FAILED_MESSAGE],
  ])('%s', async (_name, listing, error) => {
    installFakeBridge({ get_workspace_root: () => '/w', list_directory: listing });
    await expect(loadWorkspaceFolder('gone')).resolves.toEqual({ ok: false, error });
  });
});
