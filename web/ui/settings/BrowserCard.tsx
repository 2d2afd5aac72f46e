'use client';

// The Browser card of Settings: whether Chrome is installed, which profile the
// agent drives by default, and the agent profile's storage with its cache
// pruning. It reloads whenever the run mode is known or changes. A stand-alone
// card: the settings page mounts it and may hand it its maintenance runner.
import { useCallback, useEffect, useState } from 'react';
import toast from 'react-hot-toast';
import { useStore } from 'zustand';
import { runModeStore, type RunModeStore } from '@/backend/runMode';
import { failureText } from '@/core/failure';
import { browserProfileSize, pruneBrowserCache } from '@/browser/hostBrowser';
import {
  DEDICATED_PROFILE,
  browserProfilesBackend,
  loadBrowserCard,
  type BrowserCardState,
} from '@/browser/profiles';
import { formatBytes } from '../files/formatBytes';

/** Runs one maintenance action and shows its outcome; Settings supplies its own, which also serialises them. */
export type MaintenanceRunner = (action: () => Promise<string>) => Promise<void>;

const defaultRunner: MaintenanceRunner = async (action) => {
  try {
    toast.success(await action());
  } catch (error) {
    toast.error(failureText(error, 'Maintenance action failed.'));
  }
};

export interface BrowserCardProps {
  runMode?: RunModeStore;
  runMaintenance?: MaintenanceRunner;
  /** Another maintenance action of the settings page runs: the prune waits. */
  maintenanceBusy?: boolean;
  /** Changes after each maintenance action of the settings page: the size is read again. */
  refreshKey?: number;
}

export function BrowserCard({
  runMode = runModeStore,
  runMaintenance = defaultRunner,
  maintenanceBusy = false,
  refreshKey = 0,
}: BrowserCardProps) {
  const mode = useStore(runMode, (s) => s.mode);
  const [card, setCard] = useState<BrowserCardState | null>(null);
  const [choice, setChoice] = useState(DEDICATED_PROFILE);
  const [ask, setAsk] = useState(true);
  const [size, setSize] = useState<number | null>(null);
  const [saving, setSaving] = useState(false);
  const [pruning, setPruning] = useState(false);

  const readSize = useCallback(() => {
    browserProfileSize().then(
      (bytes) => setSize(typeof bytes === 'number' ? bytes : null),
      () => setSize(null),
    );
  }, []);

  useEffect(() => readSize(), [readSize, refreshKey]);

  useEffect(() => {
    if (mode === null) return undefined;
    let current = true;
    setCard(null);
    void loadBrowserCard(mode).then((loaded) => {
      if (!current) return;
      setCard(loaded);
      setChoice(loaded.choice);
      setAsk(loaded.askProfile);
    });
    return () => {
      current = false;
    };
  }, [mode]);

  const save = async () => {
    setSaving(true);
    try {
      await browserProfilesBackend().savePrefs({ default_profile: choice, ask_profile: ask });
      toast.success('Chrome profile preference saved!');
    } catch (error) {
      toast.error(failureText(error, 'Failed to save browser preference'));
    } finally {
      setSaving(false);
    }
  };

  const prune = async () => {
    setPruning(true);
    await runMaintenance(async () => {
      const freed = await pruneBrowserCache();
      return freed > 0 ? `Freed ${formatBytes(freed)}` : 'Caches already clean';
    });
    setPruning(false);
    readSize();
  };

  return (
    <section id="settings-browser" aria-labelledby="settings-browser-title" className="rounded-lg border border-slate-800 p-5">
      <h3 id="settings-browser-title" className="text-base font-semibold text-slate-100">Browser</h3>
      <p className="mb-4 text-xs text-slate-400">Chrome profile the agent drives</p>

      {card === null ? (
        <p className="text-sm text-slate-400">Loading Chrome profiles…</p>
      ) : !card.installed ? (
        <p className="text-sm text-amber-300">
          Google Chrome is not installed on this machine. Install Chrome to let the agent drive your real browser.
        </p>
      ) : (
        <fieldset className="space-y-2">
          <legend className="mb-2 text-sm text-slate-200">Default Chrome profile</legend>
          <ProfileChoice
            value={DEDICATED_PROFILE}
            checked={choice === DEDICATED_PROFILE}
            onChange={setChoice}
            name="Orvane Bot profile"
            mark="recommended"
            line="Isolated profile — your personal logins stay untouched, sessions persist"
          />
          {card.profiles.map((profile) => (
            <ProfileChoice
              key={profile.id}
              value={profile.id}
              checked={choice === profile.id}
              onChange={setChoice}
              name={profile.name}
              mark="my profile"
              line="Inherits its saved logins (Gmail, GitHub, …) — close that Chrome window first, Chrome locks a profile while it is open"
            />
          ))}
        </fieldset>
      )}

      {mode === 'backend' && card !== null && (
        <div className="mt-4 space-y-2">
          <label className="flex items-center gap-2 text-sm text-slate-200">
            <input type="checkbox" role="switch" checked={ask} onChange={(event) => setAsk(event.target.checked)} />
            Ask which profile to use per browser task
          </label>
          <p className="text-xs text-slate-500">When off, the default above is always used without prompting.</p>
          <button type="button" disabled={saving} onClick={() => void save()}
            className="rounded bg-sky-700 px-3 py-1 text-sm text-white hover:bg-sky-600 disabled:opacity-50">
            {saving ? 'Saving…' : 'Save browser preference'}
          </button>
        </div>
      )}

      <div className="mt-5 border-t border-slate-800 pt-4">
        <p className="text-sm text-slate-200">Agent profile storage</p>
        <p className="text-xs text-slate-400" data-testid="profile-size">
          {size === null ? 'Size unknown' : formatBytes(size)} — pruning deletes regenerable caches only; logins and history survive
        </p>
        <button type="button" disabled={pruning || maintenanceBusy} onClick={() => void prune()}
          className="mt-2 rounded border border-slate-700 px-3 py-1 text-sm text-slate-200 hover:bg-slate-800 disabled:opacity-50">
          {pruning ? 'Pruning…' : 'Prune caches'}
        </button>
      </div>
    </section>
  );
}

function ProfileChoice(props: {
  value: string;
  checked: boolean;
  onChange: (value: string) => void;
  name: string;
  mark: string;
  line: string;
}) {
  return (
    <label className="flex cursor-pointer items-start gap-2 rounded border border-slate-800 p-2 hover:bg-slate-900">
      <input type="radio" name="chrome-profile" value={props.value} checked={props.checked}
        onChange={() => props.onChange(props.value)} className="mt-1" />
      <span>
        <span className="text-sm text-slate-100">{props.name}</span>{' '}
        <span className="rounded bg-slate-800 px-1 text-[10px] text-slate-400">{props.mark}</span>
        <span className="block text-xs text-slate-500">{props.line}</span>
      </span>
    </label>
  );
}
