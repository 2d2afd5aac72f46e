'use client';

// The "API Keys" block of Settings: paste a key, let the page tell whose it is,
// save it to the vault, and pick, tune or remove the saved ones. The list and
// the active key come from the run-mode store, so every screen sees one state.
import { useEffect, useMemo, useState, type MouseEvent, type SelectHTMLAttributes } from 'react';
import { useStore } from 'zustand';
import { isDesktop, openWithSystem } from '@/core/host';
import { logger } from '@/core/logger';
import { fetchModels, PROVIDERS, type ProviderId } from '@/llm';
import { scrubSecret } from '@/llm/redact';
import { runModeStore, type RunModeStore } from '@/backend/runMode';
import { failureText } from '@/core/failure';
import { AmbiguousKeyError } from '@/vault/errors';
import { defaultKeyLabel, detectKeyProvider, KEY_PROVIDERS, providerLabel, validateKey } from '@/vault/keys';
import { isSecureVault, removeKey, saveKey, setKeyModel } from '@/vault/keyVault';
import type { KeySummary } from '@/vault/types';
import { ConfirmDialog } from '../common/ConfirmDialog';

/** Providers whose keys the hosted backend can keep as well. */
const SYNC_PROVIDERS: readonly ProviderId[] = ['openai', 'anthropic', 'google', 'groq'];

export type SyncBackendKey = (provider: ProviderId, apiKey: string) => Promise<void>;

export interface KeyManagerProps {
  store?: RunModeStore;
  /** The backend client's save-backend-key call; without it keys stay on this device only. */
  syncBackendKey?: SyncBackendKey;
}

interface Message {
  tone: 'ok' | 'error';
  text: string;
}

const INSECURE_NOTICE =
  "Running in a browser, so keys are kept in this browser's storage for development only. Use the desktop app to store them in a protected file outside the browser.";

function ok(text: string): Message {
  return { tone: 'ok', text };
}

function problem(text: string): Message {
  return { tone: 'error', text };
}

function openConsole(event: MouseEvent<HTMLAnchorElement>, url: string): void {
  // Inside the desktop app links open in the user's browser, not in the app's window.
  if (!isDesktop()) return;
  event.preventDefault();
  openWithSystem(url).catch((reason: unknown) => logger.warn('Could not open the link', { reason: failureText(reason) }));
}

function EyeIcon({ open }: { open: boolean }) {
  return (
    <svg aria-hidden="true" viewBox="0 0 24 24" className="h-4 w-4" fill="none" stroke="currentColor" strokeWidth="2">
      <path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z" />
      <circle cx="12" cy="12" r="3" />
      {!open && <path d="M3 3l18 18" />}
    </svg>
  );
}

function Messages({ messages }: { messages: Message[] }) {
  if (messages.length === 0) return null;
  return (
    <div className="space-y-1 text-sm">
      {messages.map((m) =>
        m.tone === 'ok' ? (
          <p key={m.text} role="status" className="text-emerald-300">
            {m.text}
          </p>
        ) : (
          <p key={m.text} role="alert" className="text-rose-300">
            {m.text}
          </p>
        ),
      )}
    </div>
  );
}

const fieldClass =
  'rounded-md border border-slate-700 bg-slate-900 px-3 py-2 text-sm text-slate-100 focus:border-sky-500 focus:outline-none';
// A chooser draws its own face: the web view's native one is light and would
// show the light text of the dark theme on white.
function Chooser({ className, ...props }: SelectHTMLAttributes<HTMLSelectElement>) {
  return (
    <span className="relative inline-flex">
      <select {...props} className={`${fieldClass} appearance-none pr-8 [color-scheme:dark] ${className ?? ''}`} />
      <span aria-hidden="true" className="pointer-events-none absolute right-2 top-1/2 -translate-y-1/2 text-xs text-slate-400">
        ▾
      </span>
    </span>
  );
}

const optionClass = 'bg-slate-900 text-slate-100';

const buttonClass =
  'rounded-md border border-slate-600 px-3 py-2 text-sm text-slate-100 hover:bg-slate-800 disabled:cursor-not-allowed disabled:opacity-50';

export function KeyManager({ store = runModeStore, syncBackendKey }: KeyManagerProps) {
  const keys = useStore(store, (s) => s.keys);
  const storeError = useStore(store, (s) => s.error);

  const [secure, setSecure] = useState<boolean | null>(null);
  const [keyInput, setKeyInput] = useState('');
  const [revealed, setRevealed] = useState(false);
  const [override, setOverride] = useState<ProviderId | ''>('');
  const [model, setModel] = useState('');
  const [fetchedModels, setFetchedModels] = useState<string[] | null>(null);
  const [modelsNote, setModelsNote] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [loadingModels, setLoadingModels] = useState(false);
  const [sync, setSync] = useState(false);
  const [messages, setMessages] = useState<Message[]>([]);
  // The key whose removal waits for the user's answer.
  const [removing, setRemoving] = useState<KeySummary | null>(null);

  useEffect(() => {
    let live = true;
    void isSecureVault().then((value) => live && setSecure(value));
    void store.getState().refreshKeys();
    return () => {
      live = false;
    };
  }, [store]);

  const trimmed = keyInput.trim();
  const detection = useMemo(() => detectKeyProvider(trimmed), [trimmed]);
  const effective: ProviderId | null = override || detection.provider;
  const info = effective ? PROVIDERS[effective] : null;
  const showProviderChooser = trimmed !== '' && detection.confidence !== 'certain';
  const canSync = syncBackendKey !== undefined && effective !== null && SYNC_PROVIDERS.includes(effective);

  function clearForm() {
    setKeyInput('');
    setRevealed(false);
    setOverride('');
    setModel('');
    setFetchedModels(null);
    setModelsNote(null);
    setSync(false);
  }

  async function save() {
    const key = keyInput.trim();
    const invalid = validateKey(effective ?? 'openai', key);
    if (invalid) {
      setMessages([problem(invalid)]);
      return;
    }
    setSaving(true);
    setMessages([]);
    try {
      const label = effective ? defaultKeyLabel(effective, key, keys.map((k) => k.label)) : undefined;
      const saved = await saveKey({ key, provider: override || undefined, model: model || undefined, label });
      let syncFailed = false;
      const wantsSync = sync && syncBackendKey !== undefined && SYNC_PROVIDERS.includes(saved.provider);
      if (wantsSync) {
        try {
          await syncBackendKey(saved.provider, key);
        } catch (error) {
          syncFailed = true;
          logger.warn('Local key saved, but backend key sync failed', { error: scrubSecret(failureText(error), key) });
        }
      }
      await store.getState().refreshKeys();
      clearForm();
      const done = wantsSync && !syncFailed ? 'Key saved on this device and synced to your encrypted backend vault' : 'Key saved on this device';
      setMessages(
        syncFailed
          ? [ok(done), problem('Local key is safe. Backend sync failed — sign in to the configured ORVANE backend and retry.')]
          : [ok(done)],
      );
    } catch (error) {
      if (error instanceof AmbiguousKeyError) {
        setOverride(error.detection.provider ?? '');
        setMessages([problem('Pick the provider for this key, then save again.')]);
      } else {
        logger.error('Saving an API key failed', scrubSecret(failureText(error), key));
        setMessages([problem(failureText(error, 'Could not save that key'))]);
      }
    } finally {
      setSaving(false);
    }
  }

  async function addOllama() {
    setSaving(true);
    setMessages([]);
    try {
      await saveKey({ key: '', provider: 'ollama', label: 'Ollama (local)' });
      await store.getState().refreshKeys();
      setMessages([ok('Local Ollama added')]);
    } catch (error) {
      setMessages([problem(failureText(error, 'Could not add Ollama'))]);
    } finally {
      setSaving(false);
    }
  }

  async function loadModels() {
    if (!effective) return;
    setLoadingModels(true);
    setModelsNote(null);
    try {
      const models = await fetchModels({ provider: effective, apiKey: keyInput.trim() });
      setFetchedModels(models);
      setModelsNote(`Found ${models.length} models`);
    } catch (error) {
      setModelsNote(failureText(error, 'Could not list models'));
    } finally {
      setLoadingModels(false);
    }
  }

  async function changeKeyModel(key: KeySummary, value: string) {
    try {
      await setKeyModel(key.id, value);
      await store.getState().refreshKeys();
    } catch (error) {
      setMessages([problem(failureText(error, 'Could not change the model'))]);
    }
  }

  async function remove(key: KeySummary) {
    setRemoving(null);
    try {
      await removeKey(key.id);
      await store.getState().refreshKeys();
      setMessages([ok('Key removed')]);
    } catch (error) {
      setMessages([problem(failureText(error, 'Could not remove that key'))]);
    }
  }

  function detectionLine(): string {
    if (detection.confidence === 'certain' && detection.provider) return `Recognised as ${providerLabel(detection.provider)}`;
    if (detection.confidence === 'likely') {
      return `Looks like ${providerLabel(detection.provider ?? 'openai')} — confirm below if that is wrong.`;
    }
    return "This key's format is not recognised. Choose its provider below.";
  }

  return (
    <div className="space-y-4">
      {secure === false && (
        <p role="note" className="rounded-md border border-amber-700 bg-amber-950/40 p-3 text-sm text-amber-200">
          {INSECURE_NOTICE}
        </p>
      )}

      <div className="space-y-2">
        <label className="block text-sm font-medium text-slate-200" htmlFor="api-key-input">
          Paste an API key
        </label>
        <div className="flex gap-2">
          <input
            id="api-key-input"
            type={revealed ? 'text' : 'password'}
            autoComplete="off"
            spellCheck={false}
            placeholder="sk-…, sk-ant-…, AIza…, gsk_…"
            className={`${fieldClass} flex-1 font-mono`}
            value={keyInput}
            onChange={(e) => {
              setKeyInput(e.target.value);
              setFetchedModels(null);
              setModelsNote(null);
            }}
          />
          <button
            type="button"
            className={buttonClass}
            aria-label={revealed ? 'Hide key' : 'Show key'}
            onClick={() => setRevealed((r) => !r)}
          >
            <EyeIcon open={!revealed} />
          </button>
        </div>
        {trimmed !== '' && <p className="text-sm text-slate-400">{detectionLine()}</p>}
      </div>

      {showProviderChooser && (
        <div className="space-y-1">
          <label className="block text-sm text-slate-300" htmlFor="api-key-provider">
            Provider
          </label>
          <Chooser
            id="api-key-provider"
            value={override}
            onChange={(e) => {
              setOverride(e.target.value as ProviderId | '');
              setModel('');
              setFetchedModels(null);
              setModelsNote(null);
            }}
          >
            <option className={optionClass} value="">
              {detection.provider ? `Use best guess (${providerLabel(detection.provider)})` : 'Select a provider…'}
            </option>
            {KEY_PROVIDERS.map((id) => (
              <option className={optionClass} key={id} value={id}>
                {providerLabel(id)}
              </option>
            ))}
          </Chooser>
        </div>
      )}

      {canSync && (
        <label className="flex items-center gap-2 text-sm text-slate-300">
          <input type="checkbox" checked={sync} onChange={(e) => setSync(e.target.checked)} />
          Also sync to my ORVANE backend account
        </label>
      )}

      {info && (
        <div className="space-y-1">
          <label className="block text-sm text-slate-300" htmlFor="api-key-model">
            Model
          </label>
          <div className="flex gap-2">
            <Chooser id="api-key-model" value={model} onChange={(e) => setModel(e.target.value)}>
              <option className={optionClass} value="">{`Default (${info.defaultModel})`}</option>
              {(fetchedModels ?? info.models).map((m) => (
                <option className={optionClass} key={m} value={m}>
                  {m}
                </option>
              ))}
            </Chooser>
            {info.supportsModelListing && (
              <button
                type="button"
                className={buttonClass}
                disabled={loadingModels || trimmed === ''}
                onClick={() => void loadModels()}
              >
                Load
              </button>
            )}
          </div>
          {modelsNote && <p className="text-sm text-slate-400">{modelsNote}</p>}
        </div>
      )}

      <div className="flex flex-wrap items-center gap-2">
        <button
          type="button"
          className={`${buttonClass} border-sky-600 bg-sky-700 hover:bg-sky-600`}
          disabled={saving || trimmed === ''}
          onClick={() => void save()}
        >
          Save key
        </button>
        <button type="button" className={buttonClass} disabled={saving} onClick={() => void addOllama()}>
          Use local Ollama
        </button>
        {info?.consoleUrl && (
          <a
            href={info.consoleUrl}
            target="_blank"
            rel="noopener noreferrer"
            className="text-sm text-sky-400 hover:underline"
            onClick={(e) => openConsole(e, info.consoleUrl)}
          >
            {`Get a ${info.label} key`}
          </a>
        )}
      </div>

      <Messages messages={messages} />
      {storeError && (
        <p role="alert" className="text-sm text-rose-300">
          {storeError}
        </p>
      )}

      <section className="space-y-2" aria-label="Saved keys">
        <h4 className="text-sm font-medium text-slate-200">
          {keys.length > 0 ? `Saved keys (${keys.length})` : 'Saved keys'}
        </h4>
        {keys.length >= 2 && <p className="text-xs text-slate-400">Select the one ORVANE should use</p>}
        {keys.length === 0 ? (
          <p className="text-sm text-slate-400">
            No keys yet. Paste one above — ORVANE works out which provider it belongs to.
          </p>
        ) : (
          <ul className="space-y-2">
            {keys.map((key) => (
              <SavedKeyRow
                key={key.id}
                savedKey={key}
                onUse={() => void store.getState().selectKey(key.id)}
                onModel={(value) => void changeKeyModel(key, value)}
                onRemove={() => setRemoving(key)}
              />
            ))}
          </ul>
        )}
      </section>
      {removing && (
        <ConfirmDialog
          title="Remove this key?"
          message={`Remove "${removing.label}"? You will need to paste the key again to restore it.`}
          confirmLabel="Remove"
          onConfirm={() => void remove(removing)}
          onCancel={() => setRemoving(null)}
        />
      )}
    </div>
  );
}

/**
 * The models a local server reports for a saved entry that needs no key (the
 * built-in names when it cannot list them); null for the others, whose
 * listing needs the secret and stays with the built-in names.
 */
function useServerModels(savedKey: KeySummary): readonly string[] | null {
  const [models, setModels] = useState<readonly string[] | null>(null);
  const { provider, baseUrl } = savedKey;
  const info = PROVIDERS[provider];
  const lists = !info.requiresKey && info.supportsModelListing;
  useEffect(() => {
    if (!lists) return;
    let live = true;
    void fetchModels({ provider, baseUrl }).then(
      (found) => live && setModels(found),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [lists, provider, baseUrl]);
  return lists ? models : null;
}

interface SavedKeyRowProps {
  savedKey: KeySummary;
  onUse(): void;
  onModel(model: string): void;
  onRemove(): void;
}

function SavedKeyRow({ savedKey, onUse, onModel, onRemove }: SavedKeyRowProps) {
  const info = PROVIDERS[savedKey.provider];
  const listed = useServerModels(savedKey);
  const offered = listed ?? info.models;
  // A model picked from a fetched listing may not be in the offered list.
  const models = savedKey.model && !offered.includes(savedKey.model) ? [...offered, savedKey.model] : offered;
  return (
    <li
      data-active={savedKey.isActive}
      className={`flex flex-wrap items-center gap-3 rounded-md border p-3 ${
        savedKey.isActive ? 'border-sky-500 bg-sky-950/40' : 'border-slate-700'
      }`}
    >
      <button
        type="button"
        aria-label={`Use ${savedKey.label}`}
        aria-pressed={savedKey.isActive}
        className={`h-4 w-4 rounded-full border ${savedKey.isActive ? 'border-sky-400 bg-sky-400' : 'border-slate-500'}`}
        onClick={onUse}
      />
      {/* Wide enough for a label to stay readable: the model chooser wraps below it instead. */}
      <div className="min-w-[10rem] flex-1">
        <p className="truncate text-sm text-slate-100">{savedKey.label}</p>
        <p className="truncate font-mono text-xs text-slate-400">
          {/* A provider that needs no key has none to show, masked or not. */}
          {info.requiresKey ? `${providerLabel(savedKey.provider)} · ${savedKey.preview}` : `${providerLabel(savedKey.provider)} · ${info.keyHint}`}
        </p>
      </div>
      <Chooser
        aria-label={`Model for ${savedKey.label}`}
        value={savedKey.model ?? ''}
        onChange={(e) => onModel(e.target.value)}
      >
        <option className={optionClass} value="">{`Default (${info.defaultModel})`}</option>
        {models.map((m) => (
          <option className={optionClass} key={m} value={m}>
            {m}
          </option>
        ))}
      </Chooser>
      <button type="button" aria-label={`Remove ${savedKey.label}`} className={buttonClass} onClick={onRemove}>
        Remove
      </button>
    </li>
  );
}
