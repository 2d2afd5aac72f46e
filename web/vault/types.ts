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

/** A secret of the store that is not a provider key (an MCP bearer token): its entry, never the secret. */
export interface StoredToken {
  id: string;
  label: string;
  isActive: boolean;
}

/** Where keys live: the host's key store, or browser storage in the preview. */
export interface KeyVault {
  readonly secure: boolean;
  /** The provider keys; other secrets of the store are left out. */
  list(): Promise<KeySummary[]>;
  /** The store's entries of one token provider (see `MCP_TOKEN_PROVIDER`). */
  listTokens(provider: string): Promise<StoredToken[]>;
  save(record: KeyRecord): Promise<KeySummary>;
  remove(id: string): Promise<void>;
  setActive(id: string): Promise<void>;
  setModel(id: string, model: string | null): Promise<void>;
  reveal(id: string): Promise<string>;
  /** Every saved secret, keys and tokens alike, without marking any as used: for the outgoing-text filter. */
  secrets(): Promise<string[]>;
}
