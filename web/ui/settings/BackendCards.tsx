'use client';

// The settings cards over what the hosted backend keeps for the account: the
// backend provider keys (in the Agent card), the sandbox quota and the
// long-term memories. Backend texts are shown as plain text, never as markup.
import { useCallback, useEffect, useState } from 'react';
import { accountApi, backendErrorText, type AccountApi, type BackendMemory, type SandboxQuota } from '@/backend/account';
import type { BackendKeySummary } from '@/backend/client';

export interface BackendCardProps {
  api?: AccountApi;
  notify: (text: string, tone?: 'ok' | 'error') => void;
  confirm?: (question: string) => boolean;
}

const windowConfirm = (question: string) => window.confirm(question);

export const BACKEND_KEY_PROVIDERS: ReadonlyArray<{ id: string; label: string; placeholder: string }> = [
  { id: 'anthropic', label: 'Anthropic (Claude)', placeholder: 'sk-ant-…' },
  { id: 'openai', label: 'OpenAI (GPT-4)', placeholder: 'sk-…' },
  { id: 'google', label: 'Google (Gemini)', placeholder: 'AIza…' },
  { id: 'groq', label: 'Groq', placeholder: 'gsk_…' },
  { id: 'github', label: 'GitHub', placeholder: 'ghp_…' },
];

export function BackendKeysCard({ api: given, notify, confirm = windowConfirm }: BackendCardProps) {
  const [api] = useState(() => given ?? accountApi());
  const [provider, setProvider] = useState('anthropic');
  const [key, setKey] = useState('');
  const [shown, setShown] = useState(false);
  const [saving, setSaving] = useState(false);
  const [keys, setKeys] = useState<BackendKeySummary[]>([]);

  // A failed load keeps the list as it was.
  const load = useCallback(() => {
    api.listBackendKeys().then(setKeys, () => undefined);
  }, [api]);
  useEffect(() => load(), [load]);

  const save = async () => {
    if (key.trim() === '') {
      notify('Please enter an API key', 'error');
      return;
    }
    setSaving(true);
    try {
      await api.saveBackendKey(provider, key.trim());
      notify('API key saved successfully!', 'ok');
      setKey('');
      load();
    } catch (error) {
      notify(backendErrorText(error, false) ?? 'Failed to save API key', 'error');
    } finally {
      setSaving(false);
    }
  };

  const remove = async (name: string) => {
    if (!confirm('Are you sure you want to delete this API key?')) return;
    try {
      await api.deleteBackendKey(name);
      notify('API key deleted', 'ok');
      load();
    } catch (error) {
      notify(backendErrorText(error) ?? 'Failed to delete API key', 'error');
    }
  };

  const placeholder = BACKEND_KEY_PROVIDERS.find((p) => p.id === provider)?.placeholder ?? '';
  return (
    <div className="space-y-3" data-testid="backend-keys">
      <h4 className="text-sm font-semibold text-ink1">Backend provider keys</h4>
      <div className="flex flex-wrap items-center gap-2">
        <select
          aria-label="Provider"
          value={provider}
          onChange={(event) => setProvider(event.target.value)}
          className="rounded-md border border-line2 bg-canvas px-2 py-1 text-sm text-ink1"
        >
          {BACKEND_KEY_PROVIDERS.map((p) => (
            <option key={p.id} value={p.id}>
              {p.label}
            </option>
          ))}
        </select>
        <input
          aria-label="API key"
          type={shown ? 'text' : 'password'}
          value={key}
          placeholder={placeholder}
          autoComplete="off"
          onChange={(event) => setKey(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') void save();
          }}
          className="min-w-[12rem] flex-1 rounded-md border border-line2 bg-canvas px-2 py-1 text-sm text-ink1"
        />
        <button type="button" aria-label={shown ? 'Hide API key' : 'Show API key'} onClick={() => setShown(!shown)} className={SMALL}>
          {shown ? 'Hide' : 'Show'}
        </button>
        <button type="button" disabled={saving} onClick={() => void save()} className={SMALL}>
          {saving ? 'Saving…' : 'Save key'}
        </button>
      </div>
      <p className="text-xs text-ink3">Keys are stored in an encrypted vault on the server.</p>
      <h5 className="text-xs font-medium text-ink2">Saved keys</h5>
      {keys.length === 0 ? (
        <p className="text-sm text-ink2">No API keys saved yet.</p>
      ) : (
        <ul className="space-y-1">
          {keys.map((k) => (
            <li key={k.provider} className="flex items-center gap-3 text-sm">
              <span className="text-ink1">{k.provider}</span>
              <span className="font-mono text-xs text-ink2">{k.key_preview}</span>
              <button
                type="button"
                title={`Delete ${k.provider} key`}
                aria-label={`Delete ${k.provider} API key`}
                onClick={() => void remove(k.provider)}
                className={`${SMALL} ml-auto`}
              >
                Delete
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

/** The fill of a usage bar in percent: 0 for a maximum of 0, at most 100. */
export function usagePercent(used: number, maximum: number): number {
  if (!(maximum > 0)) return 0;
  return Math.min(100, Math.round((used / maximum) * 100));
}

function UsageBar({ label, used, maximum, unit = '' }: { label: string; used: number; maximum: number; unit?: string }) {
  const over = used >= maximum;
  const percent = usagePercent(used, maximum);
  return (
    <div className="space-y-1" data-testid={`usage-${label}`} data-over={over ? 'true' : 'false'}>
      <div className="flex justify-between text-xs">
        <span className="text-ink2">{label}</span>
        <span className={over ? 'text-danger' : 'text-ink1'}>{`${used}${unit} / ${maximum}${unit}`}</span>
      </div>
      <div className="h-1.5 rounded bg-soft">
        <div role="progressbar" aria-label={label} aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}
          className={`h-1.5 rounded ${over ? 'bg-danger' : 'bg-brand'}`} style={{ width: `${percent}%` }} />
      </div>
    </div>
  );
}

const num = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

export function SandboxQuotaView({ quota }: { quota: SandboxQuota | null }) {
  if (!quota) return <p className="text-sm text-ink2">Sandbox quota unavailable.</p>;
  return (
    <div className="space-y-3">
      <p className="text-sm text-ink2">
        Sandboxed commands (shell_run) are metered per day. When a limit is reached they are denied until the window resets.
      </p>
      <UsageBar label="Executions" used={num(quota.usage?.executions)} maximum={num(quota.limits?.max_executions_per_window)} />
      <UsageBar label="CPU time" used={num(quota.usage?.cpu_seconds)} maximum={num(quota.limits?.max_cpu_seconds_per_window)} unit="s" />
      {quota.enabled === false && <p className="text-xs text-gate">Quota enforcement is disabled.</p>}
    </div>
  );
}

export function SandboxCard({ api: given }: { api?: AccountApi }) {
  const [api] = useState(() => given ?? accountApi());
  const [quota, setQuota] = useState<SandboxQuota | null>(null);
  useEffect(() => {
    let live = true;
    api.sandboxQuota().then(
      (answer) => live && setQuota(answer && typeof answer === 'object' ? answer : null),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [api]);
  return <SandboxQuotaView quota={quota} />;
}

/** A memory's value as text: text as is, anything else as JSON. */
export function memoryValueText(value: unknown): string {
  if (typeof value === 'string') return value;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

export function MemoryCard({ api: given, notify, confirm = windowConfirm }: BackendCardProps) {
  const [api] = useState(() => given ?? accountApi());
  const [memories, setMemories] = useState<BackendMemory[]>([]);
  const [loading, setLoading] = useState(true);

  const load = useCallback(() => {
    setLoading(true);
    api.listMemories().then(
      (found) => {
        setMemories(found);
        setLoading(false);
      },
      () => {
        setMemories([]);
        setLoading(false);
      },
    );
  }, [api]);
  useEffect(() => load(), [load]);

  const removeOne = async (memory: BackendMemory) => {
    try {
      await api.deleteMemory(memory.memory_type, memory.key);
      notify(`Deleted “${memory.key}”`, 'ok');
      load();
    } catch {
      notify('Failed to delete memory', 'error');
    }
  };

  const removeAll = async () => {
    if (!confirm('Delete ALL saved memories? This cannot be undone.')) return;
    try {
      await api.deleteAllMemories();
      notify('All memories deleted', 'ok');
      load();
    } catch {
      notify('Failed to clear memories', 'error');
    }
  };

  return (
    <div className="space-y-3">
      <p className="text-sm text-ink2">
        Stable facts and preferences are stored as long-term memory and injected into future tasks. You can review or delete them anytime.
      </p>
      {loading ? (
        <p className="text-sm text-ink2">Loading memories…</p>
      ) : memories.length === 0 ? (
        <p className="text-sm text-ink2">No saved memories yet.</p>
      ) : (
        <>
          <button type="button" onClick={() => void removeAll()} className={SMALL}>
            Delete all memories
          </button>
          <ul className="space-y-2">
            {memories.map((memory) => (
              <li key={`${memory.memory_type}/${memory.key}`} className="flex items-start gap-3 rounded-md border border-line p-2">
                <div className="min-w-0 flex-1">
                  <p className="whitespace-pre-wrap break-words text-sm text-ink1">{memoryValueText(memory.value)}</p>
                  <p className="text-xs text-ink3">
                    {`${memory.memory_type} · ${memory.key} · importance ${num(memory.importance).toFixed(2)}`}
                  </p>
                </div>
                <button type="button" aria-label={`Delete memory ${memory.key}`} onClick={() => void removeOne(memory)} className={SMALL}>
                  Delete
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

const SMALL = 'rounded-md border border-line2 px-2.5 py-1 text-xs text-ink1 hover:bg-soft disabled:opacity-50';
