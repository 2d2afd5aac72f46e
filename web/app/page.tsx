'use client';

// The page: the application shell around the Command Center, with the approval
// dialog its runs ask through, the backend agent's confirmations, the
// Integrations, Chats, Activity and Settings tabs and the notices of saved files.
// Only the shell, the login gate and the Command Center load before the first
// screen; the tabs, the dialogs and the browser pane load on first show, and
// all of them in idle time once the first screen is up.
import dynamic from 'next/dynamic';
import { useEffect, useState } from 'react';
import { profilePickerStore } from '@/browser/profiles';
import { remoteBrowserStore } from '@/browser/remoteBrowserStore';
import { loadMarkdown } from '@/ui/common/markdownLoader';
import { AppShell } from '@/ui/shell/AppShell';
import { DatabaseNotice } from '@/ui/shell/DatabaseNotice';
import { DownloadNotices } from '@/ui/shell/DownloadNotices';
import { prefetchAfterFirstScreen, readSessionAhead, shellDeps, startApp, syncBackendKey } from './compose';

const loadSettings = () => import('@/ui/settings/SettingsPage');
const loadVisionCard = () => import('@/ui/settings/VisionCard');
const loadChats = () => import('@/ui/chats/ChatsView');
const loadActivity = () => import('@/ui/activity/ActivityView');
const loadIntegrations = () => import('@/ui/integrations/IntegrationsScreen');
const loadBrowserPane = () => import('@/ui/browser/RemoteBrowserPane');
const loadApproval = () => import('@/ui/approval/ApprovalDialog');
const loadBackendConfirmation = () => import('@/ui/backend/BackendConfirmationDialog');
const loadProfilePicker = () => import('@/ui/browser/ChromeProfilePicker');

const SettingsPage = dynamic(() => loadSettings().then((m) => m.SettingsPage), { ssr: false });
const VisionCard = dynamic(() => loadVisionCard().then((m) => m.VisionCard), { ssr: false });
const ChatsView = dynamic(() => loadChats().then((m) => m.ChatsView), { ssr: false });
const ActivityView = dynamic(() => loadActivity().then((m) => m.ActivityView), { ssr: false });
const IntegrationsScreen = dynamic(() => loadIntegrations().then((m) => m.IntegrationsScreen), { ssr: false });
const RemoteBrowserPane = dynamic(() => loadBrowserPane().then((m) => m.RemoteBrowserPane), { ssr: false });
const ApprovalDialog = dynamic(() => loadApproval().then((m) => m.ApprovalDialog), { ssr: false });
const BackendConfirmationDialog = dynamic(() => loadBackendConfirmation().then((m) => m.BackendConfirmationDialog), {
  ssr: false,
});
const ChromeProfilePicker = dynamic(() => loadProfilePicker().then((m) => m.ChromeProfilePicker), { ssr: false });

// First what the first message and the first run need, then the tabs.
const AHEAD = [
  loadMarkdown,
  loadSettings,
  loadVisionCard,
  loadChats,
  loadActivity,
  loadIntegrations,
  loadBrowserPane,
];

// Mounted with the shell's overlays, so it runs once the app (not the login gate) shows.
function PrefetchAhead() {
  useEffect(() => prefetchAfterFirstScreen(AHEAD), []);
  return null;
}

export default function Home() {
  const [deps] = useState(() => {
    readSessionAhead();
    return makeDeps();
  });
  useEffect(() => startApp(), []);

  return <AppShell deps={deps} />;
}

function makeDeps() {
  return {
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
          <DatabaseNotice />
          <PrefetchAhead />
        </>
      ),
    }),
    remoteBrowser: remoteBrowserStore,
    renderBrowserPane: () => <RemoteBrowserPane className="h-full min-h-0" />,
    openProfilePicker: () => profilePickerStore.getState().setOpen(true),
  };
}
