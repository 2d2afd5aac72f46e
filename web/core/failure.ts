// The one way the page reads a failure as a sentence. Host rejections are bare
// strings, not Error objects, so `error.message` alone would lose the host's words.
import { trimWhiteSpace } from './whiteSpace';

function messageOf(reason: unknown): string | undefined {
  const message = typeof reason === 'object' && reason !== null ? (reason as { message?: unknown }).message : undefined;
  return typeof message === 'string' ? message : undefined;
}

/**
 * The failure's sentence: a rejection's text or an error's message. Without a
 * fallback anything else is turned into text; with one, the fallback stands in
 * for a failure that carries no sentence (none, or only white space).
 */
export function failureText(reason: unknown, fallback?: string): string {
  const message = typeof reason === 'string' ? reason : messageOf(reason);
  if (fallback === undefined) return message ?? String(reason);
  const trimmed = message === undefined ? '' : trimWhiteSpace(message);
  return trimmed === '' ? fallback : trimmed;
}
