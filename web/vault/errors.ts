// The vault's own failures, and the one way the page reads any failure as a
// sentence: host rejections are bare strings, so `error.message` alone would
// lose the host's words.
import { rejectionText } from '@/core/host';
import type { KeyDetection } from './keys';

/** A validation or vault failure; the message is meant for the user. */
export class KeyStoreError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'KeyStoreError';
  }
}

/** The key's shape does not name one provider; the caller has to choose. */
export class AmbiguousKeyError extends Error {
  readonly detection: KeyDetection;

  constructor(detection: KeyDetection) {
    super('Could not tell which provider issued this key');
    this.name = 'AmbiguousKeyError';
    this.detection = detection;
  }
}

/**
 * The failure's sentence (an Error's message or a host rejection's text), or
 * the fallback when it carries none.
 */
export function failureText(reason: unknown, fallback: string): string {
  if (typeof reason !== 'string' && !(reason instanceof Error)) return fallback;
  return rejectionText(reason).trim() || fallback;
}
