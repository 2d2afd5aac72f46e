// The fixed provider table and the constants every caller shares. A provider's
// address must also be admitted by the host's security policy: both are held to
// tests/contract/connect_sources.json (providers.contract.test.ts).

export type AuthStyle = 'bearer' | 'x-api-key' | 'query';
export type WireFormat = 'openai' | 'anthropic' | 'google' | 'ollama';

export type ProviderId =
  | 'openai'
  | 'anthropic'
  | 'google'
  | 'groq'
  | 'xai'
  | 'mistral'
  | 'deepseek'
  | 'openrouter'
  | 'perplexity'
  | 'ollama';

export interface ProviderInfo {
  readonly id: ProviderId;
  readonly label: string;
  readonly baseUrl: string;
  readonly authStyle: AuthStyle;
  readonly wireFormat: WireFormat;
  readonly defaultModel: string;
  /** Built-in model list, default first. */
  readonly models: readonly string[];
  readonly requiresKey: boolean;
  /** The one line shown under a key field. */
  readonly keyHint: string;
  /** Where the user creates a key. */
  readonly consoleUrl: string;
  readonly supportsModelListing: boolean;
}

export const OLLAMA_DEFAULT_URL = 'http://localhost:11434';
export const NO_LLM_KEY_MESSAGE = 'Please add an API key to chat.';
export const MAX_OUTPUT_TOKENS = 8192;

function provider(info: Omit<ProviderInfo, 'defaultModel'>): ProviderInfo {
  return { ...info, defaultModel: info.models[0] };
}

/** Every known provider, keyed by id, in display order. */
export const PROVIDERS: Readonly<Record<ProviderId, ProviderInfo>> = {
  openai: provider({
    id: 'openai',
    label: 'OpenAI',
    baseUrl: 'https://api.openai.com/v1',
    authStyle: 'bearer',
    wireFormat: 'openai',
    models: ['gpt-4o', 'gpt-4o-mini', 'gpt-4.1', 'gpt-4.1-mini', 'o3-mini'],
    requiresKey: true,
    keyHint: 'Starts with sk-proj- or sk-',
    consoleUrl: 'https://platform.openai.com/api-keys',
    supportsModelListing: true,
  }),
  anthropic: provider({
    id: 'anthropic',
    label: 'Anthropic',
    baseUrl: 'https://api.anthropic.com',
    authStyle: 'x-api-key',
    wireFormat: 'anthropic',
    models: ['claude-sonnet-4-5', 'claude-haiku-4-5', 'claude-opus-4-1'],
    requiresKey: true,
    keyHint: 'Starts with sk-ant-',
    consoleUrl: 'https://console.anthropic.com/settings/keys',
    supportsModelListing: false,
  }),
  google: provider({
    id: 'google',
    label: 'Google Gemini',
    baseUrl: 'https://generativelanguage.googleapis.com/v1beta',
    authStyle: 'query',
    wireFormat: 'google',
    models: ['gemini-2.5-flash', 'gemini-2.5-pro', 'gemini-2.0-flash'],
    requiresKey: true,
    keyHint: 'Starts with AIza',
    consoleUrl: 'https://aistudio.google.com/app/apikey',
    supportsModelListing: false,
  }),
  groq: provider({
    id: 'groq',
    label: 'Groq',
    baseUrl: 'https://api.groq.com/openai/v1',
    authStyle: 'bearer',
    wireFormat: 'openai',
    models: ['groq-compound-mini', 'openai/gpt-oss-120b', 'openai/gpt-oss-20b'],
    requiresKey: true,
    keyHint: 'Starts with gsk_',
    consoleUrl: 'https://console.groq.com/keys',
    supportsModelListing: true,
  }),
  xai: provider({
    id: 'xai',
    label: 'xAI (Grok)',
    baseUrl: 'https://api.x.ai/v1',
    authStyle: 'bearer',
    wireFormat: 'openai',
    models: ['grok-4', 'grok-3', 'grok-3-mini'],
    requiresKey: true,
    keyHint: 'Starts with xai-',
    consoleUrl: 'https://console.x.ai',
    supportsModelListing: true,
  }),
  mistral: provider({
    id: 'mistral',
    label: 'Mistral',
    baseUrl: 'https://api.mistral.ai/v1',
    authStyle: 'bearer',
    wireFormat: 'openai',
    models: ['mistral-large-latest', 'mistral-small-latest', 'codestral-latest'],
    requiresKey: true,
    keyHint: 'A 32-character string with no prefix',
    consoleUrl: 'https://console.mistral.ai/api-keys',
    supportsModelListing: true,
  }),
  deepseek: provider({
    id: 'deepseek',
    label: 'DeepSeek',
    baseUrl: 'https://api.deepseek.com/v1',
    authStyle: 'bearer',
    wireFormat: 'openai',
    models: ['deepseek-chat', 'deepseek-reasoner'],
    requiresKey: true,
    keyHint: 'Starts with sk-',
    consoleUrl: 'https://platform.deepseek.com/api_keys',
    supportsModelListing: true,
  }),
  openrouter: provider({
    id: 'openrouter',
    label: 'OpenRouter',
    baseUrl: 'https://openrouter.ai/api/v1',
    authStyle: 'bearer',
    wireFormat: 'openai',
    models: ['openrouter/auto', 'anthropic/claude-sonnet-4.5', 'openai/gpt-4o'],
    requiresKey: true,
    keyHint: 'Starts with sk-or-',
    consoleUrl: 'https://openrouter.ai/settings/keys',
    supportsModelListing: true,
  }),
  perplexity: provider({
    id: 'perplexity',
    label: 'Perplexity',
    baseUrl: 'https://api.perplexity.ai',
    authStyle: 'bearer',
    wireFormat: 'openai',
    models: ['sonar', 'sonar-pro', 'sonar-reasoning'],
    requiresKey: true,
    keyHint: 'Starts with pplx-',
    consoleUrl: 'https://www.perplexity.ai/settings/api',
    supportsModelListing: false,
  }),
  ollama: provider({
    id: 'ollama',
    label: 'Ollama',
    baseUrl: OLLAMA_DEFAULT_URL,
    authStyle: 'bearer',
    wireFormat: 'ollama',
    models: ['llama3.1', 'llama3.2', 'qwen2.5', 'mistral', 'codellama'],
    requiresKey: false,
    keyHint: 'No key needed — runs on this machine',
    consoleUrl: 'https://ollama.com/download',
    supportsModelListing: true,
  }),
};

/** The table entry for an id, or undefined for an id the table does not know. */
export function findProvider(id: string): ProviderInfo | undefined {
  return Object.prototype.hasOwnProperty.call(PROVIDERS, id) ? PROVIDERS[id as ProviderId] : undefined;
}

/** The config's address, else the table's, without trailing slashes. */
export function baseAddress(info: ProviderInfo, baseUrl: string | undefined): string {
  const chosen = baseUrl?.trim() || info.baseUrl;
  return chosen.replace(/\/+$/, '');
}

/** The config's model, else the table's default. */
export function modelFor(info: ProviderInfo, model: string | undefined): string {
  return model?.trim() || info.defaultModel;
}
