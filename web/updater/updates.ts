// The release check as the host runs it: the app's version, a check on
// request, the hand-over of the installer link to the browser, and the two
// events the host sends about a newer release ("update-available" at start-up,
// "update-status" after the tray's check).
import { invoke, listen } from '@/core/host';

export interface UpdateInfo {
  version: string;
  release_notes: string;
  download_url: string;
  published_at: string;
}

/** The host answers the same status from a check and in both of its update events. */
export interface UpdateStatus {
  checking: boolean;
  available: boolean;
  downloading: boolean;
  progress: number;
  info: UpdateInfo | null;
  error: string | null;
}

export type UpdateEvent = 'update-available' | 'update-status';

export const appVersion = (): Promise<string> => invoke<string>('get_app_version');

export const checkForUpdates = (): Promise<UpdateStatus> => invoke<UpdateStatus>('check_for_updates');

/** Opens the release's installer link in the browser; nothing is downloaded here. */
export const openUpdateDownload = async (): Promise<void> => {
  await invoke('download_and_install_update');
};

/** Listens to one of the host's update events; resolves to the function that stops listening. */
export const onUpdateEvent = (event: UpdateEvent, handler: (status: UpdateStatus) => void): Promise<() => void> =>
  listen<UpdateStatus>(event, handler);
