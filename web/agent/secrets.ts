// What counts as a potential secret in a step's arguments or in a fact about
// to be remembered: a credential-like argument name, or a value shaped like a
// vendor's published key format (the same shapes the model filter removes).
import { hasKeyShapedToken } from '@/llm';

const SECRET_KEY = /password|passwd|pwd|secret|token|api[_-]?key|bearer|private[_-]?key|client[_-]?secret|auth[_-]?key|access[_-]?key|session[_-]?key/i;
// The same names as prose writes them: "API key", "private key".
const SECRET_WORDS = new RegExp(SECRET_KEY.source.replaceAll('[_-]?', '[\\s_-]?'), 'i');

/** Whether the text holds a value in one of the vendor key formats. */
export function hasSecretValue(text: string): boolean {
  return hasKeyShapedToken(text);
}

/** Whether the name reads like a credential field. */
export function isSecretKeyName(name: string): boolean {
  return SECRET_KEY.test(name);
}

/** The top-level argument keys, in argument order, whose non-empty text value may be a secret. */
export function findSecretArgs(args: Record<string, unknown>): string[] {
  return Object.entries(args)
    .filter(([key, value]) => typeof value === 'string' && value !== '' && (isSecretKeyName(key) || hasSecretValue(value)))
    .map(([key]) => key);
}

/**
 * Whether a free text (a fact about to be remembered) may carry a secret: it
 * names a credential or holds a key-shaped value. Errs toward yes; a dropped
 * fact costs less than a key kept in memory.
 */
export function mayHoldSecret(text: string): boolean {
  return SECRET_WORDS.test(text) || hasSecretValue(text);
}
