// Model listing and the local Ollama probe. Both fall back instead of failing:
// the settings screens must always have something to show.
import { logger } from '@/core/logger';
import { isRecord } from './framing';
import { baseAddress, findProvider, OLLAMA_DEFAULT_URL, PROVIDERS } from './providers';
import { logSafeMessage } from './redact';
import { requiredKey } from './request';
import type { LLMConfig } from './types';

const OLLAMA_PROBE_TIMEOUT_MS = 1500;

function listedIds(payload: unknown, ollama: boolean): string[] {
  const items = isRecord(payload) ? payload[ollama ? 'models' : 'data'] : undefined;
  if (!Array.isArray(items)) return [];
  const field = ollama ? 'name' : 'id';
  return items
    .map((item) => (isRecord(item) && typeof item[field] === 'string' ? (item[field] as string) : ''))
    .filter((id) => id !== '')
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

/**
 * The provider's model ids, sorted; the built-in list when the provider has no
 * listing, the listing fails or comes back empty. A missing key still throws.
 */
export async function fetchModels(config: Pick<LLMConfig, 'provider' | 'apiKey' | 'baseUrl'>): Promise<string[]> {
  const info = findProvider(config.provider);
  if (!info) return [];
  const builtIn = [...info.models];
  if (!info.supportsModelListing) return builtIn;

  const ollama = info.wireFormat === 'ollama';
  const url = baseAddress(info, config.baseUrl) + (ollama ? '/api/tags' : '/models');
  const headers: Record<string, string> = {};
  if (info.requiresKey && info.authStyle === 'bearer') headers.Authorization = `Bearer ${requiredKey(info, config.apiKey)}`;

  try {
    const response = await fetch(url, { method: 'GET', headers });
    if (!response.ok) return builtIn;
    const ids = listedIds(await response.json(), ollama);
    return ids.length > 0 ? ids : builtIn;
  } catch (error) {
    logger.warn('Could not list models; using the built-in list', {
      provider: info.id,
      error: logSafeMessage(error, [config.apiKey]),
    });
    return builtIn;
  }
}

/**
 * The models an Ollama server at the address reports, or null when it does not
 * answer within 1.5 seconds. A listing that cannot be read counts as empty.
 */
export async function listOllamaModels(baseUrl: string = OLLAMA_DEFAULT_URL): Promise<string[] | null> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), OLLAMA_PROBE_TIMEOUT_MS);
  try {
    const response = await fetch(`${baseUrl.trim().replace(/\/+$/, '')}/api/tags`, { signal: controller.signal });
    if (!response.ok) {
      response.body?.cancel().catch(() => {});
      return null;
    }
    return listedIds(await response.json().catch(() => null), true);
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

// Names of embedding-only models, which cannot answer a chat.
const EMBEDDING_MODEL = /embed|minilm|(^|[/:-])bge[-:]|paraphrase/i;

/**
 * The model to chat with on a local server: the wanted one when it is
 * installed (or nothing is listed), else an installed chat model — a built-in
 * name first, then the first in the listing. Ollama reads a name without a
 * tag as ":latest".
 */
export function pickInstalledModel(installed: readonly string[], wanted: string): string {
  const base = (name: string) => name.replace(/:latest$/, '');
  if (installed.length === 0 || installed.some((name) => base(name) === base(wanted))) return wanted;
  const chat = installed.filter((name) => !EMBEDDING_MODEL.test(name));
  if (chat.length === 0) return wanted;
  for (const known of PROVIDERS.ollama.models) {
    const match = chat.find((name) => base(name) === known || name.startsWith(`${known}:`));
    if (match) return match;
  }
  return chat[0];
}

/** Whether an Ollama server answers at the address within 1.5 seconds. */
export async function isOllamaRunning(baseUrl: string = OLLAMA_DEFAULT_URL): Promise<boolean> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), OLLAMA_PROBE_TIMEOUT_MS);
  try {
    const response = await fetch(`${baseUrl.trim().replace(/\/+$/, '')}/api/tags`, { signal: controller.signal });
    // Free the connection; only the status matters.
    response.body?.cancel().catch(() => {});
    return response.ok;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}
