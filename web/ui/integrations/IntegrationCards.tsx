'use client';

// The cards of the Integrations tab: a catalogue plugin (featured or grid),
// one of the user's own MCP servers, and an official MCP preset with its
// OAuth flow through the system browser.
import { useEffect, useRef, useState } from 'react';
import { backendErrorText } from '@/backend/account';
import { presentation, waitForMcpOAuth, type Connection, type McpPreset, type Plugin } from '@/backend/integrations';
import { ConnectDialog, type IntegrationsEnv } from './ConnectDialog';

const RISK_CLASS: Record<string, string> = {
  low: 'bg-ok-soft text-ok',
  medium: 'bg-gate-soft text-gate',
  high: 'bg-danger-soft text-danger',
};

function Badge({ text, tone }: { text: string; tone: 'ok' | 'gate' | 'muted' }) {
  const cls = tone === 'ok' ? 'bg-ok-soft text-ok' : tone === 'gate' ? 'bg-gate-soft text-gate' : 'bg-soft text-ink2';
  return <span className={`rounded-full px-2 py-0.5 text-[11px] ${cls}`}>{text}</span>;
}

export interface PluginCardProps {
  env: IntegrationsEnv;
  plugin: Plugin;
  connection?: Connection | null;
  onAction: () => void;
  layout: 'featured' | 'grid';
}

export function PluginCard({ env, plugin, connection, onAction, layout }: PluginCardProps) {
  const [dialog, setDialog] = useState(false);
  const tags = presentation(plugin.id).tags;

  const disconnect = async () => {
    try {
      await env.api.disconnect(plugin.id);
      env.notify(`${plugin.name} disconnected`, 'ok');
      onAction();
    } catch (error) {
      env.notify(backendErrorText(error) ?? 'Could not disconnect', 'error');
    }
  };

  const toggle = async () => {
    try {
      if (plugin.enabled) await env.api.disablePlugin(plugin.id);
      else await env.api.enablePlugin(plugin.id);
      env.notify(`${plugin.name} ${plugin.enabled ? 'disabled' : 'enabled'}`, 'ok');
      onAction();
    } catch (error) {
      env.notify(backendErrorText(error) ?? 'Could not update plugin', 'error');
    }
  };

  const badge = plugin.connected ? (
    <Badge text=" Connected" tone="ok" />
  ) : layout === 'grid' && plugin.connection_status === 'reauth_required' ? (
    <Badge text=" Reauth" tone="gate" />
  ) : !plugin.configured ? (
    <Badge text=" Setup Required" tone="muted" />
  ) : null;

  const capabilities = plugin.capabilities ?? [];
  return (
    <article data-plugin={plugin.id} className={`space-y-2 rounded-lg border border-line p-4 ${layout === 'featured' ? 'bg-soft/40' : ''}`}>
      <header className="flex items-start gap-2">
        <span aria-hidden="true" className="flex h-8 w-8 items-center justify-center rounded-md bg-brand-soft text-sm font-semibold text-brand">
          {plugin.name.slice(0, 1)}
        </span>
        <div className="min-w-0 flex-1">
          <h4 className="truncate text-sm font-semibold text-ink1">{plugin.name}</h4>
          {plugin.provider && <p className="text-xs text-ink3">{plugin.provider}</p>}
        </div>
        {badge}
      </header>
      {plugin.description && <p className={`text-xs text-ink2 ${layout === 'featured' ? 'line-clamp-2' : ''}`}>{plugin.description}</p>}
      {layout === 'featured' ? (
        <>
          {tags.length > 0 && (
            <div className="flex flex-wrap gap-1">
              {tags.map((tag) => (
                <span key={tag} className="rounded bg-soft px-1.5 py-0.5 text-[11px] text-ink2">
                  {tag}
                </span>
              ))}
            </div>
          )}
          {plugin.connected ? (
            <button type="button" onClick={() => void disconnect()} className={`${BUTTON} w-full`}>
              Disconnect
            </button>
          ) : (
            <button type="button" onClick={() => setDialog(true)} className={`${BUTTON} w-full`}>
              {`Connect ${plugin.name}`}
            </button>
          )}
        </>
      ) : (
        <>
          {capabilities.length > 0 && (
            <div className="flex flex-wrap gap-1">
              {capabilities.slice(0, 4).map((c) => (
                <span key={c.name} className={`rounded px-1.5 py-0.5 text-[11px] ${RISK_CLASS[c.risk ?? ''] ?? 'bg-soft text-ink2'}`}>
                  {c.name}
                </span>
              ))}
              {capabilities.length > 4 && <span className="text-[11px] text-ink3">{`+${capabilities.length - 4}`}</span>}
            </div>
          )}
          <div className="flex items-center gap-2">
            <label className="flex items-center gap-1 text-xs text-ink2">
              <input type="checkbox" role="switch" aria-label={`${plugin.name} enabled`} checked={!!plugin.enabled} onChange={() => void toggle()} />
              {plugin.enabled ? 'On' : 'Off'}
            </label>
            <span className="flex-1" />
            {plugin.connected ? (
              <button type="button" onClick={() => void disconnect()} className={BUTTON}>
                {' Disconnect'}
              </button>
            ) : (
              <button type="button" onClick={() => setDialog(true)} className={BUTTON}>
                {' Connect'}
              </button>
            )}
          </div>
        </>
      )}
      {dialog && (
        <ConnectDialog
          env={env}
          plugin={plugin}
          existing={connection}
          onClose={() => setDialog(false)}
          onConnected={() => {
            setDialog(false);
            onAction();
          }}
        />
      )}
    </article>
  );
}

const toolCount = (connection: Connection | null | undefined) => (Array.isArray(connection?.tools) ? connection!.tools!.length : 0);
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export interface McpServerCardProps {
  env: IntegrationsEnv;
  connection: Connection;
  plugin: Plugin;
  onAction: () => void;
}

export function McpServerCard({ env, connection, plugin, onAction }: McpServerCardProps) {
  const [dialog, setDialog] = useState(false);
  const disconnect = async () => {
    try {
      await env.api.disconnect(plugin.id, connection.name ?? undefined);
      env.notify(`${connection.name || 'Unnamed server'} disconnected`, 'ok');
      onAction();
    } catch (error) {
      env.notify(backendErrorText(error) ?? 'Could not disconnect', 'error');
    }
  };
  return (
    <article className="space-y-1 rounded-lg border border-line p-3" data-mcp-server={connection.name ?? ''}>
      <div className="flex items-center gap-2">
        <h4 className="flex-1 truncate text-sm font-semibold text-ink1">{connection.name || 'Unnamed server'}</h4>
        {connection.status === 'reauth_required' ? <Badge text=" Reauth" tone="gate" /> : <Badge text=" Connected" tone="ok" />}
      </div>
      {connection.endpoint && <p className="break-all font-mono text-xs text-ink2">{connection.endpoint}</p>}
      <p className="text-xs text-ink3">{`${plural(toolCount(connection), 'tool')} discovered`}</p>
      <div className="flex gap-2">
        <button type="button" onClick={() => setDialog(true)} className={BUTTON}>
          {' Reconnect'}
        </button>
        <button type="button" onClick={() => void disconnect()} className={BUTTON}>
          {' Disconnect'}
        </button>
      </div>
      {dialog && (
        <ConnectDialog
          env={env}
          plugin={plugin}
          existing={connection}
          initialEndpoint={connection.endpoint ?? ''}
          onClose={() => setDialog(false)}
          onConnected={() => {
            setDialog(false);
            onAction();
          }}
        />
      )}
    </article>
  );
}

export interface McpPresetCardProps {
  env: IntegrationsEnv;
  preset: McpPreset;
  plugin: Plugin;
  connection?: Connection | null;
  onAction: () => void;
  /** Opens an address with the system browser (the host's open_url). */
  openWithSystem: (url: string) => Promise<void>;
}

export function McpPresetCard({ env, preset, plugin, connection, onAction, openWithSystem }: McpPresetCardProps) {
  const [dialog, setDialog] = useState(false);
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );
  const modes = preset.auth_modes ?? [];
  const oauth = modes.includes('oauth');
  const token = modes.includes('token');

  const startOAuth = async () => {
    setError(null);
    setWaiting(true);
    try {
      let answer: { authorize_url?: string; state?: string };
      try {
        answer = await env.api.startMcpOAuth(preset.plugin_id, preset.id, env.pageAddress());
        if (!answer?.authorize_url || !answer.state) throw new Error('');
      } catch (failure) {
        if (live.current) setError(backendErrorText(failure) ?? `Could not start ${preset.name} connect`);
        return;
      }
      await openWithSystem(answer.authorize_url).catch(() => undefined);
      const result = await waitForMcpOAuth((state) => env.api.mcpOAuthStatus(state), answer.state, {
        // Stops asking once the card is gone.
        sleep: (ms) => new Promise((resolve, reject) => setTimeout(() => (live.current ? resolve() : reject(new Error('gone'))), ms)),
      }).catch(() => null);
      if (!result || !live.current) return;
      if (result.outcome === 'connected') {
        env.notify(`${preset.name} connected`, 'ok');
        onAction();
      } else {
        setError(result.detail ?? 'Timed out waiting for approval.');
      }
    } finally {
      if (live.current) setWaiting(false);
    }
  };

  const disconnect = async () => {
    try {
      await env.api.disconnect(preset.plugin_id, connection?.name ?? undefined);
      env.notify(`${preset.name} disconnected`, 'ok');
      onAction();
    } catch (failure) {
      env.notify(backendErrorText(failure) ?? `Could not disconnect ${preset.name}`, 'error');
    }
  };

  const tools = toolCount(connection);
  return (
    <article className="space-y-2 rounded-lg border border-line p-3" data-mcp-preset={preset.id}>
      <div className="flex items-center gap-2">
        <h4 className="flex-1 truncate text-sm font-semibold text-ink1">{preset.name}</h4>
        {connection && (connection.status === 'connected' ? <Badge text=" Connected" tone="ok" /> : <Badge text=" Reauth" tone="gate" />)}
      </div>
      <p className="break-all font-mono text-xs text-ink2">{preset.endpoint}</p>
      {preset.description && <p className="text-xs text-ink2">{preset.description}</p>}
      {preset.notes && <p className="text-xs text-ink3">{preset.notes}</p>}
      <div className="flex flex-wrap gap-1">
        {oauth && <span className="rounded bg-soft px-1.5 py-0.5 text-[11px] text-ink2">OAuth</span>}
        {token && <span className="rounded bg-soft px-1.5 py-0.5 text-[11px] text-ink2">Token</span>}
        {connection && <span className="text-[11px] text-ink3">{plural(tools, 'tool')}</span>}
      </div>
      {error && <p role="alert" className="text-xs text-danger">{error}</p>}
      <div className="flex flex-wrap gap-2">
        {connection ? (
          <>
            <button type="button" disabled={waiting} onClick={() => (oauth ? void startOAuth() : setDialog(true))} className={BUTTON}>
              {waiting ? 'Waiting for approval…' : ' Reconnect'}
            </button>
            <button type="button" onClick={() => void disconnect()} className={BUTTON}>
              {' Disconnect'}
            </button>
          </>
        ) : (
          <>
            {oauth && (
              <button type="button" disabled={waiting} onClick={() => void startOAuth()} className={BUTTON}>
                {waiting ? 'Waiting for approval…' : `Connect ${preset.name}`}
              </button>
            )}
            {token && (
              <button type="button" onClick={() => setDialog(true)} className={BUTTON}>
                {oauth ? 'Use token instead' : `Connect ${preset.name}`}
              </button>
            )}
          </>
        )}
      </div>
      {dialog && (
        <ConnectDialog
          env={env}
          plugin={plugin}
          existing={connection}
          initialEndpoint={preset.endpoint}
          onClose={() => setDialog(false)}
          onConnected={() => {
            setDialog(false);
            onAction();
          }}
        />
      )}
    </article>
  );
}

const BUTTON = 'rounded-md border border-line2 px-2.5 py-1 text-xs text-ink1 hover:bg-soft disabled:cursor-not-allowed disabled:opacity-50';
