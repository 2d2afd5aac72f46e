'use client';

// Placeholder start page until the application shell lands: shows the product
// and one answer from the host, which proves the bridge end to end.
import { useEffect, useState } from 'react';
import { invoke, isDesktop } from '@/core/host';
import { logger } from '@/core/logger';

interface SystemInfo {
  os: string;
  arch: string;
  family: string;
  workspace_root: string;
}

export default function Home() {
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

  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-4 p-8">
      <h1 className="text-3xl font-semibold tracking-tight">Orvane Bot</h1>
      <p className="text-slate-400">Your desktop AI agent.</p>
      {info && (
        <p id="host-status" data-os={info.os} className="text-sm text-slate-300">
          Connected to {info.os} ({info.arch}). Workspaces live in {info.workspace_root}.
        </p>
      )}
      {problem && (
        <p id="host-status" data-error={problem} className="text-sm text-amber-300">
          {problem}
        </p>
      )}
    </main>
  );
}
