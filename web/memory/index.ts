// The page's memories: the keyword memory of task runs (IndexedDB) and the
// conversation memory of saved chats (host database), with the database
// client the whole page uses. Logic only: the chat-memory line component is
// imported from its own file by the settings screen.
export type {
  Conversation,
  ExtractCacheEntry,
  MemoryHit,
  MemoryIndexStatus,
  MemoryRecord,
  MessageSearchHit,
  StoredMessage,
} from './types';
export {
  databaseAvailable,
  deleteConversation,
  getMessages,
  getSetting,
  listConversations,
  listPendingMessages,
  memoryInsert,
  memorySearch,
  memoryHasChunks,
  memoryStatus,
  researchCacheGet,
  researchCachePut,
  saveConversation,
  saveMessage,
  searchMessagesFts,
  setSetting,
  type ExtractCacheInput,
  type HostCall,
  type MemoryInsertInput,
  type SaveConversationInput,
  type SaveMessageInput,
} from './database';
export {
  KeywordMemory,
  keywordMemory,
  newMemoryId,
  tokenizeMemoryText,
  type KeywordMemoryOptions,
  type RecallOptions,
  type RememberInput,
} from './keywordMemory';
export { formatMemoryBlock, type RecalledFact } from '@/agent/memoryBlock';
export {
  conversationTurnMemory,
  estimateTokens,
  hybridRecall,
  recallForTurn,
  rememberTurn,
  type EmbedFn,
  type HybridRecallOptions,
  type RecallForTurnDeps,
  type RememberTurnDeps,
  type TurnToRemember,
} from './conversationMemory';
export { backfillMemoryIndex, type BackfillDeps, type BackfillOptions, type BackfillProgress } from './backfill';
export {
  conversationTitle,
  createConversationSaver,
  storedMessageId,
  type ChatTurnMessage,
  type ConversationSaver,
  type SaveReport,
  type SaverDeps,
  type SaverSnapshot,
} from './saver';
export {
  conversationResumeStore,
  createConversationResumeStore,
  resumeConversationById,
  type ConversationResumeState,
  type ConversationResumeStore,
  type ResumeRequest,
  type ResumeTurn,
} from './resume';
export { chatMemoryLineText, indexedNoticeText, loadIndexStatus } from './chatMemoryLine';
export { codePointCount, cutCodePoints, utf8Length, wellFormed } from './text';
