import { describe, expect, it } from 'vitest';
import { MAX_OUTPUT_TOKENS, NO_LLM_KEY_MESSAGE, OLLAMA_DEFAULT_URL, PROVIDERS, findProvider } from './providers';

describe('PROVIDERS', () => {
  // id, label, address, auth, format, models (default first), key needed, listing
  const rows = [
    ['openai', 'OpenAI', 'https://api.openai.com/v1', 'bearer', 'openai', ['gpt-4o', 'gpt-4o-mini', 'gpt-4.1', 'gpt-4.1-mini', 'o3-mini'], true, true],
    ['anthropic', 'Anthropic', 'https://api.anthropic.com', 'x-api-key', 'anthropic', ['claude-sonnet-4-5', 'claude-haiku-4-5', 'claude-opus-4-1'], true, false],
    ['google', 'Google Gemini', 'https://generativelanguage.googleapis.com/v1beta', 'query', 'google', ['gemini-2.5-flash', 'gemini-2.5-pro', 'gemini-2.0-flash'], true, false],
    ['groq', 'Groq', 'https://api.groq.com/openai/v1', 'bearer', 'openai', ['groq-compound-mini', 'openai/gpt-oss-120b', 'openai/gpt-oss-20b'], true, true],
    ['xai', 'xAI (Grok)', 'https://api.x.ai/v1', 'bearer', 'openai', ['grok-4', 'grok-3', 'grok-3-mini'], true, true],
    ['mistral', 'Mistral', 'https://api.mistral.ai/v1', 'bearer', 'openai', ['mistral-large-latest', 'mistral-small-latest', 'codestral-latest'], true, true],
    ['deepseek', 'DeepSeek', 'https://api.deepseek.com/v1', 'bearer', 'openai', ['deepseek-chat', 'deepseek-reasoner'], true, true],
    ['openrouter', 'OpenRouter', 'https://openrouter.ai/api/v1', 'bearer', 'openai', ['openrouter/auto', 'anthropic/claude-sonnet-4.5', 'openai/gpt-4o'], true, true],
    ['perplexity', 'Perplexity', 'https://api.perplexity.ai', 'bearer', 'openai', ['sonar', 'sonar-pro', 'sonar-reasoning'], true, false],
    ['ollama', 'Ollama', 'http://localhost:11434', 'bearer', 'ollama', ['llama3.1', 'llama3.2', 'qwen2.5', 'mistral', 'codellama'], false, true],
  ] as const;

  it('holds the ten providers in order', () => {
    expect(Object.keys(PROVIDERS)).toEqual(rows.map((r) => r[0]));
  });

  it.each(rows)('%s', (id, label, baseUrl, authStyle, wireFormat, models, requiresKey, supportsModelListing) => {
    const info = PROVIDERS[id];
    expect(info).toMatchObject({ id, label, baseUrl, authStyle, wireFormat, requiresKey, supportsModelListing });
    expect(info.models).toEqual(models);
    expect(info.defaultModel).toBe(models[0]);
    expect(info.consoleUrl).toMatch(/^https:\/\/[^/]+/);
  });

  it('gives key hints: the published prefix, or what the key looks like', () => {
    const hints = Object.fromEntries(Object.values(PROVIDERS).map((p) => [p.id, p.keyHint]));
    expect(hints).toEqual({
      openai: 'Starts with sk-proj- or sk-',
      anthropic: 'Starts with sk-ant-',
      google: 'Starts with AIza',
      groq: 'Starts with gsk_',
      xai: 'Starts with xai-',
      mistral: 'A 32-character string with no prefix',
      deepseek: 'Starts with sk-',
      openrouter: 'Starts with sk-or-',
      perplexity: 'Starts with pplx-',
      ollama: 'No key needed — runs on this machine',
    });
  });

  it('exports the shared constants', () => {
    expect(OLLAMA_DEFAULT_URL).toBe(PROVIDERS.ollama.baseUrl);
    expect(NO_LLM_KEY_MESSAGE).toBe('Please add an API key to chat.');
    expect(MAX_OUTPUT_TOKENS).toBe(8192);
  });

  it('finds only its own ids', () => {
    expect(findProvider('xai')?.label).toBe('xAI (Grok)');
    expect(findProvider('toString')).toBeUndefined();
    expect(findProvider('')).toBeUndefined();
  });
});
