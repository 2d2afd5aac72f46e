'use client';

// The page's main view until the application shell lands: the Command Center,
// the approval dialog its runs ask through, and a one-line status of the host
// that proves the bridge end to end.
import { useEffect, useState } from 'react';
import { ApprovalDialog } from '@/agent/ApprovalDialog';
import { CommandCenter } from '@/agent/CommandCenter';
import { invoke, isDesktop } from '@/core/host';
import { logger } from '@/core/logger';
import { startApp } from './startup';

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

export default function Home() {
  useEffect(() => startApp(), []);

  return (
    <main className="flex h-screen flex-col">
      <CommandCenter className="min-h-0 flex-1" />
      <HostStatus />
      <ApprovalDialog />
    </main>
  );
}
