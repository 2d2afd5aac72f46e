'use client';

// The page: the application shell around the Command Center, with the approval
// dialog its runs ask through, the backend agent's confirmations and the
// settings the Settings tab hosts.
import { useEffect, useState } from 'react';
import { profilePickerStore } from '@/browser/profiles';
import { remoteBrowserStore } from '@/browser/remoteBrowserStore';
import { ApprovalDialog } from '@/ui/approval/ApprovalDialog';
import { BackendConfirmationDialog } from '@/ui/backend/BackendConfirmationDialog';
import { ChromeProfilePicker } from '@/ui/browser/ChromeProfilePicker';
import { RemoteBrowserPane } from '@/ui/browser/RemoteBrowserPane';
import { BrowserCard } from '@/ui/settings/BrowserCard';
import { ChatMemoryLine } from '@/ui/settings/ChatMemoryLine';
import { LocalModeSection } from '@/ui/settings/LocalModeSection';
import { McpServersSection } from '@/ui/settings/McpServersSection';
import { AppShell } from '@/ui/shell/AppShell';
import { shellDeps, startApp, syncBackendKey } from './compose';

// Keys, the local-mode settings and the MCP servers, on the Settings tab until the settings page lands.
function SettingsView() {
  return (
    <div>
      <h2 className="mb-4 text-lg font-semibold">Settings</h2>
      <LocalModeSection memoryIndexLine={<ChatMemoryLine />} syncBackendKey={syncBackendKey} />
      <div className="mt-5">
        <BrowserCard />
      </div>
      <div className="mt-5 rounded-lg border border-slate-800 p-5">
        <McpServersSection />
      </div>
    </div>
  );
}

export default function Home() {
  const [deps] = useState(() => ({
    ...shellDeps({
      views: { settings: () => <SettingsView /> },
      overlays: (
        <>
          <BackendConfirmationDialog />
          <ApprovalDialog />
          <ChromeProfilePicker />
        </>
      ),
    }),
    remoteBrowser: remoteBrowserStore,
    renderBrowserPane: () => <RemoteBrowserPane className="h-full min-h-0" />,
    openProfilePicker: () => profilePickerStore.getState().setOpen(true),
  }));
  useEffect(() => startApp(), []);

  return <AppShell deps={deps} />;
}
