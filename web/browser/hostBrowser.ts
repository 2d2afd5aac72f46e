// The agent's Chrome as the host keeps it: whether one is installed, whether it
// runs, a start on a blank page, and the size and caches of its profile. The
// Settings screens ask through here.
import { invoke } from '@/core/host';

/** The host's detection reply (found, path). */
export const detectBrowser = (): Promise<unknown> => invoke('browser_detect');

/** The host's status reply of the agent's browser. */
export const browserStatus = (): Promise<unknown> => invoke('browser_status');

/** Starts the agent's browser on a blank page. */
export const launchBlankBrowser = (): Promise<unknown> => invoke('browser_launch', { url: 'about:blank' });

/** The bytes the agent's browser profile takes on disk. */
export const browserProfileSize = (): Promise<number> => invoke<number>('browser_profile_size');

/** Empties the profile's caches; answers the bytes freed. */
export const pruneBrowserCache = (): Promise<number> => invoke<number>('browser_prune_cache');
