// Which model configuration is active: the key vault's choice, else a local
// Ollama server at its default address, else none.
import { logger } from '@/core/logger';
import { isOllamaRunning } from './models';
import { OLLAMA_DEFAULT_URL } from './providers';
import { logSafeMessage } from './redact';
import type { ConfigResolver, LLMConfig } from './types';

/**
 * The active configuration, or null. `vault` is the key vault when the page
 * has one; without it only the local server is considered.
 */
export async function detectProvider(vault?: ConfigResolver): Promise<LLMConfig | null> {
  if (vault) {
    try {
      const config = await vault.resolveConfig();
      if (config) return config;
    } catch (error) {
      logger.error('Could not read the saved API keys', logSafeMessage(error));
    }
  }
  if (await isOllamaRunning(OLLAMA_DEFAULT_URL)) {
    return { provider: 'ollama', baseUrl: OLLAMA_DEFAULT_URL, model: 'llama3.1', label: 'Ollama (local)' };
  }
  return null;
}
