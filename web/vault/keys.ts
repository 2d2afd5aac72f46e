// What the page can tell about a pasted key before it goes anywhere: which
// provider issued it, whether it looks whole, a preview that hides it, and a
// label the user can tell apart from the others. No React, no DOM.
import { findProvider, PROVIDERS, type ProviderId } from '@/llm';

export type KeyConfidence = 'certain' | 'likely' | 'unknown';

export interface KeyDetection {
  provider: ProviderId | null;
  confidence: KeyConfidence;
  /** The providers the key may belong to, most probable first. */
  candidates: ProviderId[];
}

export interface KeyPattern {
  test: RegExp;
  provider: ProviderId;
  confidence: Exclude<KeyConfidence, 'unknown'>;
  also?: ProviderId;
}

/** Every provider that needs a key, in table order. */
export const KEY_PROVIDERS: readonly ProviderId[] = (Object.keys(PROVIDERS) as ProviderId[]).filter(
  (id) => PROVIDERS[id].requiresKey,
);

// Tried in order, first match wins; a prefix always comes before the shorter
// prefix it extends ("sk-ant-" and "sk-or-" before "sk-").
export const KEY_PATTERNS: readonly KeyPattern[] = [
  { test: /^sk-ant-/, provider: 'anthropic', confidence: 'certain' },
  { test: /^sk-or-/, provider: 'openrouter', confidence: 'certain' },
  { test: /^xai-/, provider: 'xai', confidence: 'certain' },
  { test: /^gsk_/, provider: 'groq', confidence: 'certain' },
  { test: /^pplx-/, provider: 'perplexity', confidence: 'certain' },
  { test: /^AIza/, provider: 'google', confidence: 'certain' },
  { test: /^sk-(?:proj|svcacct|admin)-/, provider: 'openai', confidence: 'certain' },
  { test: /^sk-/, provider: 'openai', confidence: 'likely', also: 'deepseek' },
  { test: /^[A-Za-z0-9]{32}$/, provider: 'mistral', confidence: 'likely', also: 'deepseek' },
];

// Prefixes kept visible in a preview, most specific first.
const PREVIEW_PREFIXES = ['sk-ant-', 'sk-proj-', 'sk-or-', 'sk-', 'xai-', 'gsk_', 'pplx-', 'AIza'];

const MIN_KEY_LENGTH = 16;
const DOT = '•';

/** Which provider issued the key, judged by its shape alone. */
export function detectKeyProvider(key: string): KeyDetection {
  const trimmed = key.trim();
  const unknown: KeyDetection = { provider: null, confidence: 'unknown', candidates: [...KEY_PROVIDERS] };
  if (trimmed.length < MIN_KEY_LENGTH) return unknown;
  const match = KEY_PATTERNS.find((pattern) => pattern.test.test(trimmed));
  if (!match) return unknown;
  const candidates = match.confidence === 'likely' && match.also ? [match.provider, match.also] : [match.provider];
  return { provider: match.provider, confidence: match.confidence, candidates };
}

/**
 * The provider name under which MCP servers' bearer tokens share the key
 * store. No model provider has it (their ids are plain words), so a token can
 * neither replace a key of the same label nor be listed as one.
 */
export const MCP_TOKEN_PROVIDER = 'mcp-bearer';

/** Whether a stored entry is a provider key rather than another secret of the store. */
export function isKeyEntry(provider: string): boolean {
  return provider !== MCP_TOKEN_PROVIDER;
}

/** Whether the provider table knows the id. */
export function isKnownProvider(id: string): id is ProviderId {
  return findProvider(id) !== undefined;
}

/** The provider's display label, or the id itself for one the table does not know. */
export function providerLabel(id: string): string {
  return findProvider(id)?.label ?? id;
}

function requiresKey(provider: string): boolean {
  return findProvider(provider)?.requiresKey ?? true;
}

/** Why the key cannot be right for the provider, or null when it may be. */
export function validateKey(provider: string, key: string): string | null {
  const trimmed = key.trim();
  if (trimmed === '') return requiresKey(provider) ? 'Paste an API key first.' : null;
  // JavaScript's \s lacks U+0085, which the host also refuses.
  if (/[\s\u0085]/u.test(trimmed)) return 'That key contains spaces or line breaks. Copy just the key itself.';
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(trimmed)) return 'That key contains invalid characters. Try copying it again.';
  if (trimmed.length < MIN_KEY_LENGTH) return 'That key looks too short — it may have been cut off.';
  return null;
}

/** A preview that shows the provider prefix and the last four characters only. */
export function maskKey(key: string): string {
  const trimmed = key.trim();
  if (trimmed.length <= 8) return DOT.repeat(Math.max(trimmed.length, 6));
  let prefix = PREVIEW_PREFIXES.find((p) => trimmed.startsWith(p)) ?? '';
  // A key so short that prefix and tail would show it whole keeps only the tail.
  if (trimmed.length - prefix.length - 4 < 4) prefix = '';
  return `${prefix}${DOT.repeat(4)}${trimmed.slice(-4)}`;
}

/** A label for a new key that none of the existing labels already uses. */
export function defaultKeyLabel(provider: string, key: string, existingLabels: readonly string[] = []): string {
  const trimmed = key.trim();
  const info = findProvider(provider);
  let base: string;
  if (info?.requiresKey && trimmed.length >= 4) {
    base = `${info.label} ${'·'.repeat(4)}${trimmed.slice(-4)}`;
  } else {
    base = provider === 'ollama' ? 'Ollama (local)' : providerLabel(provider);
  }
  const taken = new Set(existingLabels);
  if (!taken.has(base)) return base;
  for (let n = 2; n <= 99; n += 1) {
    const numbered = `${base} (${n})`;
    if (!taken.has(numbered)) return numbered;
  }
  return `${base} (${Date.now()})`;
}
