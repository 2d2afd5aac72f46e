'use client';

// The "Local Mode" section of Settings: which plane runs the agent, the key
// manager, and whether a model is ready. Mounted by the settings page.
import { useEffect, useState, type ReactNode } from 'react';
import type { LLMConfig } from '@/llm';
import { InlineMarkdown } from '../common/InlineMarkdown';
import { useStore } from 'zustand';
import { runModeStore, type RunMode, type RunModeStore } from '@/backend/runMode';
import { KeyManager, type SyncBackendKey } from './KeyManager';

export interface LocalModeSectionProps {
  store?: RunModeStore;
  syncBackendKey?: SyncBackendKey;
  /** The chat-memory index line, supplied by the memory module. */
  memoryIndexLine?: ReactNode;
}

/** Whether a model is ready; a local server that did not answer is not. */
export function statusLine(config: LLMConfig | null, localServerUp: boolean | null): string {
  if (!config) return 'No LLM configured';
  const name = config.label || config.provider;
  if (localServerUp === false) return `${name} is not answering — start it with \`ollama serve\`, then reopen Settings.`;
  return `Ready — using ${name}`;
}

export function LocalModeSection({ store = runModeStore, syncBackendKey, memoryIndexLine }: LocalModeSectionProps) {
  const mode = useStore(store, (s) => s.mode);
  const llmConfig = useStore(store, (s) => s.llmConfig);
  const localServerUp = useStore(store, (s) => s.localServerUp);
  const [switched, setSwitched] = useState<string | null>(null);

  // What the status line says is checked each time Settings opens.
  useEffect(() => {
    void store.getState().checkStatus();
  }, [store]);

  const local = mode === 'local';
  const other: RunMode = local ? 'backend' : 'local';

  function switchMode() {
    store.getState().setMode(other);
    setSwitched(`Switched to ${other} mode`);
  }

  return (
    <section id="settings-local" aria-labelledby="local-mode-title" className="space-y-5 rounded-lg border border-slate-800 p-5">
      <header>
        <h2 id="local-mode-title" className="text-lg font-semibold text-slate-100">
          Local Mode
        </h2>
        <p className="text-sm text-slate-400">Run the agent locally without a backend server</p>
      </header>

      <div className="flex flex-wrap items-center gap-3">
        <div className="flex-1">
          <h3 className="text-sm font-medium text-slate-200">Run Mode</h3>
          <p className="text-sm text-slate-400">
            {local ? 'Local mode — using your configured LLM' : 'Backend mode — using the remote server'}
          </p>
        </div>
        <span
          className={`rounded-full px-2 py-0.5 text-xs font-medium ${
            local ? 'bg-emerald-900 text-emerald-200' : 'bg-indigo-900 text-indigo-200'
          }`}
        >
          {local ? 'Local' : 'Backend'}
        </span>
        <button
          type="button"
          className="rounded-md border border-slate-600 px-3 py-1.5 text-sm text-slate-100 hover:bg-slate-800"
          onClick={switchMode}
        >
          Switch
        </button>
      </div>
      {switched && (
        <p role="status" className="text-sm text-emerald-300">
          {switched}
        </p>
      )}

      <div className="space-y-3">
        <h3 className="text-base font-semibold text-slate-100">API Keys</h3>
        <KeyManager store={store} syncBackendKey={syncBackendKey} />
      </div>

      <p className="text-sm text-slate-300" data-testid="model-status">
        <InlineMarkdown text={statusLine(llmConfig, localServerUp)} />
      </p>
      {memoryIndexLine}
      <p className="text-xs text-slate-500">
        In local mode the agent calls these providers directly — no backend server involved. Desktop control,
        screenshots, and shell commands run on this machine.
      </p>
    </section>
  );
}
