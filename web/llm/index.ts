// The page's model client. Agent logic imports from here; no React, no DOM.
export {
  PROVIDERS,
  OLLAMA_DEFAULT_URL,
  NO_LLM_KEY_MESSAGE,
  MAX_OUTPUT_TOKENS,
  findProvider,
  type AuthStyle,
  type ProviderId,
  type ProviderInfo,
  type WireFormat,
} from './providers';
export type { ChatMessage, ChatRole, ConfigResolver, LLMConfig } from './types';
export { textOf, type FinishReason, type StreamPart } from './stream';
export { LLMError, type LLMErrorCode } from './errors';
export { streamChat, chat } from './client';
export { fetchModels, isOllamaRunning } from './models';
export { detectProvider } from './detect';
export { embedTexts, type EmbedOptions } from './embeddings';
export { hasKeyShapedToken, redactSecrets, setKnownSecrets, PRIVATE_KEY_PLACEHOLDER, SECRET_PLACEHOLDER } from './secretFilter';
