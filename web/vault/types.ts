// Shapes of the key vault. No React, no DOM.
import type { ProviderId } from '@/llm';

/** What the vault shows of a saved key; never the secret. */
export interface KeySummary {
  id: string;
  provider: ProviderId;
  label: string;
  /** Masked key. */
  preview: string;
  model?: string;
  baseUrl?: string;
  /** Unix milliseconds. */
  createdAt: number;
  lastUsedAt?: number;
  isActive: boolean;
}

/** A key as handed to a vault for saving. */
export interface KeyRecord {
  provider: string;
  label: string;
  secret: string;
  preview: string;
  model?: string;
  baseUrl?: string;
}

/** Where keys live: the host's key store, or browser storage in the preview. */
export interface KeyVault {
  readonly secure: boolean;
  list(): Promise<KeySummary[]>;
  save(record: KeyRecord): Promise<KeySummary>;
  remove(id: string): Promise<void>;
  setActive(id: string): Promise<void>;
  setModel(id: string, model: string | null): Promise<void>;
  reveal(id: string): Promise<string>;
}
