'use client';

// The page: the application shell around the Command Center, with the approval
// dialog its runs ask through, the backend agent's confirmations, the
// Integrations, Chats, Activity and Settings tabs and the notices of saved files.
import { useEffect, useState } from 'react';
import { profilePickerStore } from '@/browser/profiles';
import { remoteBrowserStore } from '@/browser/remoteBrowserStore';
import { ApprovalDialog } from '@/ui/approval/ApprovalDialog';
import { BackendConfirmationDialog } from '@/ui/backend/BackendConfirmationDialog';
import { ChromeProfilePicker } from '@/ui/browser/ChromeProfilePicker';
import { RemoteBrowserPane } from '@/ui/browser/RemoteBrowserPane';
import { ActivityView } from '@/ui/activity/ActivityView';
import { ChatsView } from '@/ui/chats/ChatsView';
import { IntegrationsScreen } from '@/ui/integrations/IntegrationsScreen';
import { SettingsPage } from '@/ui/settings/SettingsPage';
import { VisionCard } from '@/ui/settings/VisionCard';
import { AppShell } from '@/ui/shell/AppShell';
import { DownloadNotices } from '@/ui/shell/DownloadNotices';
import { shellDeps, startApp, syncBackendKey } from './compose';

export default function Home() {
  const [deps] = useState(() => ({
    ...shellDeps({
      views: {
        settings: () => <SettingsPage syncBackendKey={syncBackendKey} visionCard={<VisionCard framed={false} />} />,
        'chat-history': ({ openRun }) => <ChatsView onContinue={openRun} />,
        history: () => <ActivityView />,
        plugins: () => <IntegrationsScreen />,
      },
      overlays: (
        <>
          <BackendConfirmationDialog />
          <ApprovalDialog />
          <ChromeProfilePicker />
          <DownloadNotices />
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
