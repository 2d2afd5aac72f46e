'use client';

// The modal that starts one of the user's own Chrome profiles. It lists them
// afresh each time it opens and records no port for any conversation.
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import {
  launchChromeProfile,
  loadChromeProfiles,
  profileLabel,
  profilePickerStore,
  type ChromeProfileEntry,
  type ProfilePickerState,
} from '@/browser/profiles';
import type { StoreApi } from 'zustand/vanilla';

/** The error object's message; a plain-text rejection (a host sentence) gets the fallback. */
function shownError(reason: unknown, fallback: string): string {
  if (reason instanceof Error && reason.message) return reason.message;
  return fallback;
}

export function ChromeProfilePicker({ store = profilePickerStore }: { store?: StoreApi<ProfilePickerState> }) {
  const open = useStore(store, (s) => s.open);
  const [profiles, setProfiles] = useState<ChromeProfileEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [opening, setOpening] = useState<string | null>(null);

  useEffect(() => {
    if (!open) return undefined;
    let current = true;
    setProfiles(null);
    setError(null);
    setNotice(null);
    loadChromeProfiles().then(
      (list) => current && setProfiles(list),
      (reason) => {
        if (!current) return;
        setProfiles([]);
        setError(shownError(reason, 'Could not list Chrome profiles.'));
      },
    );
    return () => {
      current = false;
    };
  }, [open]);

  if (!open) return null;
  const close = () => store.getState().setOpen(false);

  const choose = async (profile: ChromeProfileEntry) => {
    const label = profileLabel(profile);
    setOpening(profile.id);
    setError(null);
    setNotice(null);
    try {
      const port = await launchChromeProfile(profile);
      setNotice(`${label} launched on port ${port} — the agent drives it off screen and shows its pages as screenshots in the chat.`);
    } catch (reason) {
      setError(shownError(reason, `Could not open ${label}. If it is open in your Chrome, close it and retry.`));
    } finally {
      setOpening(null);
    }
  };

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60" onClick={close}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Choose a Chrome profile"
        onClick={(event) => event.stopPropagation()}
        className="w-full max-w-md rounded-lg border border-slate-700 bg-slate-950 p-5 shadow-2xl"
      >
        <div className="mb-2 flex items-center justify-between">
          <h2 className="text-base font-semibold text-slate-100">Choose a Chrome profile</h2>
          <button type="button" aria-label="Close profile picker" onClick={close}
            className="rounded px-2 py-1 text-slate-400 hover:bg-slate-800 hover:text-slate-100">
            ×
          </button>
        </div>
        <p className="mb-3 text-xs text-slate-400">
          Personal browsing opens your own profile in a real Chrome window placed off screen. Research always stays in the
          isolated Orvane profile.
        </p>
        {notice && <p role="status" className="mb-2 text-xs text-emerald-300">{notice}</p>}
        {profiles === null && <p className="text-sm text-slate-400">Reading profiles…</p>}
        {error && <p role="alert" className="mb-2 text-sm text-amber-300">{error}</p>}
        {profiles !== null && profiles.length === 0 && !error && (
          <p className="text-sm text-slate-400">No Chrome profiles found on this machine.</p>
        )}
        <ul className="space-y-2">
          {(profiles ?? []).map((profile) => (
            <li key={profile.id}>
              <button
                type="button"
                disabled={opening !== null}
                onClick={() => void choose(profile)}
                className="flex w-full items-center justify-between rounded border border-slate-800 px-3 py-2 text-left hover:bg-slate-900 disabled:opacity-50"
              >
                <span>
                  <span className="block text-sm text-slate-100">{profileLabel(profile)}</span>
                  <span className="block text-xs text-slate-500">{profile.locked ? 'Open in Chrome right now' : profile.id}</span>
                </span>
                <span className="text-xs text-slate-400">
                  {opening === profile.id ? 'Opening…' : profile.locked ? 'In use' : ''}
                </span>
              </button>
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}
