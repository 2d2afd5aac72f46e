// The page's key vault and session vault. Logic only: the key manager and the
// Local Mode section are imported from their own files by the screens.
export {
  KEY_PATTERNS,
  KEY_PROVIDERS,
  defaultKeyLabel,
  detectKeyProvider,
  isKnownProvider,
  maskKey,
  providerLabel,
  validateKey,
  type KeyConfidence,
  type KeyDetection,
} from './keys';
export { AmbiguousKeyError, KeyStoreError, failureText } from './errors';
export type { KeyRecord, KeySummary, KeyVault } from './types';
export { nativeKeyVault } from './nativeKeyVault';
export { webStorageKeyVault } from './webStorageKeyVault';
export {
  importLegacyKeyConfig,
  isSecureVault,
  listKeys,
  onKeysChanged,
  removeKey,
  resolveConfig,
  saveKey,
  setActiveKey,
  setKeyModel,
  type SaveKeyInput,
} from './keyVault';
export {
  clearSession,
  createSessionVault,
  getAccessToken,
  getRefreshToken,
  loadSession,
  saveSession,
  type SessionVault,
} from './sessionVault';
