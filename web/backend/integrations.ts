// The Integrations screen's data: plugins, connections and MCP presets as the
// hosted backend answers them, how plugins are presented and searched, and
// the wait for an MCP OAuth approval. No React.
import { guarded } from './account';
import { backendClient, type BackendClient, type ConnectFields, type Connection, type McpPreset, type Plugin } from './client';

export type { Connection, McpPreset, Plugin };

/** The backend calls of the Integrations screen. */
export interface IntegrationsApi {
  listPlugins(): Promise<Plugin[]>;
  enablePlugin(id: string): Promise<void>;
  disablePlugin(id: string): Promise<void>;
  listConnections(): Promise<Connection[]>;
  connect(pluginId: string, input: ConnectFields): Promise<void>;
  reconnect(pluginId: string, input: ConnectFields): Promise<void>;
  /** The approval address, always a web link. */
  startOAuth(pluginId: string, redirectUri: string): Promise<{ authorize_url: string }>;
  disconnect(pluginId: string, name?: string): Promise<void>;
  mcpCatalog(): Promise<McpPreset[]>;
  startMcpOAuth(pluginId: string, presetId: string, redirectUri: string): Promise<{ authorize_url: string; state: string }>;
  mcpOAuthStatus(state: string): Promise<{ status?: string; detail?: string }>;
}

/** The client's account calls, asked only while a session is held. */
export function integrationsApi(client: BackendClient = backendClient()): IntegrationsApi {
  return guarded(client, {
    listPlugins: () => client.listPlugins(),
    enablePlugin: (id) => client.enablePlugin(id),
    disablePlugin: (id) => client.disablePlugin(id),
    listConnections: () => client.listConnections(),
    connect: (pluginId, input) => client.connect(pluginId, input),
    reconnect: (pluginId, input) => client.reconnect(pluginId, input),
    startOAuth: (pluginId, redirectUri) => client.startOAuth(pluginId, redirectUri),
    disconnect: (pluginId, name) => client.disconnect(pluginId, name),
    mcpCatalog: async () => (await client.mcpCatalogue()).presets,
    startMcpOAuth: (pluginId, presetId, redirectUri) => client.startMcpOAuth(pluginId, presetId, redirectUri),
    mcpOAuthStatus: (state) => client.mcpOAuthStatus(state),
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
