'use client';

// The Health card's panel: runs the checks when it opens, on "Re-check" and
// after "Launch browser", shows one row per result under a verdict, and
// exports the results as a diagnostics file.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { backendBaseUrl } from '@/backend/baseUrl';
import { runModeStore, type RunModeStore } from '@/backend/runMode';
import { browserStatus, detectBrowser, launchBlankBrowser } from '@/browser/hostBrowser';
import { sandboxStatus } from '@/workspace/workspace';
import { APP_VERSION } from '@/core/version';
import { isOllamaRunning } from '@/llm';
import { enabledServers } from '@/mcp/servers';
import { databaseAvailable, probeDatabaseWrite } from '@/memory/database';
import { keywordMemory } from '@/memory/keywordMemory';
import { isDesktop, listen } from '@/core/host';
import { offerDownload } from '../common/download';
import { DOWNLOAD_FAILED_EVENT, DOWNLOAD_FINISHED_EVENT } from '../shell/DownloadNotices';
import {
  diagnosticsFileName,
  diagnosticsJson,
  overallVerdict,
  probeBackend,
  probeBrowser,
  probeSandbox,
  runHealthChecks,
  type HealthContext,
  type HealthResult,
} from './health';

export interface HealthPanelProps {
  runMode?: RunModeStore;
  /** The probes; the real ones when absent. */
  context?: HealthContext;
  limitMs?: number;
  launchBrowser?: () => Promise<unknown>;
  download?: (fileName: string, content: string, type: string) => void;
  now?: () => Date;
  /** Follows where the host saves the page's files; null outside the desktop app. */
  followSaves?: FollowSaves | null;
}

/** What the host said about a saved file: where it went, or why it could not be saved. */
export type SaveNotice = { fileName: string; path: string } | { fileName: string; error: string };
export type FollowSaves = (onNotice: (notice: SaveNotice) => void) => () => void;

const textField = (payload: unknown, key: string): string => {
  const value = typeof payload === 'object' && payload !== null ? (payload as Record<string, unknown>)[key] : undefined;
  return typeof value === 'string' ? value : '';
};

/** The host's download notices, as the panel follows them. */
export const followHostSaves: FollowSaves = (onNotice) => {
  const stops = [
    listen(DOWNLOAD_FINISHED_EVENT, (payload) =>
      onNotice({ fileName: textField(payload, 'file_name'), path: textField(payload, 'path') }),
    ),
    listen(DOWNLOAD_FAILED_EVENT, (payload) =>
      onNotice({ fileName: textField(payload, 'file_name'), error: textField(payload, 'error') || 'The file could not be saved.' }),
    ),
  ];
  return () => {
    for (const stop of stops) void stop.then((fn) => fn(), () => undefined);
  };
};

/**
 * Whether the host's file is the one the page offered: the same name, or the
 * name the host numbered because a file of that name was already there.
 */
export function isSavedAs(offered: string, saved: string): boolean {
  if (saved === offered) return true;
  const dot = offered.lastIndexOf('.');
  const stem = dot > 0 ? offered.slice(0, dot) : offered;
  const extension = dot > 0 ? offered.slice(dot) : '';
  if (!saved.startsWith(`${stem} (`) || !saved.endsWith(`)${extension}`)) return false;
  return /^\d+$/.test(saved.slice(stem.length + 2, saved.length - extension.length - 1));
}

/** The probes against this host, the backend, Ollama, the memory and the browser. */
export function healthContext(runMode: RunModeStore = runModeStore): HealthContext {
  return {
    appVersion: APP_VERSION,
    checkBackend: () => probeBackend(backendBaseUrl()),
    checkOllama: () => isOllamaRunning(),
    hasProviderKey: () => runMode.getState().llmAvailable,
    checkMemory: async () => {
      if ((await keywordMemory.db()) === null) throw new Error('Memory store unreadable');
    },
    probeStoreWrite: async () => {
      if (databaseAvailable()) await probeDatabaseWrite();
    },
    checkBrowser: () => probeBrowser({ detect: detectBrowser, status: browserStatus }),
    checkSandbox: () => probeSandbox(sandboxStatus),
    mcpServerCount: () => enabledServers().length,
    runMode: () => runMode.getState().mode,
  };
}

const MARK = { pass: '✓', fail: '✕', unknown: '?', unused: '–' } as const;
const MARK_TONE = { pass: 'text-ok', fail: 'text-danger', unknown: 'text-gate', unused: 'text-ink3' } as const;
const MARK_NAME = { pass: 'pass', fail: 'fail', unknown: 'unknown', unused: 'not used' } as const;

export function HealthPanel({
  runMode = runModeStore,
  context,
  limitMs,
  launchBrowser = launchBlankBrowser,
  download = offerDownload,
  now = () => new Date(),
  followSaves = isDesktop() ? followHostSaves : null,
}: HealthPanelProps) {
  const llmAvailable = useStore(runMode, (s) => s.llmAvailable);
  // Which checks apply depends on the plane: a switch checks again.
  const mode = useStore(runMode, (s) => s.mode);
  const [results, setResults] = useState<HealthResult[] | null>(null);
  const [checking, setChecking] = useState(false);
  const [launching, setLaunching] = useState(false);
  // The last export: its name, then where the host saved it (or why it could not).
  const [exported, setExported] = useState<{ fileName: string; line: string; failed?: boolean } | null>(null);
  const live = useRef(true);

  useEffect(() => {
    if (!followSaves) return undefined;
    return followSaves((notice) =>
      setExported((last) => {
        if (!last || !isSavedAs(last.fileName, notice.fileName)) return last;
        return 'path' in notice
          ? { fileName: last.fileName, line: `Saved to ${notice.path}` }
          : { fileName: last.fileName, line: notice.error, failed: true };
      }),
    );
  }, [followSaves]);

  const recheck = useCallback(async () => {
    setChecking(true);
    try {
      const found = await runHealthChecks(context ?? healthContext(runMode), limitMs);
      if (live.current) setResults(found);
    } finally {
      if (live.current) setChecking(false);
    }
    // A new plane makes a new recheck, so the checks run again for it.
  }, [context, limitMs, runMode, mode]);

  useEffect(() => {
    live.current = true;
    void recheck();
    return () => {
      live.current = false;
    };
  }, [recheck]);

  const launch = async () => {
    setLaunching(true);
    await launchBrowser().catch(() => undefined);
    if (live.current) setLaunching(false);
    await recheck();
  };

  const exportDiagnostics = () => {
    if (!results) return;
    const at = now();
    const fileName = diagnosticsFileName(at.getTime());
    // Inside the app the host names the folder once the file is written; a
    // browser keeps its downloads where its own settings say.
    setExported({ fileName, line: followSaves ? `Saving ${fileName}…` : `${fileName} was handed to your browser's downloads.` });
    download(fileName, diagnosticsJson(results, at), 'application/json');
  };

  const verdict = results ? overallVerdict(results) : null;
  return (
    <div className="space-y-3" data-testid="health-panel">
      <div className="flex flex-wrap items-center gap-2">
        <h4 className="text-sm font-semibold text-ink1">ORVANE Health</h4>
        {verdict && (
          <span
            data-testid="health-verdict"
            className={`rounded-full px-2 py-0.5 text-xs font-medium ${
              verdict === 'Healthy' ? 'bg-ok-soft text-ok' : 'bg-gate-soft text-gate'
            }`}
          >
            {verdict}
          </span>
        )}
        <span className="flex-1" />
        <button type="button" disabled={checking} onClick={() => void recheck()} className={BUTTON}>
          {checking ? 'Checking…' : 'Re-check'}
        </button>
        <button
          type="button"
          title="Launch the agent Chrome profile, then re-check"
          disabled={checking || launching}
          onClick={() => void launch()}
          className={BUTTON}
        >
          {launching ? 'Launching…' : 'Launch browser'}
        </button>
        <button type="button" disabled={!results} onClick={exportDiagnostics} className={BUTTON}>
          Export Diagnostics
        </button>
      </div>
      {results && (
        <ul className="divide-y divide-line rounded-md border border-line">
          {results.map((result) => (
            <li key={result.id} data-check={result.id} className="flex items-center gap-3 px-3 py-2 text-sm">
              <span aria-label={MARK_NAME[result.status]} className={`w-4 text-center font-semibold ${MARK_TONE[result.status]}`}>
                {MARK[result.status]}
              </span>
              <span className="text-ink1">{result.label}</span>
              {result.detail && <span className="ml-auto truncate text-xs text-ink2">{result.detail}</span>}
            </li>
          ))}
        </ul>
      )}
      {exported && (
        <p role="status" data-testid="diagnostics-saved" className={`break-all text-xs ${exported.failed ? 'text-danger' : 'text-ink2'}`}>
          {exported.line}
        </p>
      )}
      <p className="text-xs text-ink3">
        LLM status: {llmAvailable ? 'configured' : 'not configured'} · Diagnostics never include API keys or tokens.
      </p>
    </div>
  );
}

const BUTTON =
  'rounded-md border border-line2 px-2.5 py-1 text-xs text-ink1 hover:bg-canvas disabled:cursor-not-allowed disabled:opacity-50';
