// The user's Chrome profiles as the picker and the Browser settings card see
// them, the picker's open state, and the Browser card's loading of what is
// installed and which profile the agent drives. No React here.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { invoke } from '@/core/host';
import { failureText } from '@/core/failure';
import { logger } from '@/core/logger';
import { localStore } from '@/core/storage';

export interface ChromeProfileEntry {
  id: string;
  name: string | null;
  locked: boolean;
}

export const DEFAULT_PROFILE_KEY = 'orvane_browser_default_profile';
export const ASK_PROFILE_KEY = 'orvane_browser_ask_profile';
export const DEDICATED_PROFILE = 'dedicated';

/** The reply of list_chrome_profiles reduced to entries with an id. */
export async function loadChromeProfiles(): Promise<ChromeProfileEntry[]> {
  const reply = await invoke<unknown>('list_chrome_profiles');
  if (!Array.isArray(reply)) return [];
  return reply.flatMap((item) => {
    const entry = item as { id?: unknown; name?: unknown; locked?: unknown } | null;
    if (!entry || typeof entry.id !== 'string' || entry.id === '') return [];
    return [{ id: entry.id, name: typeof entry.name === 'string' ? entry.name : null, locked: entry.locked === true }];
  });
}

export function profileLabel(profile: ChromeProfileEntry): string {
  const name = profile.name?.trim() ?? '';
  return name === '' ? profile.id : name;
}

export interface ProfilePickerState {
  open: boolean;
  setOpen(open: boolean): void;
}

export const profilePickerStore: StoreApi<ProfilePickerState> = createStore<ProfilePickerState>()((set) => ({
  open: false,
  setOpen: (open) => set({ open }),
}));

/** Starts the user's Chrome on a profile; answers the DevTools port. */
export async function launchChromeProfile(profile: ChromeProfileEntry): Promise<number> {
  const reply = await invoke<{ port?: unknown }>('browser_launch_profile', { profileDirectory: profile.id });
  if (typeof reply?.port !== 'number') throw new Error('The browser started without reporting its DevTools port.');
  return reply.port;
}

// --- The Browser settings card ---------------------------------------------------

/** What the hosted backend keeps about browser profiles; plugged in with the backend client. */
export interface BrowserProfilesBackend {
  list(): Promise<{
    browser?: { installed?: boolean };
    profiles?: Array<{ id: string; name?: string | null }>;
    prefs?: { default_profile?: string; ask_profile?: boolean };
  }>;
  savePrefs(prefs: { default_profile: string; ask_profile: boolean }): Promise<void>;
}

export const BACKEND_PROFILES_UNAVAILABLE = 'The hosted backend is not available in this build yet.';

export const UNAVAILABLE_BROWSER_PROFILES_BACKEND: BrowserProfilesBackend = {
  list: () => Promise.reject(new Error(BACKEND_PROFILES_UNAVAILABLE)),
  savePrefs: () => Promise.reject(new Error(BACKEND_PROFILES_UNAVAILABLE)),
};

let backend: BrowserProfilesBackend = UNAVAILABLE_BROWSER_PROFILES_BACKEND;

export function setBrowserProfilesBackend(next: BrowserProfilesBackend | null): void {
  backend = next ?? UNAVAILABLE_BROWSER_PROFILES_BACKEND;
}

export function browserProfilesBackend(): BrowserProfilesBackend {
  return backend;
}

export interface BrowserCardState {
  installed: boolean;
  profiles: Array<{ id: string; name: string }>;
  choice: string;
  askProfile: boolean;
}

function localPrefs(): { choice: string; askProfile: boolean } {
  const storage = localStore();
  let choice = DEDICATED_PROFILE;
  let ask = true;
  try {
    choice = storage?.getItem(DEFAULT_PROFILE_KEY) || DEDICATED_PROFILE;
    ask = storage?.getItem(ASK_PROFILE_KEY) !== 'false';
  } catch {
    // defaults
  }
  return { choice, askProfile: ask };
}

/** Loads the card for a run mode: detection, the local profiles, and in the backend mode the backend's view. */
export async function loadBrowserCard(mode: 'local' | 'backend'): Promise<BrowserCardState> {
  const detection = await invoke<{ found?: boolean }>('browser_detect').catch(() => null);
  const local = await loadChromeProfiles().catch(() => [] as ChromeProfileEntry[]);
  const localProfiles = local.map((p) => ({ id: p.id, name: p.name ?? p.id }));
  const localState = (): BrowserCardState => ({
    installed: detection ? detection.found === true : localProfiles.length > 0,
    profiles: localProfiles,
    ...localPrefs(),
  });
  if (mode === 'local') return localState();
  try {
    const answer = await backend.list();
    const listed = (answer.profiles ?? []).map((p) => ({ id: p.id, name: p.name || p.id }));
    return {
      installed: detection?.found === true || answer.browser?.installed !== false,
      profiles: listed.length > 0 ? listed : localProfiles,
      choice: answer.prefs?.default_profile || DEDICATED_PROFILE,
      askProfile: answer.prefs?.ask_profile !== false,
    };
  } catch (error) {
    logger.warn('Backend listBrowserProfiles unavailable; using local profiles fallback:', { message: failureText(error) });
    return localState();
  }
}
