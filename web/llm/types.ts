// Shapes shared by every caller of the model client. No React, no DOM.
import type { ProviderId } from './providers';

export type ChatRole = 'system' | 'user' | 'assistant';

/** One turn of a conversation as sent to a provider. */
export interface ChatMessage {
  role: ChatRole;
  content: string;
  /** Image data URLs ("data:<type>;base64,<payload>"). */
  images?: string[];
}

/** The resolved model configuration every model call uses. */
export interface LLMConfig {
  provider: ProviderId;
  /** Absent for a provider that needs no key. */
  apiKey?: string;
  /** Blank means the provider's own address. */
  baseUrl?: string;
  /** Blank means the provider's default model. */
  model?: string;
  keyId?: string;
  label?: string;
}

/** The minimal key-vault surface `detectProvider` needs. */
export interface ConfigResolver {
  resolveConfig(keyId?: string): Promise<LLMConfig | null>;
}
