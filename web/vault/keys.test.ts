import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ProviderId } from '@/llm';
import {
  KEY_PROVIDERS,
  defaultKeyLabel,
  detectKeyProvider,
  isKnownProvider,
  maskKey,
  providerLabel,
  validateKey,
  type KeyDetection,
} from './keys';

afterEach(() => {
  vi.restoreAllMocks();
});

const alnum32 = 'A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6';
const unknown: KeyDetection = { provider: null, confidence: 'unknown', candidates: [...KEY_PROVIDERS] };
const certain = (provider: ProviderId): KeyDetection => ({ provider, confidence: 'certain', candidates: [provider] });

describe('KEY_PROVIDERS', () => {
  it('lists every provider that needs a key, in table order', () => {
    expect(KEY_PROVIDERS).toEqual([
      'openai',
      'anthropic',
      'google',
      'groq',
      'xai',
      'mistral',
      'deepseek',
      'openrouter',
      'perplexity',
    ]);
  });
});

describe('detectKeyProvider', () => {
  it.each<[string, string, KeyDetection]>([
    ['Anthropic', 'sk-ant-api03-abcdefghijkl', certain('anthropic')],
    ['OpenRouter before the general sk-', 'sk-or-v1-abcdefghijklmn', certain('openrouter')],
    ['xAI', 'xai-abcdefghijklmnop', certain('xai')],
    ['Groq', 'gsk_abcdefghijklmnop', certain('groq')],
    ['Perplexity', 'pplx-abcdefghijklmno', certain('perplexity')],
    ['Google', 'AIzaSyabcdefghijklmn', certain('google')],
    ['OpenAI project key', 'sk-proj-abcdefghijkl', certain('openai')],
    ['OpenAI service-account key', 'sk-svcacct-abcdefghi', certain('openai')],
    ['OpenAI admin key', 'sk-admin-abcdefghijk', certain('openai')],
    [
      'general sk- is only likely OpenAI',
      'sk-abcdefghijklmnopq',
      { provider: 'openai', confidence: 'likely', candidates: ['openai', 'deepseek'] },
    ],
    [
      '"sk-proj" without its dash is the general prefix',
      'sk-projabcdefghijk',
      { provider: 'openai', confidence: 'likely', candidates: ['openai', 'deepseek'] },
    ],
    ['32 letters and digits', alnum32, { provider: 'mistral', confidence: 'likely', candidates: ['mistral', 'deepseek'] }],
    ['31 letters and digits', alnum32.slice(1), unknown],
    ['33 letters and digits', `${alnum32}x`, unknown],
    ['32 characters with a dash', `${alnum32.slice(1)}-`, unknown],
    ['15 characters with a known prefix', 'sk-ant-abcdefgh', unknown],
    ['the same padded to 16', 'sk-ant-abcdefghi', certain('anthropic')],
    ['surrounding white space is trimmed', '  \tgsk_abcdefghijklmnop\n', certain('groq')],
    ['prefixes are case-sensitive', 'SK-ANT-abcdefghijklm', unknown],
    ['no known shape', 'my-own-gateway-token-123', unknown],
    ['empty', '', unknown],
  ])('%s', (_name, key, expected) => {
    expect(detectKeyProvider(key)).toEqual(expected);
  });
});

describe('validateKey', () => {
  it.each<[string, string, string, string | null]>([
    ['empty key for a keyed provider', 'openai', '', 'Paste an API key first.'],
    ['blank key for a keyed provider', 'anthropic', ' \n ', 'Paste an API key first.'],
    ['empty key for Ollama', 'ollama', '', null],
    ['empty key for an unknown provider', 'acme', '', 'Paste an API key first.'],
    ['inner space', 'openai', 'sk-abcdef ghijklmnop', 'That key contains spaces or line breaks. Copy just the key itself.'],
    ['inner line break', 'openai', 'sk-abcdef\nghijklmnop', 'That key contains spaces or line breaks. Copy just the key itself.'],
    ['no-break space', 'openai', 'sk-abcdef\u00a0ghijklmnop', 'That key contains spaces or line breaks. Copy just the key itself.'],
    ['next-line character', 'openai', 'sk-abcdef\u0085ghijklmnop', 'That key contains spaces or line breaks. Copy just the key itself.'],
    ['control character', 'openai', 'sk-abcdef\u0001ghijklmnop', 'That key contains invalid characters. Try copying it again.'],
    ['delete character', 'openai', 'sk-abcdef\u007fghijklmnop', 'That key contains invalid characters. Try copying it again.'],
    ['white space wins over length', 'openai', 'a b', 'That key contains spaces or line breaks. Copy just the key itself.'],
    ['15 characters', 'openai', 'sk-abcdefghijkl', 'That key looks too short — it may have been cut off.'],
    ['a short key for Ollama is still checked', 'ollama', 'abc', 'That key looks too short — it may have been cut off.'],
    ['16 characters', 'openai', 'sk-abcdefghijklm', null],
    ['outer white space is trimmed', 'groq', '  gsk_abcdefghijklmnop\n', null],
  ])('%s', (_name, provider, key, expected) => {
    expect(validateKey(provider, key)).toBe(expected);
  });
});

describe('maskKey', () => {
  it.each<[string, string, string]>([
    ['empty', '', '••••••'],
    ['5 characters', 'abcde', '••••••'],
    ['8 characters', 'abcdefgh', '••••••••'],
    ['9 characters without a prefix', 'abcdefghi', '••••fghi'],
    ['Anthropic', 'sk-ant-api03-abcdefWXYZ', 'sk-ant-••••WXYZ'],
    ['OpenAI project', 'sk-proj-abcdefghWXYZ', 'sk-proj-••••WXYZ'],
    ['OpenRouter', 'sk-or-v1-abcdWXYZ', 'sk-or-••••WXYZ'],
    ['OpenAI general', 'sk-abcdefghijWXYZ', 'sk-••••WXYZ'],
    ['xAI', 'xai-abcdefghWXYZ', 'xai-••••WXYZ'],
    ['Groq', 'gsk_abcdefghWXYZ', 'gsk_••••WXYZ'],
    ['Perplexity', 'pplx-abcdefgWXYZ', 'pplx-••••WXYZ'],
    ['Google', 'AIzaSyabcdefWXYZ', 'AIza••••WXYZ'],
    ['Mistral has no prefix', alnum32, '••••O5p6'],
    ['trimmed first', '  sk-abcdefghijWXYZ \n', 'sk-••••WXYZ'],
    ['prefix and tail would show a short key whole', 'sk-ant-abcd', '••••abcd'],
    ['prefix kept once four characters stay hidden', 'sk-ant-abcdefgh', 'sk-ant-••••efgh'],
  ])('%s', (_name, key, expected) => {
    expect(maskKey(key)).toBe(expected);
  });

  it('never contains the hidden middle of a key', () => {
    const key = 'sk-ant-api03-SECRETMIDDLE-WXYZ';
    expect(maskKey(key)).not.toContain('SECRET');
  });
});

describe('defaultKeyLabel', () => {
  const base = 'Groq ····WXYZ';
  const numbered = (from: number, to: number) =>
    Array.from({ length: to - from + 1 }, (_, i) => `${base} (${from + i})`);

  it.each<[string, string, string, string[], string]>([
    ['keyed provider', 'openai', 'sk-proj-abcd1234', [], 'OpenAI ····1234'],
    ['the key is trimmed', 'groq', '  gsk_abcdefghWXYZ  ', [], base],
    ['a key under 4 characters gives the provider label', 'anthropic', 'abc', [], 'Anthropic'],
    ['Ollama without a key', 'ollama', '', [], 'Ollama (local)'],
    ['Ollama with a key', 'ollama', 'some-local-token', [], 'Ollama (local)'],
    ['unknown provider', 'acme', 'acme-key-1234567890', [], 'acme'],
    ['first free number', 'groq', 'gsk_abcdefghWXYZ', [base], `${base} (2)`],
    ['skips taken numbers', 'groq', 'gsk_abcdefghWXYZ', [base, `${base} (2)`, `${base} (3)`], `${base} (4)`],
    ['2 to 98 taken', 'groq', 'gsk_abcdefghWXYZ', [base, ...numbered(2, 98)], `${base} (99)`],
    ['a taken numbered form alone does not matter', 'groq', 'gsk_abcdefghWXYZ', [`${base} (2)`], base],
  ])('%s', (_name, provider, key, existing, expected) => {
    expect(defaultKeyLabel(provider, key, existing)).toBe(expected);
  });

  it('falls back to the current milliseconds once 2 to 99 are taken', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_123);
    expect(defaultKeyLabel('groq', 'gsk_abcdefghWXYZ', [base, ...numbered(2, 99)])).toBe(`${base} (1700000000123)`);
  });

  it('treats absent existing labels as none', () => {
    expect(defaultKeyLabel('xai', 'xai-abcdefghWXYZ')).toBe('xAI (Grok) ····WXYZ');
  });
});

describe('providerLabel and isKnownProvider', () => {
  it.each<[string, string, boolean]>([
    ['openai', 'OpenAI', true],
    ['google', 'Google Gemini', true],
    ['ollama', 'Ollama', true],
    ['acme', 'acme', false],
    ['toString', 'toString', false],
  ])('%s', (id, label, known) => {
    expect(providerLabel(id)).toBe(label);
    expect(isKnownProvider(id)).toBe(known);
  });
});
