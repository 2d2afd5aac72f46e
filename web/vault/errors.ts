// The vault's own failures.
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
