'use client';

// Connecting one plugin: OAuth plugins open the provider's approval page and
// wait for the connection to appear; token and MCP plugins send a token (and
// for MCP an endpoint and a name), which the backend checks before storing.
import { useEffect, useRef, useState } from 'react';
import toast from 'react-hot-toast';
import { backendErrorText } from '@/backend/account';
import type { Connection, IntegrationsApi, Plugin } from '@/backend/integrations';
import { tokenLabel } from '@/backend/integrations';
import { trimWhiteSpace } from '@/core/whiteSpace';

export const OAUTH_POLL_MS = 2000;
export const OAUTH_LIMIT_MS = 90_000;

export interface IntegrationsEnv {
  api: IntegrationsApi;
  /** Opens an approval page outside the app's window. */
  openExternal: (url: string) => void;
  /** The page's current address, the OAuth return address. */
  pageAddress: () => string;
  notify: (text: string, tone?: 'ok' | 'error') => void;
}

export interface ConnectDialogProps {
  env: IntegrationsEnv;
  plugin: Plugin;
  existing?: Connection | null;
  initialEndpoint?: string;
  onClose: () => void;
  onConnected: () => void;
}

const TOKEN_EXAMPLE: Record<string, string> = { github: 'ghp_…', slack: 'xoxb-…', notion: 'secret_…' };

export function ConnectDialog({ env, plugin, existing, initialEndpoint = '', onClose, onConnected }: ConnectDialogProps) {
  const renewing = existing?.status === 'reauth_required';
  const title = `${renewing ? 'Reconnect' : 'Connect'} ${plugin.name}`;
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div role="dialog" aria-modal="true" aria-label={title} className="w-[28rem] max-w-[92vw] space-y-3 rounded-lg border border-line bg-canvas p-5">
        <div className="flex items-start gap-2">
          <div className="flex-1">
            <h2 className="text-base font-semibold text-ink1">{title}</h2>
            {plugin.provider && <p className="text-xs text-ink2">{plugin.provider}</p>}
          </div>
          <button type="button" onClick={onClose} className="text-xs text-ink2">
            Close
          </button>
        </div>
        {plugin.auth === 'oauth' ? (
          <OAuthBody env={env} plugin={plugin} renewing={renewing} onConnected={onConnected} />
        ) : (
          <TokenBody env={env} plugin={plugin} existing={existing} renewing={renewing} initialEndpoint={initialEndpoint} onConnected={onConnected} />
        )}
      </div>
    </div>
  );
}

function OAuthBody({ env, plugin, renewing, onConnected }: { env: IntegrationsEnv; plugin: Plugin; renewing: boolean; onConnected: () => void }) {
  const [authorizing, setAuthorizing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const poll = useRef<ReturnType<typeof setInterval> | undefined>(undefined);
  const provider = plugin.provider ?? plugin.name;

  useEffect(() => () => clearInterval(poll.current), []);

  const start = async () => {
    if (authorizing) return;
    setError(null);
    setAuthorizing(true);
    let url: string | undefined;
    try {
      url = (await env.api.startOAuth(plugin.id, env.pageAddress()))?.authorize_url;
      if (!url) throw new Error('');
    } catch (failure) {
      setAuthorizing(false);
      setError(backendErrorText(failure) ?? `Could not start ${provider} OAuth`);
      return;
    }
    env.openExternal(url);
    const started = Date.now();
    poll.current = setInterval(() => {
      if (Date.now() - started >= OAUTH_LIMIT_MS) {
        clearInterval(poll.current);
        setAuthorizing(false);
        setError('Timed out — close the tab and try again.');
        return;
      }
      env.api.listConnections().then(
        (connections) => {
          const mine = connections.find((c) => c.plugin_id === plugin.id);
          if (mine?.status !== 'connected') return;
          clearInterval(poll.current);
          setAuthorizing(false);
          env.notify(`${plugin.name} connected`, 'ok');
          onConnected();
        },
        () => undefined,
      );
    }, OAUTH_POLL_MS);
  };

  const label = !plugin.configured
    ? 'OAuth not configured'
    : authorizing
      ? 'Waiting for approval…'
      : renewing
        ? `Reconnect with ${provider}`
        : `Connect with ${provider}`;
  return (
    <div className="space-y-3">
      {!plugin.configured && (
        <div className="space-y-1 rounded-md border border-gate bg-gate-soft p-2 text-xs text-gate">
          <p className="font-medium">⚠ Setup required</p>
          <p>{`The server administrator needs to configure ${provider} OAuth credentials in the backend .env file before this plugin can connect.`}</p>
          <pre className="font-mono">{'GOOGLE_CLIENT_ID=...\\nGOOGLE_CLIENT_SECRET=...'}</pre>
        </div>
      )}
      {plugin.description && <p className="text-sm text-ink2">{plugin.description}</p>}
      <p className="text-xs text-ink3">
        {plugin.configured
          ? "You'll approve access in a new tab; the granted permissions are shown here once connected."
          : "Once configured, you'll approve access in a new tab and the granted permissions will appear here."}
      </p>
      {(plugin.permissions ?? []).length > 0 && (
        <div>
          <p className="text-xs font-medium text-ink2">Requested permissions</p>
          <div className="mt-1 flex flex-wrap gap-1">
            {plugin.permissions!.map((p) => (
              <span key={p} className="rounded bg-soft px-1.5 py-0.5 text-xs text-ink1">
                {p}
              </span>
            ))}
          </div>
        </div>
      )}
      {error && <p role="alert" className="text-xs text-danger">{error}</p>}
      <button type="button" disabled={!plugin.configured || authorizing} onClick={() => void start()} className={PRIMARY}>
        {label}
      </button>
    </div>
  );
}

function TokenBody({
  env,
  plugin,
  existing,
  renewing,
  initialEndpoint,
  onConnected,
}: {
  env: IntegrationsEnv;
  plugin: Plugin;
  existing?: Connection | null;
  renewing: boolean;
  initialEndpoint: string;
  onConnected: () => void;
}) {
  const mcp = plugin.auth === 'mcp';
  const [name, setName] = useState('');
  const [endpoint, setEndpoint] = useState(initialEndpoint);
  const [token, setToken] = useState('');
  const [shown, setShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const provider = plugin.provider ?? plugin.name;

  const blank = mcp ? trimWhiteSpace(endpoint) === '' : trimWhiteSpace(token) === '';

  const submit = async () => {
    if (busy) return;
    const url = trimWhiteSpace(endpoint);
    if (mcp && !/^https?:\/\//.test(url)) {
      setError('Enter a valid http(s) endpoint URL');
      return;
    }
    if (!mcp && trimWhiteSpace(token) === '') {
      setError('Enter a token to connect');
      return;
    }
    setError(null);
    setBusy(true);
    const input = {
      apiKey: trimWhiteSpace(token) || undefined,
      endpoint: mcp ? url : undefined,
      name: mcp && trimWhiteSpace(name) !== '' ? trimWhiteSpace(name) : undefined,
    };
    try {
      if (renewing) await env.api.reconnect(plugin.id, input);
      else await env.api.connect(plugin.id, input);
      env.notify(`${plugin.name} connected`, 'ok');
      onConnected();
    } catch (failure) {
      setError(backendErrorText(failure) ?? `Could not connect ${plugin.name}`);
    } finally {
      setBusy(false);
    }
  };

  const onEnter = (event: React.KeyboardEvent) => {
    if (event.key === 'Enter') void submit();
  };
  const tokenField = mcp ? 'Bearer token (optional)' : tokenLabel(plugin.auth);
  return (
    <div className="space-y-3">
      {plugin.description && <p className="text-sm text-ink2">{plugin.description}</p>}
      <p className="text-xs text-ink3">
        {mcp
          ? 'The endpoint is handshaken and its tools are discovered before anything is stored.'
          : `The token is validated against ${provider} before anything is stored, and is kept in an encrypted vault.`}
      </p>
      {mcp && (
        <>
          <label className="block text-xs text-ink2">
            Server name
            <input
              autoFocus
              value={name}
              placeholder={existing?.name || 'e.g. My Notion'}
              onChange={(event) => setName(event.target.value)}
              onKeyDown={onEnter}
              className={FIELD}
            />
          </label>
          <label className="block text-xs text-ink2">
            Endpoint URL
            <input
              value={endpoint}
              placeholder={existing?.endpoint || 'https://mcp.example.com/mcp'}
              onChange={(event) => setEndpoint(event.target.value)}
              onKeyDown={onEnter}
              className={FIELD}
            />
          </label>
        </>
      )}
      <label className="block text-xs text-ink2">
        {tokenField}
        <span className="flex gap-1">
          <input
            type={shown ? 'text' : 'password'}
            value={token}
            autoComplete="off"
            placeholder={mcp ? 'Optional token…' : renewing ? 'New token…' : (TOKEN_EXAMPLE[plugin.id] ?? 'token…')}
            onChange={(event) => setToken(event.target.value)}
            onKeyDown={onEnter}
            className={FIELD}
          />
          <button type="button" onClick={() => setShown(!shown)} className="mt-1 px-2 text-xs text-ink2">
            {shown ? 'Hide' : 'Show'}
          </button>
        </span>
      </label>
      {error && <p role="alert" className="text-xs text-danger">{error}</p>}
      <button type="button" disabled={busy || blank} onClick={() => void submit()} className={PRIMARY}>
        {busy ? 'Connecting…' : renewing ? 'Reconnect' : 'Connect'}
      </button>
    </div>
  );
}

export const notifyToast = (text: string, tone?: 'ok' | 'error') =>
  tone === 'error' ? toast.error(text) : tone === 'ok' ? toast.success(text) : toast(text);

const FIELD = 'mt-1 block w-full rounded-md border border-line2 bg-canvas px-2 py-1 text-sm text-ink1';
const PRIMARY = 'w-full rounded-md bg-brand px-3 py-1.5 text-sm font-medium text-white disabled:cursor-not-allowed disabled:opacity-50';
