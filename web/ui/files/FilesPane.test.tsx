// The Files pane with and without the host bridge: loading, browsing folders,
// search, the empty and failure texts, and dropping a stale answer.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import * as host from '@/core/host';
import { installFakeBridge, type FakeBridge } from '@/test/fakeBridge';
import { FilesPane } from './FilesPane';
import { TEST_ROOT, createTestDisk } from '@/workspace/__fixtures__/testDisk';

vi.mock('@/core/host', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/core/host')>();
  return { ...real, invoke: vi.fn(real.invoke) };
});

afterEach(() => {
  vi.mocked(host.invoke).mockClear();
});

function withDisk(files: Record<string, string>): FakeBridge {
  return installFakeBridge(createTestDisk(files).handlers);
}

const rowNames = () =>
  within(screen.getByRole('list', { name: 'Workspace files' }))
    .getAllByRole('listitem')
    .map((item) => item.textContent);

const pathLine = () => screen.getByText((_, node) => node?.tagName === 'P' && node.classList.contains('font-mono'));

describe('FilesPane outside the desktop app', () => {
  it('says where files are available and calls no command', async () => {
    render(<FilesPane />);
    expect(await screen.findByText('Workspace files are available in the desktop app.')).toBeTruthy();
    expect(pathLine().textContent).toBe('Workspace files');
    expect(screen.queryByRole('button', { name: 'Go up one folder' })).toBeNull();
    expect(vi.mocked(host.invoke)).not.toHaveBeenCalled();
  });
});

describe('FilesPane in the desktop app', () => {
  it('shows five fading placeholder rows while the first listing loads', async () => {
    let answer!: (value: unknown) => void;
    installFakeBridge({
      get_workspace_root: () => TEST_ROOT,
      list_directory: () => new Promise((resolve) => (answer = resolve)),
    });
    const { container } = render(<FilesPane />);
    const rows = [...container.querySelectorAll<HTMLElement>('[data-placeholder]')];
    expect(rows.map((row) => Number(row.style.opacity).toFixed(2))).toEqual(['1.00', '0.85', '0.70', '0.55', '0.40']);
    await act(async () => answer([]));
    expect(container.querySelector('[data-placeholder]')).toBeNull();
    expect(screen.getByText('No files in this folder yet.')).toBeTruthy();
  });

  it('lists the workspace root, opens folders, goes back up and refreshes', async () => {
    const bridge = withDisk({
      'chat-a/src/app.ts': 'export {};',
      'chat-a/logo.png': 'x'.repeat(1536),
      'chat-a/notes': 'n',
      'chat-b/README.md': '# b',
    });
    render(<FilesPane />);

    await waitFor(() => expect(rowNames()).toEqual(['chat-a', 'chat-b']));
    expect(pathLine().textContent).toBe(TEST_ROOT);
    expect(pathLine().getAttribute('title')).toBe(TEST_ROOT);
    expect(screen.queryByRole('button', { name: 'Go up one folder' })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'chat-a' }));
    await waitFor(() => expect(rowNames()).toEqual(['src', 'logo.png1.5 KB', 'notes1 B']));
    expect(pathLine().textContent).toBe(`${TEST_ROOT}/chat-a`);
    // Folders open; files are not buttons.
    expect(screen.queryByRole('button', { name: /logo\.png/ })).toBeNull();
    const kinds = [...document.querySelectorAll('svg[data-kind]')].map((icon) => icon.getAttribute('data-kind'));
    expect(kinds).toEqual(['folder', 'image', 'file']);

    fireEvent.click(screen.getByRole('button', { name: 'src' }));
    await waitFor(() => expect(rowNames()).toEqual(['app.ts10 B']));
    expect(pathLine().textContent).toBe(`${TEST_ROOT}/chat-a/src`);

    fireEvent.click(screen.getByRole('button', { name: 'Go up one folder' }));
    await waitFor(() => expect(pathLine().textContent).toBe(`${TEST_ROOT}/chat-a`));

    const before = bridge.calls.length;
    fireEvent.click(screen.getByRole('button', { name: 'Refresh file list' }));
    await waitFor(() => expect(bridge.calls.length).toBe(before + 2));

    const listed = bridge.calls.filter((c) => c.cmd === 'list_directory').map((c) => c.args?.path);
    expect(listed).toEqual([null, 'chat-a', 'chat-a/src', 'chat-a', 'chat-a']);
  });

  it('names each conversation folder by its title, and finds it by the title', async () => {
    installFakeBridge({
      ...createTestDisk({ 'chat-4f5881bd/a.txt': 'a', 'chat-b/b.txt': 'b' }).handlers,
      db_list_conversations: () => [{ id: '4f5881bd', title: 'Отчёт за май' }],
    });
    render(<FilesPane />);
    await waitFor(() => expect(rowNames()).toEqual(['Отчёт за майchat-4f5881bd', 'chat-b']));
    expect(screen.getByRole('button', { name: /Отчёт за май/ })).toBeTruthy();
    fireEvent.change(screen.getByRole('searchbox', { name: 'Search files' }), { target: { value: 'отчёт' } });
    expect(rowNames()).toEqual(['Отчёт за майchat-4f5881bd']);
  });

  it('filters by the trimmed query, ignoring letter case', async () => {
    withDisk({ 'Report.PDF': 'r', 'report-notes.txt': 'n', 'index.html': 'i' });
    render(<FilesPane />);
    await waitFor(() => expect(rowNames()).toHaveLength(3));
    const search = screen.getByRole('searchbox', { name: 'Search files' });
    expect(search.getAttribute('placeholder')).toBe('Search files…');

    fireEvent.change(search, { target: { value: '  REPORT ' } });
    expect(rowNames()).toEqual(['Report.PDF1 B', 'report-notes.txt1 B']);
    fireEvent.change(search, { target: { value: 'nothing-like-it' } });
    expect(screen.getByText('No files match your search.')).toBeTruthy();
    fireEvent.change(search, { target: { value: '' } });
    expect(rowNames()).toHaveLength(3);
  });

  it('shows the fixed text when the host refuses, with no entries', async () => {
    installFakeBridge({
      get_workspace_root: () => TEST_ROOT,
      list_directory: () => {
        throw "Could not list '/x': Permission denied (os error 13)";
      },
    });
    render(<FilesPane />);
    expect(await screen.findByText('Could not list workspace files.')).toBeTruthy();
    expect(screen.queryByRole('list', { name: 'Workspace files' })).toBeNull();
  });

  it('drops the answer for a folder the user already left', async () => {
    const slow: Array<(value: unknown) => void> = [];
    const disk = createTestDisk({ 'chat-a/a.txt': 'a', 'chat-b/b.txt': 'b' });
    installFakeBridge({
      ...disk.handlers,
      list_directory: (args) =>
        args?.path === 'chat-a' ? new Promise((resolve) => slow.push(resolve)) : disk.handlers.list_directory(args),
    });
    render(<FilesPane />);
    await waitFor(() => expect(rowNames()).toEqual(['chat-a', 'chat-b']));

    fireEvent.click(screen.getByRole('button', { name: 'chat-a' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Go up one folder' }));
    fireEvent.click(await screen.findByRole('button', { name: 'chat-b' }));
    await waitFor(() => expect(rowNames()).toEqual(['b.txt1 B']));

    await act(async () => slow[0]([{ name: 'a.txt', is_directory: false, size_bytes: 1 }]));
    expect(rowNames()).toEqual(['b.txt1 B']);
    expect(pathLine().textContent).toBe(`${TEST_ROOT}/chat-b`);
  });
});
