'use client';

// The page: the application shell around the Command Center, with the approval
// dialog its runs ask through, the settings the Settings tab hosts, and a
// one-line status of the host that proves the bridge end to end.
import { useEffect, useState } from 'react';
import { ApprovalDialog } from '@/ui/approval/ApprovalDialog';
import { invoke, isDesktop } from '@/core/host';
import { logger } from '@/core/logger';
import { ChatMemoryLine } from '@/ui/settings/ChatMemoryLine';
import { LocalModeSection } from '@/ui/settings/LocalModeSection';
import { McpServersSection } from '@/ui/settings/McpServersSection';
import { AppShell } from '@/ui/shell/AppShell';
import { shellDeps, startApp } from './compose';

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

// Keys, the local-mode settings and the MCP servers, on the Settings tab until the settings page lands.
function SettingsView() {
  return (
    <div>
      <h2 className="mb-4 text-lg font-semibold">Settings</h2>
      <LocalModeSection memoryIndexLine={<ChatMemoryLine />} />
      <div className="mt-5 rounded-lg border border-slate-800 p-5">
        <McpServersSection />
      </div>
    </div>
  );
}

export default function Home() {
  const [deps] = useState(() =>
    shellDeps({
      views: { settings: () => <SettingsView /> },
      overlays: <ApprovalDialog />,
      workspaceFooter: <HostStatus />,
    }),
  );
  useEffect(() => startApp(), []);

  return <AppShell deps={deps} />;
}
