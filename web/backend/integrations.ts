// The Integrations screen's data: plugins, connections and MCP presets as the
// hosted backend answers them, how plugins are presented and searched, and
// the wait for an MCP OAuth approval. No React.
import { guarded } from './account';
import { backendClient, type BackendClient } from './client';

export type CapabilityRisk = 'low' | 'medium' | 'high';

export interface Plugin {
  id: string;
  name: string;
  provider?: string;
  description?: string;
  auth?: string;
  configured?: boolean;
  connected?: boolean;
  connection_status?: string | null;
  enabled?: boolean;
  permissions?: string[];
  capabilities?: Array<{ name: string; risk?: string }>;
}

export interface Connection {
  id?: string;
  plugin_id: string;
  name?: string | null;
  endpoint?: string | null;
  status?: string;
  tools?: unknown[];
}

export interface McpPreset {
  id: string;
  plugin_id: string;
  name: string;
  endpoint: string;
  auth_modes?: string[];
  description?: string;
  notes?: string;
}

export interface ConnectInput {
  apiKey?: string;
  endpoint?: string;
  name?: string;
}

/** The backend calls of the Integrations screen. */
export interface IntegrationsApi {
  listPlugins(): Promise<Plugin[]>;
  enablePlugin(id: string): Promise<void>;
  disablePlugin(id: string): Promise<void>;
  listConnections(): Promise<Connection[]>;
  connect(pluginId: string, input: ConnectInput): Promise<void>;
  reconnect(pluginId: string, input: ConnectInput): Promise<void>;
  startOAuth(pluginId: string, redirectUri: string): Promise<{ authorize_url?: string }>;
  disconnect(pluginId: string, name?: string): Promise<void>;
  mcpCatalog(): Promise<McpPreset[]>;
  startMcpOAuth(pluginId: string, presetId: string, redirectUri: string): Promise<{ authorize_url?: string; state?: string }>;
  mcpOAuthStatus(state: string): Promise<{ status?: string; detail?: string }>;
}

const enc = encodeURIComponent;

function connectBody(input: ConnectInput): Record<string, string> {
  const body: Record<string, string> = {};
  if (input.apiKey) body.api_key = input.apiKey;
  if (input.endpoint) body.endpoint = input.endpoint;
  if (input.name) body.name = input.name;
  return body;
}

const listOf = <T>(answer: unknown, key: string): T[] => {
  const list = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>)[key] : undefined;
  return Array.isArray(list) ? (list as T[]) : [];
};

export function integrationsApi(client: BackendClient = backendClient()): IntegrationsApi {
  return guarded(client, {
    listPlugins: async () => listOf<Plugin>(await client.request('GET', '/api/plugins'), 'plugins'),
    enablePlugin: async (id) => {
      await client.request('POST', `/api/plugins/${enc(id)}/enable`);
    },
    disablePlugin: async (id) => {
      await client.request('POST', `/api/plugins/${enc(id)}/disable`);
    },
    listConnections: async () => listOf<Connection>(await client.request('GET', '/api/connections'), 'connections'),
    connect: async (pluginId, input) => {
      await client.request('POST', '/api/connections', { body: { plugin_id: pluginId, ...connectBody(input) } });
    },
    reconnect: async (pluginId, input) => {
      await client.request('POST', `/api/connections/${enc(pluginId)}/reauth`, { body: connectBody(input) });
    },
    startOAuth: (pluginId, redirectUri) =>
      client.request('POST', `/api/connections/${enc(pluginId)}/oauth/authorize`, { body: { redirect_uri: redirectUri } }),
    disconnect: async (pluginId, name) => {
      const query = name ? `?name=${enc(name)}` : '';
      await client.request('POST', `/api/connections/${enc(pluginId)}/disconnect${query}`);
    },
    mcpCatalog: async () => listOf<McpPreset>(await client.request('GET', '/api/mcp/catalog'), 'presets'),
    startMcpOAuth: (pluginId, presetId, redirectUri) =>
      client.request('POST', `/api/connections/${enc(pluginId)}/mcp/oauth/authorize`, {
        body: { preset_id: presetId, redirect_uri: redirectUri },
      }),
    mcpOAuthStatus: (state) => client.request('GET', '/api/connections/mcp/oauth/status', { query: { state } }),
  } satisfies IntegrationsApi);
}

export const CUSTOM_MCP = 'custom-mcp';

export const CATEGORIES = ['All', 'Communication', 'Productivity', 'Development', 'Browsing', 'Developer Tools'] as const;

interface Presentation {
  category: string;
  featured: boolean;
  popular: boolean;
  tags: string[];
}

const P = (category: string, featured: boolean, popular: boolean, tags: string): Presentation => ({
  category,
  featured,
  popular,
  tags: tags.split(', '),
});

const PRESENTATION: Record<string, Presentation> = {
  github: P('Development', true, true, 'repos, code, CI/CD, issues'),
  gmail: P('Communication', true, true, 'email, inbox, send'),
  'google-drive': P('Productivity', false, true, 'files, documents, storage'),
  slack: P('Communication', true, true, 'messages, channels, team'),
  notion: P('Productivity', false, true, 'notes, wiki, docs'),
  calendar: P('Productivity', false, true, 'events, schedule, meetings'),
  'chrome-mcp': P('Browsing', false, false, 'browser, automation, web'),
  'browser-mcp': P('Browsing', false, false, 'browser, playwright, puppeteer'),
  'custom-mcp': P('Developer Tools', false, false, 'MCP, custom, endpoint'),
  'vercel-mcp': P('Development', false, true, 'vercel, deploy, hosting, MCP'),
  'notion-mcp': P('Productivity', false, true, 'notion, notes, wiki, MCP'),
  'linear-mcp': P('Productivity', false, false, 'linear, issues, projects, MCP'),
  'github-mcp': P('Development', false, true, 'github, repos, issues, MCP'),
  'figma-mcp': P('Development', false, false, 'figma, design, MCP'),
  'stripe-mcp': P('Developer Tools', false, false, 'stripe, payments, billing, MCP'),
  'sentry-mcp': P('Development', false, false, 'sentry, errors, monitoring, MCP'),
  'slack-mcp': P('Communication', false, false, 'slack, messages, MCP'),
  'atlassian-mcp': P('Productivity', false, false, 'jira, confluence, atlassian, MCP'),
};

export function presentation(id: string): Presentation {
  return PRESENTATION[id] ?? { category: 'Other', featured: false, popular: false, tags: [] };
}

/**
 * The plugins of a category, then those matching the search: name,
 * description or provider lower-cased, or a tag as stored, containing the
 * lower-cased text (not trimmed).
 */
export function shownPlugins(plugins: readonly Plugin[], category: string, search: string): Plugin[] {
  const inCategory = plugins.filter((p) => category === 'All' || presentation(p.id).category === category);
  if (search.trim() === '') return inCategory;
  const needle = search.toLowerCase();
  return inCategory.filter(
    (p) =>
      [p.name, p.description, p.provider].some((text) => (text ?? '').toLowerCase().includes(needle)) ||
      presentation(p.id).tags.some((tag) => tag.includes(needle)),
  );
}

/** The token field's label by the plugin's auth kind. */
export function tokenLabel(auth: string | undefined): string {
  if (auth === 'api_key') return 'API key';
  if (auth === 'oauth') return 'OAuth';
  if (auth === 'mcp') return 'MCP';
  return 'Token';
}

export type McpOAuthOutcome = 'connected' | 'failed' | 'timeout';

export interface WaitOptions {
  intervalMs?: number;
  timeoutMs?: number;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
}

const TIMED_OUT = 'Timed out waiting for approval.';
const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Asks the status of an MCP OAuth approval until it connects, fails or runs out of time. */
export async function waitForMcpOAuth(
  status: (state: string) => Promise<{ status?: string; detail?: string }>,
  state: string,
  { intervalMs = 2000, timeoutMs = 180_000, now = Date.now, sleep = defaultSleep }: WaitOptions = {},
): Promise<{ outcome: McpOAuthOutcome; detail?: string }> {
  const deadline = now() + timeoutMs;
  for (;;) {
    let answer: { status?: string; detail?: string };
    try {
      answer = (await status(state)) ?? {};
    } catch {
      await sleep(intervalMs);
      if (now() > deadline) return { outcome: 'timeout', detail: TIMED_OUT };
      continue;
    }
    if (answer.status === 'connected') return { outcome: 'connected', detail: answer.detail };
    if (answer.status === 'failed') return { outcome: 'failed', detail: answer.detail || 'The provider refused the connection.' };
    if (now() > deadline) return { outcome: 'timeout', detail: TIMED_OUT };
    await sleep(intervalMs);
  }
}
