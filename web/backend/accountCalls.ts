// The REST calls of the account screens: long-term memories, browser-profile
// preferences, plugins and their connections, the MCP catalogue and the
// sandbox quota. Each goes through the shared client, so a refused session
// is recovered once for all of them. Addresses the backend answers for the
// user to open are web links or nothing: anything else could run code in
// the page or open a local file.

export interface BackendMemory {
  memory_type: string;
  key: string;
  /** A text, or any JSON value. */
  value: unknown;
  importance: number;
}

export interface BrowserProfilesAnswer {
  browser?: { installed?: boolean };
  profiles?: unknown[];
  prefs?: { default_profile?: string | null; ask_profile?: boolean };
}

export interface PluginCapability {
  name: string;
  risk: string;
}

export interface Plugin {
  id: string;
  name: string;
  provider: string;
  description: string;
  /** "api_key", "oauth" or "mcp". */
  auth: string;
  configured: boolean;
  connected: boolean;
  connection_status?: string | null;
  enabled: boolean;
  permissions?: string[];
  capabilities?: PluginCapability[];
}

export interface Connection {
  id: string;
  plugin_id: string;
  name?: string | null;
  endpoint?: string | null;
  status: string;
  tools?: unknown[];
}

export interface McpPreset {
  id: string;
  plugin_id: string;
  name: string;
  endpoint: string;
  /** Holds "oauth" and/or "token". */
  auth_modes: string[];
  description?: string;
  notes?: string;
}

export interface McpCatalogue {
  presets: McpPreset[];
  total: number;
}

export interface McpOAuthStatus {
  /** "connected", "failed", anything else: still pending. */
  status: string;
  detail?: string;
}

export interface SandboxQuota {
  usage: { executions: number; cpu_seconds: number };
  limits: { max_executions_per_window: number; max_cpu_seconds_per_window: number };
  enabled: boolean;
}

/** The optional fields of a connect or reconnect; each is sent only when given. */
export interface ConnectFields {
  apiKey?: string;
  endpoint?: string;
  name?: string;
}

export const NOT_A_WEB_LINK = 'The backend answered an address that is not a web link; nothing was opened.';

type Request = <T>(method: string, path: string, opts?: { body?: unknown; query?: Record<string, string> }) => Promise<T>;

const enc = encodeURIComponent;

/** The answer's address when it is http(s); anything else is refused. */
export function webLinkOrThrow(value: unknown): string {
  if (typeof value === 'string') {
    try {
      const { protocol } = new URL(value);
      if (protocol === 'https:' || protocol === 'http:') return value;
    } catch {
      // Not an address at all: refused below.
    }
  }
  throw new Error(NOT_A_WEB_LINK);
}

function connectBody(fields: ConnectFields): Record<string, string> {
  const body: Record<string, string> = {};
  if (fields.apiKey !== undefined) body.api_key = fields.apiKey;
  if (fields.endpoint !== undefined) body.endpoint = fields.endpoint;
  if (fields.name !== undefined) body.name = fields.name;
  return body;
}

const listOf = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

export function createAccountCalls(request: Request) {
  return {
    listMemories: async () => listOf<BackendMemory>(await request('GET', '/api/memory')),
    deleteMemory: async (memoryType: string, key: string) => {
      await request('DELETE', `/api/memory/${enc(memoryType)}/${enc(key)}`);
    },
    deleteAllMemories: async () => {
      await request('DELETE', '/api/memory');
    },

    browserProfiles: async () => (await request<BrowserProfilesAnswer | undefined>('GET', '/api/browser/profiles')) ?? {},
    saveBrowserPreference: async (defaultProfile: string | null, askProfile: boolean) => {
      await request('PUT', '/api/browser/profiles/prefs', { body: { default_profile: defaultProfile, ask_profile: askProfile } });
    },

    listPlugins: async () => listOf<Plugin>((await request<{ plugins?: unknown }>('GET', '/api/plugins'))?.plugins),
    enablePlugin: async (pluginId: string) => {
      await request('POST', `/api/plugins/${enc(pluginId)}/enable`);
    },
    disablePlugin: async (pluginId: string) => {
      await request('POST', `/api/plugins/${enc(pluginId)}/disable`);
    },

    listConnections: async () =>
      listOf<Connection>((await request<{ connections?: unknown }>('GET', '/api/connections'))?.connections),
    connect: async (pluginId: string, fields: ConnectFields = {}) => {
      await request('POST', '/api/connections', { body: { plugin_id: pluginId, ...connectBody(fields) } });
    },
    reconnect: async (pluginId: string, fields: ConnectFields = {}) => {
      await request('POST', `/api/connections/${enc(pluginId)}/reauth`, { body: connectBody(fields) });
    },
    /** The address where the user approves access; always an http(s) link. */
    startOAuth: async (pluginId: string, redirectUri: string) => {
      const answer = await request<{ authorize_url?: unknown }>('POST', `/api/connections/${enc(pluginId)}/oauth/authorize`, {
        body: { redirect_uri: redirectUri },
      });
      return { authorize_url: webLinkOrThrow(answer?.authorize_url) };
    },
    disconnect: async (pluginId: string, name?: string) => {
      const query = name ? `?name=${enc(name)}` : '';
      await request('POST', `/api/connections/${enc(pluginId)}/disconnect${query}`);
    },

    mcpCatalogue: async (): Promise<McpCatalogue> => {
      const answer = await request<{ presets?: unknown; total?: unknown }>('GET', '/api/mcp/catalog');
      const presets = listOf<McpPreset>(answer?.presets);
      return { presets, total: typeof answer?.total === 'number' ? answer.total : presets.length };
    },
    startMcpOAuth: async (pluginId: string, presetId: string, redirectUri: string) => {
      const answer = await request<{ authorize_url?: unknown; state?: unknown }>(
        'POST',
        `/api/connections/${enc(pluginId)}/mcp/oauth/authorize`,
        { body: { preset_id: presetId, redirect_uri: redirectUri } },
      );
      return { authorize_url: webLinkOrThrow(answer?.authorize_url), state: typeof answer?.state === 'string' ? answer.state : '' };
    },
    mcpOAuthStatus: async (state: string): Promise<McpOAuthStatus> =>
      (await request<McpOAuthStatus | undefined>('GET', '/api/connections/mcp/oauth/status', { query: { state } })) ?? {
        status: '',
      },

    sandboxQuota: () => request<SandboxQuota>('GET', '/api/sandbox/quota'),
  };
}
