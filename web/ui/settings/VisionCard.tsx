'use client';

// The Vision card of Settings: the user's vision settings (saved whole on each
// change, the change undone when the save fails), the machine's perception
// tiers, the cloud vision provider of the grounding fallback with its consent,
// and the deletion of files the retired on-device model left behind. A
// stand-alone card: the settings page mounts it and may hand it its
// maintenance runner.
import { useCallback, useEffect, useRef, useState } from 'react';
import toast from 'react-hot-toast';
import { useStore } from 'zustand';
import { runModeStore, type RunModeStore } from '@/backend/runMode';
import { failureText } from '@/core/failure';
import { loadVisionStatus, purgeVisionModels, type VisionStatus } from '@/vision/status';
import { PROVIDERS } from '@/llm';
import { listKeys } from '@/vault/keyVault';
import {
  CLOUD_VISION_PROVIDERS,
  DEFAULT_VISION_CONFIG,
  cloudVisionModels,
  hasStoredCloudVisionChoice,
  loadCloudVisionChoice,
  loadVisionConfig,
  saveCloudVisionChoice,
  saveVisionConfig,
  type CloudVisionChoice,
  type CloudVisionProvider,
  type VisionConfig,
  type VisionPreference,
} from '@/vision/config';
import type { MaintenanceRunner } from './BrowserCard';
import { formatBytes } from '../files/formatBytes';

export type { VisionStatus } from '@/vision/status';

export const SAVE_FAILED = 'Could not save Vision settings.';
/** Where the user's own provider keys are saved, as the settings page names its section and block. */
export const NO_CLOUD_KEY_HINT =
  'Save an OpenAI, Anthropic, Google, or OpenRouter key in Settings → Local Mode → API Keys first, then pick it here.';

const defaultRunner: MaintenanceRunner = async (action) => {
  try {
    toast.success(await action());
  } catch (error) {
    toast.error(failureText(error, 'Maintenance action failed.'));
  }
};

type Toggle = 'enabled' | 'cloudAllowed' | 'ocrEnabled' | 'screenshotEnabled';

// What each switch really does, in the words the user reads.
const ROWS: Array<{ key: Toggle | 'preference'; label: string; description: string }> = [
  { key: 'enabled', label: 'Visual understanding', description: 'Describe images, read screens, locate controls. Off keeps grounding-only behavior.' },
  {
    key: 'preference',
    label: 'Provider',
    description: 'Auto tries this machine first, then cloud vision if allowed; Cloud asks the cloud first; Local never touches the network.',
  },
  {
    key: 'cloudAllowed',
    label: 'Cloud vision',
    description:
      'Allow sending images and screenshots to the model of your saved API key, for understanding and for questions about your screen. ' +
      'Never silent — this switch is the permission. Grounding clicks have their own consent below.',
  },
  { key: 'ocrEnabled', label: 'Exact text (OCR)', description: 'On-device text recognition for precise wording, fused with model descriptions.' },
  {
    key: 'screenshotEnabled',
    label: 'Screenshot analysis',
    description: 'Let “what’s on my screen?” capture once per question (asks first in chat unless agent mode is on).',
  },
];

const PREFERENCES: VisionPreference[] = ['auto', 'local', 'cloud'];

export interface VisionCardProps {
  runMaintenance?: MaintenanceRunner;
  /** Whose key list, when it changes (a key saved or removed in Settings), lists the providers again. */
  runMode?: RunModeStore;
  /** False inside the settings page's own card frame, which carries the id, title and description. */
  framed?: boolean;
}

export function VisionCard({ runMaintenance = defaultRunner, framed = true, runMode = runModeStore }: VisionCardProps) {
  const [config, setConfig] = useState<VisionConfig>({ ...DEFAULT_VISION_CONFIG });
  const [status, setStatus] = useState<VisionStatus | null>(null);
  const [choice, setChoice] = useState<CloudVisionChoice>(() => loadCloudVisionChoice());
  const [keyed, setKeyed] = useState<CloudVisionProvider[]>([]);
  const [saving, setSaving] = useState(false);
  const [deleting, setDeleting] = useState(false);
  // Saves run one after another; the shown record is what the last one stored or tries to store.
  const shown = useRef<VisionConfig>(config);
  const queue = useRef<Promise<void>>(Promise.resolve());

  const readKeyed = useCallback((current: () => boolean) => {
    listKeys().then(
      (keys) => current() && setKeyed(CLOUD_VISION_PROVIDERS.filter((p) => keys.some((k) => k.provider === p))),
      () => current() && setKeyed([]),
    );
  }, []);

  const load = useCallback(() => {
    let current = true;
    loadVisionStatus().then(
      (s) => current && setStatus(s && Array.isArray(s.tiers) ? s : null),
      () => current && setStatus(null),
    );
    setChoice(loadCloudVisionChoice());
    readKeyed(() => current);
    void loadVisionConfig().then((loaded) => {
      if (!current) return;
      shown.current = loaded;
      setConfig(loaded);
    });
    return () => {
      current = false;
    };
  }, [readKeyed]);

  useEffect(() => load(), [load]);

  // A key saved or removed while Settings is open changes which providers can be chosen.
  const savedKeys = useStore(runMode, (state) => state.keys);
  const keysSeen = useRef(savedKeys);
  useEffect(() => {
    if (keysSeen.current === savedKeys) return undefined;
    keysSeen.current = savedKeys;
    let current = true;
    readKeyed(() => current);
    return () => {
      current = false;
    };
  }, [savedKeys, readKeyed]);

  const change = (patch: Partial<VisionConfig>) => {
    const before = shown.current;
    const next = { ...before, ...patch };
    shown.current = next;
    setConfig(next);
    setSaving(true);
    queue.current = queue.current.then(async () => {
      try {
        await saveVisionConfig(next);
      } catch {
        // Undo this change only, so the card never shows a setting that is not stored.
        if (shown.current === next) {
          shown.current = before;
          setConfig(before);
        }
        toast.error(`${SAVE_FAILED} The change was undone.`);
      } finally {
        if (shown.current === next || shown.current === before) setSaving(false);
      }
    });
  };

  const changeChoice = (patch: Partial<CloudVisionChoice>) => {
    const base = { ...choice, ...patch };
    if (patch.provider && patch.provider !== choice.provider) base.model = cloudVisionModels(patch.provider)[0];
    setChoice(saveCloudVisionChoice(base));
  };

  const purge = async () => {
    setDeleting(true);
    await runMaintenance(async () => `Freed ${formatBytes(await purgeVisionModels())}`);
    setDeleting(false);
    load();
  };

  // The provider shown is the stored choice (said so when its key is missing);
  // with nothing stored yet, the first provider that has a key.
  const keyMissing = keyed.length > 0 && !keyed.includes(choice.provider) && hasStoredCloudVisionChoice();
  const shownProvider = keyed.includes(choice.provider) || keyMissing ? choice.provider : keyed[0];
  const listed = CLOUD_VISION_PROVIDERS.filter((p) => keyed.includes(p) || (keyMissing && p === choice.provider));

  return (
    <section {...(framed ? { id: 'settings-vision', 'aria-labelledby': 'settings-vision-title' } : {})}
      className={framed ? 'rounded-lg border border-slate-800 p-5' : ''}>
      <div className="mb-4 flex items-baseline justify-between">
        {framed && (
          <div>
            <h3 id="settings-vision-title" className="text-base font-semibold text-slate-100">Vision</h3>
            <p className="text-xs text-slate-400">How ORVANE sees: grounding, OCR, and cloud understanding</p>
          </div>
        )}
        {saving && <span role="status" className="text-xs text-slate-400">Saving…</span>}
      </div>

      <div className="space-y-3">
        {ROWS.map((row) => (
          <div key={row.key} className="flex items-start justify-between gap-4">
            <div>
              <p className="text-sm text-slate-200" id={`vision-row-${row.key}`}>{row.label}</p>
              <p className="text-xs text-slate-500">{row.description}</p>
            </div>
            {row.key === 'preference' ? (
              <div role="radiogroup" aria-label="Vision provider" className="flex gap-1">
                {PREFERENCES.map((p) => (
                  <button key={p} type="button" role="radio" aria-checked={config.preference === p}
                    onClick={() => config.preference !== p && change({ preference: p })}
                    className={`rounded px-2 py-1 text-xs ${config.preference === p ? 'bg-sky-700 text-white' : 'border border-slate-700 text-slate-300'}`}>
                    {p[0].toUpperCase() + p.slice(1)}
                  </button>
                ))}
              </div>
            ) : (
              <input type="checkbox" aria-labelledby={`vision-row-${row.key}`} checked={config[row.key]}
                onChange={(event) => change({ [row.key]: event.target.checked })} className="mt-1" />
            )}
          </div>
        ))}
      </div>

      <div className="mt-5 border-t border-slate-800 pt-4">
        {status === null ? (
          <p className="text-sm text-slate-400">Vision status unavailable.</p>
        ) : (
          <StatusBlock status={status} />
        )}
      </div>

      {status !== null && (
        <div className="mt-4 space-y-2">
          <p className="text-sm text-slate-200">Cloud vision provider</p>
          <p className="text-xs text-slate-500">
            Past the accessibility tree and text recognition, grounding runs on this provider&apos;s vision model — billed to your key, never bundled, nothing stored here.
          </p>
          {shownProvider === undefined ? (
            <p className="text-xs text-amber-300">{NO_CLOUD_KEY_HINT}</p>
          ) : (
            <div className="space-y-2">
              <div className="flex gap-2">
                <select aria-label="Cloud vision provider" value={shownProvider}
                  onChange={(event) => changeChoice({ provider: event.target.value as CloudVisionProvider })}
                  className="rounded border border-slate-700 bg-slate-900 px-2 py-1 text-sm text-slate-200">
                  {listed.map((p) => (
                    <option key={p} value={p}>{keyed.includes(p) ? PROVIDERS[p].label : `${PROVIDERS[p].label} (no key)`}</option>
                  ))}
                </select>
                <select aria-label="Cloud vision model"
                  value={shownProvider === choice.provider ? choice.model : cloudVisionModels(shownProvider)[0]}
                  onChange={(event) => changeChoice({ provider: shownProvider, model: event.target.value })}
                  className="rounded border border-slate-700 bg-slate-900 px-2 py-1 text-sm text-slate-200">
                  {cloudVisionModels(shownProvider).map((m) => <option key={m} value={m}>{m}</option>)}
                </select>
              </div>
              {keyMissing && (
                <p role="status" className="text-xs text-amber-300">
                  No API key is saved for {PROVIDERS[choice.provider].label}, so cloud grounding cannot use it until one is saved.
                </p>
              )}
              <label className="flex items-center gap-2 text-sm text-slate-200">
                <input type="checkbox" checked={shownProvider === choice.provider && choice.consented}
                  onChange={(event) => changeChoice({ provider: shownProvider, consented: event.target.checked })} />
                Screenshots may leave this device for grounding
              </label>
            </div>
          )}
        </div>
      )}

      {status !== null && status.models_bytes > 0 && (
        <div className="mt-4 flex items-start justify-between gap-4 border-t border-slate-800 pt-4">
          <div>
            <p className="text-sm text-slate-200">Retired local vision files</p>
            <p className="text-xs text-slate-500">
              {formatBytes(status.models_bytes)} left over from the old on-device model — delete to free space, nothing re-downloads
            </p>
          </div>
          <button type="button" disabled={deleting} onClick={() => void purge()}
            className="rounded border border-slate-700 px-3 py-1 text-sm text-slate-200 hover:bg-slate-800 disabled:opacity-50">
            {deleting ? 'Deleting…' : 'Delete'}
          </button>
        </div>
      )}
    </section>
  );
}

// The ways this computer finds what is on screen, in the words the user
// knows them by. The on-device model is retired in this build: its row would
// only ever be a red mark for something nobody can turn on.
const TIER_NAMES: Readonly<Record<string, string>> = { uia: 'Accessibility tree', ocr: 'Text recognition' };
const RETIRED_TIERS = new Set(['vlm']);

/** The tiers the card lists: the retired one left out, each named in words. */
export function shownTiers(tiers: VisionStatus['tiers']): Array<VisionStatus['tiers'][number] & { name: string }> {
  return tiers.filter((tier) => !RETIRED_TIERS.has(tier.id)).map((tier) => ({ ...tier, name: TIER_NAMES[tier.id] ?? tier.id }));
}

function StatusBlock({ status }: { status: VisionStatus }) {
  const ram = status.total_ram_mb > 0 ? `${(status.total_ram_mb / 1024).toFixed(1)} GB RAM` : 'RAM unknown';
  const note = status.machine_note ? `  ·  ${status.machine_note}` : '';
  return (
    <div>
      <p className="text-xs text-slate-400" data-testid="vision-machine">{`${ram}  ·  ${status.cpu_threads} CPU threads${note}`}</p>
      <ul className="mt-2 space-y-1">
        {shownTiers(status.tiers).map((tier) => (
          <li key={tier.id} className="flex items-center justify-between gap-3 text-xs">
            <span>
              <span className="font-semibold text-slate-200">{tier.name}</span>
              {/* A tier that works needs no words; one that does not says why and what to do. */}
              {!tier.available && tier.detail && <span className="text-slate-400"> — {tier.detail}</span>}
            </span>
            <span aria-label={tier.available ? 'available' : 'unavailable'} className={tier.available ? 'text-emerald-400' : 'text-rose-400'}>
              {tier.available ? '✓' : '✕'}
            </span>
          </li>
        ))}
      </ul>
    </div>
  );
}
