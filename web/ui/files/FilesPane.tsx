'use client';

// The Files pane: browses the workspace root, where every conversation keeps
// its project folder. Folders open on click; files are shown, not opened.
// It keeps its folder, search and listing only while it is shown.
import { useEffect, useState } from 'react';
import { formatBytes } from './formatBytes';
import {
  childFolder,
  fileKind,
  filterEntries,
  loadWorkspaceFolder,
  parentFolder,
  type FileKind,
} from '@/workspace/fileList';
import type { WorkspaceEntry } from '@/workspace/workspace';
import { trimWhiteSpace } from '@/core/whiteSpace';

const PLACEHOLDER_ROWS = 5;
const folderRowClass = 'hover:bg-slate-800 focus:outline-none focus:ring-1 focus:ring-slate-500';
const searchClass =
  'rounded border border-slate-700 bg-slate-900 px-2 py-1 text-sm text-slate-100 placeholder:text-slate-500 ' +
  'focus:outline-none focus:ring-1 focus:ring-slate-500';
const iconButton =
  'rounded p-1 text-slate-400 hover:bg-slate-800 hover:text-slate-100 focus:outline-none focus:ring-2 focus:ring-slate-500';

const ICON_PATHS: Readonly<Record<FileKind, string>> = {
  folder: 'M3 6a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z',
  image: 'M4 4h16v16H4zM4 16l5-5 4 4 3-3 4 4M15 9h.01',
  code: 'M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9zM10 13l-2 2 2 2M14 13l2 2-2 2',
  document: 'M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9zM8 13h8M8 17h5',
  file: 'M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9zM14 3v6h6',
};

const ICON_COLOURS: Readonly<Record<FileKind, string>> = {
  folder: 'text-amber-400',
  image: 'text-fuchsia-400',
  code: 'text-sky-400',
  document: 'text-emerald-400',
  file: 'text-slate-400',
};

function KindIcon({ kind }: { kind: FileKind }) {
  return (
    <svg
      aria-hidden="true"
      data-kind={kind}
      viewBox="0 0 24 24"
      className={`h-4 w-4 shrink-0 ${ICON_COLOURS[kind]}`}
      fill="none"
      stroke="currentColor"
      strokeWidth="1.8"
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      <path d={ICON_PATHS[kind]} />
    </svg>
  );
}

function pathLine(root: string | null, folder: string): string {
  if (root === null) return 'Workspace files';
  return folder === '' ? root : `${root}/${folder}`;
}

function EntryRow({ entry, title, onOpen }: { entry: WorkspaceEntry; title?: string; onOpen: () => void }) {
  const kind = fileKind(entry);
  const content = (
    <>
      <KindIcon kind={kind} />
      {title === undefined ? (
        <span className="min-w-0 flex-1 truncate">{entry.name}</span>
      ) : (
        // A conversation's folder: its title first, the folder's own name after it.
        <span className="flex min-w-0 flex-1 items-baseline gap-2" title={entry.name}>
          <span className="truncate">{title}</span>
          <span className="min-w-0 shrink truncate font-mono text-xs text-slate-500">{entry.name}</span>
        </span>
      )}
      {!entry.isDirectory && <span className="shrink-0 text-xs text-slate-500">{formatBytes(entry.sizeBytes)}</span>}
    </>
  );
  const rowClass = 'flex w-full items-center gap-2 rounded px-2 py-1 text-left text-sm text-slate-200';
  return (
    <li>
      {entry.isDirectory ? (
        <button type="button" onClick={onOpen} className={`${rowClass} ${folderRowClass}`}>
          {content}
        </button>
      ) : (
        <div className={rowClass}>{content}</div>
      )}
    </li>
  );
}

export function FilesPane() {
  const [root, setRoot] = useState<string | null>(null);
  const [folder, setFolder] = useState('');
  const [entries, setEntries] = useState<WorkspaceEntry[]>([]);
  const [titles, setTitles] = useState<ReadonlyMap<string, string>>(new Map());
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [query, setQuery] = useState('');
  const [reloads, setReloads] = useState(0);

  useEffect(() => {
    // Only the latest load may fill the pane: a slow answer for a folder the
    // user already left is dropped.
    let current = true;
    setLoading(true);
    setError(null);
    void loadWorkspaceFolder(folder).then((load) => {
      if (!current) return;
      if (load.ok) {
        setRoot(load.root);
        setEntries(load.entries);
        setTitles(load.titles);
      } else {
        setError(load.error);
        setEntries([]);
        setTitles(new Map());
      }
      setLoading(false);
    });
    return () => {
      current = false;
    };
  }, [folder, reloads]);

  const shown = filterEntries(entries, query, titles);
  const searching = trimWhiteSpace(query) !== '';

  let body;
  if (loading) {
    body = (
      <ul aria-hidden="true">
        {Array.from({ length: PLACEHOLDER_ROWS }, (_, i) => (
          <li key={i} data-placeholder="" style={{ opacity: 1 - 0.15 * i }} className="my-1 h-6 rounded bg-slate-800" />
        ))}
      </ul>
    );
  } else if (error !== null) {
    body = <p className="px-2 py-3 text-sm text-amber-300">{error}</p>;
  } else if (shown.length === 0) {
    body = (
      <p className="px-2 py-3 text-sm text-slate-400">
        {searching ? 'No files match your search.' : 'No files in this folder yet.'}
      </p>
    );
  } else {
    body = (
      <ul aria-label="Workspace files">
        {shown.map((entry) => (
          <EntryRow
            key={entry.name}
            entry={entry}
            title={entry.isDirectory ? titles.get(entry.name) : undefined}
            onOpen={() => setFolder(childFolder(folder, entry.name))}
          />
        ))}
      </ul>
    );
  }

  return (
    <section className="flex h-full min-h-0 flex-col gap-2 p-2">
      <header className="flex items-center gap-1">
        {folder !== '' && (
          <button
            type="button"
            aria-label="Go up one folder"
            onClick={() => setFolder(parentFolder(folder))}
            className={iconButton}
          >
            <svg aria-hidden="true" viewBox="0 0 24 24" className="h-4 w-4" fill="none" stroke="currentColor" strokeWidth="2">
              <path d="M15 18l-6-6 6-6" />
            </svg>
          </button>
        )}
        <p title={root ?? undefined} className="min-w-0 flex-1 truncate font-mono text-xs text-slate-400">
          {pathLine(root, folder)}
        </p>
        <button type="button" aria-label="Refresh file list" onClick={() => setReloads((n) => n + 1)} className={iconButton}>
          <svg aria-hidden="true" viewBox="0 0 24 24" className="h-4 w-4" fill="none" stroke="currentColor" strokeWidth="2">
            <path d="M21 12a9 9 0 1 1-3-6.7L21 8M21 3v5h-5" />
          </svg>
        </button>
      </header>
      <input
        type="search"
        value={query}
        onChange={(event) => setQuery(event.target.value)}
        placeholder="Search files…"
        aria-label="Search files"
        className={searchClass}
      />
      <div className="min-h-0 flex-1 overflow-auto">{body}</div>
    </section>
  );
}
