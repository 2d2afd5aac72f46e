// The page-wide agent settings and the approval queue. Agent mode and autonomy
// are read from web storage once, when the store is made; the store is the
// live value afterwards. Requests from any number of runs wait in one
// first-in-first-out queue; the dialog shows the oldest. Each request ends in
// exactly one way: the user's answer, its time-out, rejectAllPending, or a
// cancel given to an earlier request.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { logger } from '@/core/logger';
import { readSetting, SETTINGS, writeSetting } from '@/core/settings';
import { localStore } from '@/core/storage';
import {
  DEFAULT_AUTONOMY,
  isAutonomyLevel,
  type ApprovalDecision,
  type ApprovalGate,
  type ApprovalRequest,
  type AutonomyLevel,
} from './approvalPolicy';

export const AGENT_MODE_STORAGE_KEY = SETTINGS.agentMode.key;
export const AGENT_AUTONOMY_STORAGE_KEY = SETTINGS.agentAutonomy.key;
/** Counted from when the request was queued, not from when it reached the head. */
export const APPROVAL_TIMEOUT_MS = 300_000;
export const APPROVAL_TIMED_OUT_REASON =
  'Approval timed out — the run will route around this step. Answer sooner to allow it.';
export const AGENT_MODE_TURNED_OFF_REASON = 'Agent mode was turned off.';

export interface AgentState {
  agentModeEnabled: boolean;
  autonomy: AutonomyLevel;
  /** The request at the head of the queue. */
  pending: ApprovalRequest | null;
  /** How many requests wait behind it. */
  queuedCount: number;
  setAgentMode(enabled: boolean): void;
  setAutonomy(level: AutonomyLevel): void;
  requestApproval(request: ApprovalRequest): Promise<ApprovalDecision>;
  /** Answers the head of the queue; a cancel answers every queued request. */
  decide(decision: ApprovalDecision): void;
  rejectAllPending(reason: string): void;
}

export type AgentStore = StoreApi<AgentState>;

export interface AgentStoreOptions {
  /** Web storage; absent or throwing storage reads as the defaults and skips writes. */
  storage?: () => Storage | undefined;
}

interface QueuedRequest {
  request: ApprovalRequest;
  resolve: (decision: ApprovalDecision) => void;
  timer: ReturnType<typeof setTimeout>;
}

export function createAgentStore(options: AgentStoreOptions = {}): AgentStore {
  const storage = options.storage ?? localStore;
  const queue: QueuedRequest[] = [];

  const storedMode = readSetting(SETTINGS.agentMode, storage);
  const storedAutonomy = readSetting(SETTINGS.agentAutonomy, storage);

  return createStore<AgentState>()((set, get) => {
    const refresh = () => set({ pending: queue[0]?.request ?? null, queuedCount: Math.max(0, queue.length - 1) });

    const takeAll = (): QueuedRequest[] => {
      const entries = queue.splice(0, queue.length);
      for (const entry of entries) clearTimeout(entry.timer);
      return entries;
    };

    return {
      agentModeEnabled: storedMode === null || storedMode === 'true',
      autonomy: isAutonomyLevel(storedAutonomy) ? storedAutonomy : DEFAULT_AUTONOMY,
      pending: null,
      queuedCount: 0,

      setAgentMode(enabled) {
        // Not kept when the storage refuses; the store still holds the value for this page.
        writeSetting(SETTINGS.agentMode, enabled ? 'true' : 'false', storage);
        set({ agentModeEnabled: enabled });
        logger.info('Agent mode changed', { enabled });
        if (!enabled) get().rejectAllPending(AGENT_MODE_TURNED_OFF_REASON);
      },

      setAutonomy(level) {
        if (!isAutonomyLevel(level)) return;
        writeSetting(SETTINGS.agentAutonomy, level, storage);
        set({ autonomy: level });
        logger.info('Agent autonomy changed', { autonomy: level });
      },

      requestApproval(request) {
        return new Promise<ApprovalDecision>((resolve) => {
          const entry: QueuedRequest = {
            request,
            resolve,
            timer: setTimeout(() => {
              const at = queue.indexOf(entry);
              if (at < 0) return;
              queue.splice(at, 1);
              refresh();
              resolve({ kind: 'reject', reason: APPROVAL_TIMED_OUT_REASON });
            }, APPROVAL_TIMEOUT_MS),
          };
          queue.push(entry);
          refresh();
        });
      },

      decide(decision) {
        const head = queue.shift();
        if (!head) return;
        clearTimeout(head.timer);
        // Stopping the run stops every run's waiting request with it.
        const cancelled = decision.kind === 'cancel' ? takeAll() : [];
        refresh();
        head.resolve(decision);
        for (const entry of cancelled) entry.resolve({ kind: 'cancel' });
      },

      rejectAllPending(reason) {
        if (queue.length === 0) return;
        const entries = takeAll();
        refresh();
        for (const entry of entries) entry.resolve({ kind: 'reject', reason });
      },
    };
  });
}

/** The page's one agent store. */
export const agentStore: AgentStore = createAgentStore();

/** The gate that asks the user through the approval dialog. */
export const approvalGate: ApprovalGate = {
  request: (request) => agentStore.getState().requestApproval(request),
};
