// Which model configuration is active: the key vault's choice, else a local
// Ollama server at its default address, else none. A local server is asked
// which models it has, so the default model is only named when it is there.
import { logger } from '@/core/logger';
import { listOllamaModels, pickInstalledModel } from './models';
import { OLLAMA_DEFAULT_URL, PROVIDERS } from './providers';
import { logSafeMessage } from './redact';
import type { ConfigResolver, LLMConfig } from './types';

const DEFAULT_LOCAL_MODEL = PROVIDERS.ollama.defaultModel;

/**
 * The active configuration, or null. `vault` is the key vault when the page
 * has one; without it only the local server is considered. `localUrl` is
 * where that server is looked for.
 */
export async function detectProvider(vault?: ConfigResolver, localUrl: string = OLLAMA_DEFAULT_URL): Promise<LLMConfig | null> {
  if (vault) {
    try {
      const config = await vault.resolveConfig();
      if (config) return config.provider === 'ollama' ? withInstalledModel(config) : config;
    } catch (error) {
      logger.error('Could not read the saved API keys', logSafeMessage(error));
    }
  }
  const installed = await listOllamaModels(localUrl);
  if (installed === null) return null;
  return {
    provider: 'ollama',
    baseUrl: localUrl,
    model: pickInstalledModel(installed, DEFAULT_LOCAL_MODEL),
    label: 'Ollama (local)',
  };
}

/**
 * A saved local-server entry that names the default model, which that server
 * does not have, chats with one it has instead; a model the user picked stays.
 */
async function withInstalledModel(config: LLMConfig): Promise<LLMConfig> {
  if (config.model && config.model !== DEFAULT_LOCAL_MODEL) return config;
  const installed = await listOllamaModels(config.baseUrl || OLLAMA_DEFAULT_URL);
  if (!installed) return config;
  return { ...config, model: pickInstalledModel(installed, DEFAULT_LOCAL_MODEL) };
}
