'use client';

// The page's main view until the application shell lands: the Command Center,
// the approval dialog its runs ask through, and a one-line status of the host
// that proves the bridge end to end.
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { remoteBrowserStore } from '@/browser/remoteBrowserStore';
import { ApprovalDialog } from '@/ui/approval/ApprovalDialog';
import { ChromeProfilePicker } from '@/ui/browser/ChromeProfilePicker';
import { RemoteBrowserPane } from '@/ui/browser/RemoteBrowserPane';
import { BrowserCard } from '@/ui/settings/BrowserCard';
import { CommandCenter } from '@/ui/command-center/CommandCenter';
import { invoke, isDesktop } from '@/core/host';
import { logger } from '@/core/logger';
import { ChatMemoryLine } from '@/ui/settings/ChatMemoryLine';
import { LocalModeSection } from '@/ui/settings/LocalModeSection';
import { McpServersSection } from '@/ui/settings/McpServersSection';
import { commandCenterDeps, renderPdfPreview, startApp } from './compose';

interface SystemInfo {
  os: string;
  arch: string;
  family: string;
  workspace_root: string;
}

function HostStatus() {
  const [info, setInfo] = useState<SystemInfo | null>(null);
  const [problem, setProblem] = useState<string | null>(null);

  useEffect(() => {
    if (!isDesktop()) {
      setProblem('Open Orvane Bot as the desktop app to reach this computer.');
      return;
    }
    invoke<SystemInfo>('get_system_info').then(setInfo, (reason: string) => {
      logger.error('System information is unavailable', undefined, { reason });
      setProblem(reason);
    });
  }, []);

  if (info) {
    return (
      <p id="host-status" data-os={info.os} className="truncate px-4 py-1 text-xs text-slate-500">
        Connected to {info.os} ({info.arch}). Workspaces live in {info.workspace_root}.
      </p>
    );
  }
  if (problem) {
    return (
      <p id="host-status" data-error={problem} className="truncate px-4 py-1 text-xs text-amber-300">
        {problem}
      </p>
    );
  }
  return null;
}

// Keys, the local-mode settings and the MCP servers, reachable until the settings page lands.
function SettingsPanel({ onClose }: { onClose: () => void }) {
  return (
    <aside
      role="dialog"
      aria-label="Local Mode settings"
      className="fixed inset-y-0 right-0 z-40 w-full max-w-xl overflow-y-auto border-l border-slate-800 bg-slate-950 p-6 shadow-2xl"
    >
      <div className="mb-4 flex items-center justify-between">
        <h2 className="text-lg font-semibold">Settings</h2>
        <button type="button" onClick={onClose} className="rounded-md px-2 py-1 text-sm text-slate-300 hover:bg-slate-800">
          Close
        </button>
      </div>
      <LocalModeSection memoryIndexLine={<ChatMemoryLine />} />
      <div className="mt-5">
        <BrowserCard />
      </div>
      <div className="mt-5 rounded-lg border border-slate-800 p-5">
        <McpServersSection />
      </div>
    </aside>
  );
}

export default function Home() {
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [deps] = useState(commandCenterDeps);
  const browserOpen = useStore(remoteBrowserStore, (s) => s.isOpen);
  useEffect(() => startApp(), []);

  return (
    <main className="flex h-screen flex-col">
      <div className="flex min-h-0 flex-1">
        <CommandCenter className="min-h-0 min-w-0 flex-1" deps={deps} renderPdfPreview={renderPdfPreview} />
        <RemoteBrowserPane className="w-[45%] min-w-[360px]" />
      </div>
      <div className="flex items-center justify-between gap-4">
        <HostStatus />
        <button
          type="button"
          aria-pressed={browserOpen}
          title={browserOpen ? 'Hide remote browser' : 'Show remote browser'}
          onClick={() => remoteBrowserStore.getState().toggleOpen()}
          className="ml-auto shrink-0 rounded-md px-2 py-1 text-xs text-slate-400 hover:bg-slate-800 hover:text-slate-200"
        >
          {browserOpen ? 'Hide remote browser' : 'Show remote browser'}
        </button>
        <button
          type="button"
          onClick={() => setSettingsOpen(true)}
          className="mr-4 shrink-0 rounded-md px-2 py-1 text-xs text-slate-400 hover:bg-slate-800 hover:text-slate-200"
        >
          Settings
        </button>
      </div>
      {settingsOpen && <SettingsPanel onClose={() => setSettingsOpen(false)} />}
      <ApprovalDialog />
      <ChromeProfilePicker />
    </main>
  );
}
