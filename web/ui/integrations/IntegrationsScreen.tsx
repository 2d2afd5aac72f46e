'use client';

// The Integrations tab: the backend's plugin marketplace by category and
// search, the official MCP presets and the user's own MCP servers. Everything
// loads again after each change; a failed load keeps what was shown before.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { backendErrorText } from '@/backend/account';
import {
  CATEGORIES,
  CUSTOM_MCP,
  integrationsApi,
  presentation,
  shownPlugins,
  type Connection,
  type IntegrationsApi,
  type McpPreset,
  type Plugin,
} from '@/backend/integrations';
import { isDesktop, openWithSystem as hostOpen } from '@/core/host';
import { ConnectDialog, notifyToast, type IntegrationsEnv } from './ConnectDialog';
import { McpPresetCard, McpServerCard, PluginCard } from './IntegrationCards';

export interface IntegrationsScreenProps {
  api?: IntegrationsApi;
  env?: Partial<IntegrationsEnv>;
  openWithSystem?: (url: string) => Promise<void>;
}

// A web view window cannot be opened inside the desktop app, so there an
// approval page goes to the system browser; in a plain browser, a new tab.
function openExternally(url: string): void {
  if (isDesktop()) {
    void hostOpen(url).catch(() => undefined);
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}

export function IntegrationsScreen({ api: givenApi, env: givenEnv, openWithSystem = hostOpen }: IntegrationsScreenProps) {
  const [api] = useState(() => givenApi ?? integrationsApi());
  const env = useMemo<IntegrationsEnv>(
    () => ({
      api,
      openExternal: openExternally,
      pageAddress: () => window.location.href,
      notify: notifyToast,
      ...givenEnv,
    }),
    [api, givenEnv],
  );
  const [plugins, setPlugins] = useState<Plugin[]>([]);
  const [connections, setConnections] = useState<Connection[]>([]);
  const [presets, setPresets] = useState<McpPreset[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [category, setCategory] = useState<string>('All');
  const [search, setSearch] = useState('');
  const [adding, setAdding] = useState(false);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const [p, c, m] = await Promise.all([api.listPlugins(), api.listConnections(), api.mcpCatalog().catch(() => [])]);
      setPlugins(p);
      setConnections(c);
      setPresets(m);
      setLoadError(null);
    } catch (error) {
      setLoadError(backendErrorText(error) ?? 'Could not load plugins');
    } finally {
      setLoading(false);
    }
  }, [api]);

  useEffect(() => {
    void load();
  }, [load]);

  const catalogue = plugins.filter((p) => p.id !== CUSTOM_MCP);
  const custom = connections.filter((c) => c.plugin_id === CUSTOM_MCP);
  const customPlugin = plugins.find((p) => p.id === CUSTOM_MCP);
  const shown = shownPlugins(catalogue, category, search);
  const connectionOf = (plugin: Plugin) => connections.find((c) => c.plugin_id === plugin.id) ?? null;
  const browsing = category === 'All' && search.trim() === '';
  const reload = () => void load();

  const grid = (list: Plugin[], layout: 'featured' | 'grid') => (
    <div className={`grid gap-3 ${layout === 'featured' ? 'grid-cols-1 md:grid-cols-3' : 'grid-cols-1 md:grid-cols-2'}`}>
      {list.map((plugin) => (
        <PluginCard key={plugin.id} env={env} plugin={plugin} connection={connectionOf(plugin)} onAction={reload} layout={layout} />
      ))}
    </div>
  );
  const section = (title: string, list: Plugin[], layout: 'featured' | 'grid') =>
    list.length === 0 ? null : (
      <section aria-label={title} className="space-y-2">
        <h3 className="text-sm font-semibold text-ink1">{title}</h3>
        {grid(list, layout)}
      </section>
    );

  return (
    <div className="space-y-5">
      <header className="space-y-1">
        <h2 className="text-lg font-semibold text-ink1">Integrations</h2>
        <p className="text-sm text-ink2">
          Connect apps and services so ORVANE can use their APIs directly — no browser automation needed.
        </p>
        <p className="flex gap-3 text-xs text-ink3" data-testid="integration-counts">
          <span>{`${catalogue.filter((p) => p.connected).length + custom.length} connected`}</span>
          <span>{`${catalogue.length} available`}</span>
          <span>{`${custom.length} MCP servers`}</span>
        </p>
      </header>
      {loadError && (
        <div role="alert" className="flex items-center gap-3 rounded-md border border-gate bg-gate-soft px-3 py-2 text-sm text-gate">
          <div className="flex-1">
            <p className="font-medium">Showing a cached catalogue</p>
            <p className="text-xs">{`${loadError} New installs are paused until it loads.`}</p>
          </div>
          <button type="button" onClick={reload} className={BUTTON}>
            Retry
          </button>
        </div>
      )}
      <div className="space-y-2">
        <div className="flex items-center gap-2">
          <input
            aria-label="Search plugins"
            placeholder="Search plugins…"
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            className="flex-1 rounded-md border border-line2 bg-canvas px-2 py-1 text-sm text-ink1"
          />
          {search !== '' && (
            <button type="button" aria-label="Clear search" onClick={() => setSearch('')} className={BUTTON}>
              ✕
            </button>
          )}
        </div>
        <div className="flex flex-wrap gap-1">
          {CATEGORIES.map((name) => (
            <button
              key={name}
              type="button"
              aria-pressed={category === name}
              onClick={() => setCategory(name)}
              className={`rounded-md px-2 py-1 text-xs ${category === name ? 'bg-brand-soft text-brand' : 'text-ink2 hover:bg-soft'}`}
            >
              {name}
            </button>
          ))}
        </div>
      </div>
      {loading && plugins.length === 0 ? (
        <p className="text-sm text-ink2">Loading marketplace…</p>
      ) : shown.length === 0 ? (
        <div className="py-6 text-center">
          <p className="text-sm font-medium text-ink1">No plugins found</p>
          <p className="text-xs text-ink2">Try a different search or category</p>
        </div>
      ) : browsing ? (
        <>
          {section('Featured', shown.filter((p) => presentation(p.id).featured), 'featured')}
          {section('Popular', shown.filter((p) => presentation(p.id).popular && !presentation(p.id).featured), 'grid')}
          {section('More', shown.filter((p) => !presentation(p.id).popular && !presentation(p.id).featured), 'grid')}
        </>
      ) : (
        section(search.trim() !== '' ? `Results for "${search}"` : category, shown, 'grid')
      )}
      {presets.length > 0 && (
        <section aria-label="MCP providers" className="space-y-2">
          <h3 className="text-sm font-semibold text-ink1">MCP providers</h3>
          <p className="text-xs text-ink2">Official MCP servers — OAuth opens your browser for approval, no URLs to paste.</p>
          <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
            {presets.map((preset) => {
              const plugin = plugins.find((p) => p.id === preset.plugin_id);
              if (!plugin) return null;
              const connection = connections.find((c) => c.plugin_id === preset.plugin_id && c.endpoint === preset.endpoint) ?? null;
              return (
                <McpPresetCard
                  key={preset.id}
                  env={env}
                  preset={preset}
                  plugin={plugin}
                  connection={connection}
                  onAction={reload}
                  openWithSystem={openWithSystem}
                />
              );
            })}
          </div>
        </section>
      )}
      {customPlugin && (
        <section aria-label="Custom MCP Servers" className="space-y-2">
          <div className="flex items-center gap-2">
            <h3 className="flex-1 text-sm font-semibold text-ink1">Custom MCP Servers</h3>
            <button type="button" onClick={() => setAdding(true)} className={BUTTON}>
              Add server
            </button>
          </div>
          <p className="text-xs text-ink2">Connect any MCP server by endpoint URL — its tools become agent actions.</p>
          {custom.length === 0 ? (
            <p className="text-sm text-ink2">No MCP servers connected yet</p>
          ) : (
            <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
              {custom.map((connection, index) => (
                <McpServerCard key={connection.id ?? `${connection.name}-${index}`} env={env} connection={connection} plugin={customPlugin} onAction={reload} />
              ))}
            </div>
          )}
          {adding && (
            <ConnectDialog
              env={env}
              plugin={customPlugin}
              existing={null}
              onClose={() => setAdding(false)}
              onConnected={() => {
                setAdding(false);
                reload();
              }}
            />
          )}
        </section>
      )}
    </div>
  );
}

const BUTTON = 'rounded-md border border-line2 px-2.5 py-1 text-xs text-ink1 hover:bg-soft disabled:opacity-50';
