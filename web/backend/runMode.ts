// Which execution plane runs the agent — the local one (the page calls the
// user's provider and runs tools here) or the hosted backend — together with
// the active model configuration and the saved keys every screen reads. A
// vanilla store, so the agent and the command center use it without hooks.
// The mode follows the user's choice, and with no choice ("auto") the keys as
// they change: a model configuration means local. No operation throws;
// failures land in `error`.
import { createStore, type StoreApi } from 'zustand/vanilla';

import { logger } from '@/core/logger';
import { detectProvider, isOllamaRunning, type LLMConfig } from '@/llm';
import { OLLAMA_DEFAULT_URL } from '@/llm/providers';
import { failureText } from '@/core/failure';
import { importLegacyKeyConfig, listKeys, resolveConfig, setActiveKey } from '@/vault/keyVault';
import { localStore } from '@/core/storage';
import type { KeySummary } from '@/vault/types';
import { backendBaseUrl } from './baseUrl';

export type RunMode = 'local' | 'backend';
export type RunModePreference = 'auto' | RunMode;

export const RUN_MODE_STORAGE_KEY = 'orvane_run_mode';
export const BACKEND_PROBE_TIMEOUT_MS = 3000;

export interface RunModeState {
  /** Null until the first detection settles it. */
  mode: RunMode | null;
  /** The user's choice, as stored. */
  preference: RunModePreference;
  /** Whether the backend answered its health probe; null until one was made. */
  backendReachable: boolean | null;
  detecting: boolean;
  llmConfig: LLMConfig | null;
  llmAvailable: boolean;
  keys: KeySummary[];
  error: string | null;
  /** For a local model server: whether it answered the last status check; null otherwise or before one. */
  localServerUp: boolean | null;
  detect(): Promise<void>;
  /** Reads the keys and the configuration again and, for a local server, whether it answers. */
  checkStatus(): Promise<void>;
  /** For a local model server, asks again whether it answers. */
  checkLocalServer(): Promise<void>;
  setMode(mode: RunMode): void;
  refreshKeys(): Promise<void>;
  selectKey(id: string): Promise<void>;
}

export type RunModeStore = StoreApi<RunModeState>;

export interface RunModeOptions {
  /** The hosted backend's base address; the build setting when absent. */
  backendUrl?: () => string;
  /** The active model configuration; the key vault, else a local model server. */
  detectConfig?: () => Promise<LLMConfig | null>;
  /** Whether a local model server answers at an address. */
  probeLocalServer?: (baseUrl: string) => Promise<boolean>;
}

/** The stored preference; anything unrecognised counts as "auto". */
export function readRunModePreference(): RunModePreference {
  let stored: string | null = null;
  try {
    stored = localStore()?.getItem(RUN_MODE_STORAGE_KEY) ?? null;
  } catch {
    // Unreadable storage: same as no preference.
  }
  return stored === 'local' || stored === 'backend' ? stored : 'auto';
}

/**
 * Whether the backend answers "/health", else "/api/health", with a 2xx —
 * both within one 3-second budget. Plain requests: no token, no cookies.
 */
export async function backendAnswers(baseUrl: string): Promise<boolean> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), BACKEND_PROBE_TIMEOUT_MS);
  try {
    for (const path of ['/health', '/api/health']) {
      try {
        const response = await fetch(`${baseUrl}${path}`, {
          method: 'GET',
          credentials: 'omit',
          cache: 'no-store',
          signal: controller.signal,
        });
        // Only the status matters; free the connection.
        response.body?.cancel().catch(() => {});
        if (response.ok) return true;
      } catch {
        if (controller.signal.aborted) return false;
      }
    }
    return false;
  } finally {
    clearTimeout(timer);
  }
}

/** The plane a preference gives: "auto" is local with a model configuration, else the backend when it answers. */
export function modeFor(preference: RunModePreference, hasModel: boolean, backendReachable: boolean | null): RunMode {
  if (preference !== 'auto') return preference;
  return !hasModel && backendReachable === true ? 'backend' : 'local';
}

/**
 * The plane a send goes to now: the detected mode, or before detection the
 * stored choice (local unless the user chose the backend).
 */
export function currentPlane(state: Pick<RunModeState, 'mode' | 'preference'>): RunMode {
  return state.mode ?? (state.preference === 'backend' ? 'backend' : 'local');
}

/** A run-mode store over the page's key vault; the page uses `runModeStore`. */
export function createRunModeStore(options: RunModeOptions = {}): RunModeStore {
  const baseUrl = options.backendUrl ?? backendBaseUrl;
  const detectConfig = options.detectConfig ?? (() => detectProvider({ resolveConfig }));
  const probeLocalServer = options.probeLocalServer ?? isOllamaRunning;
  // Bumped by setMode, so a detection that was running keeps the user's choice.
  let modeChoices = 0;
  // Bumped by each reload of the keys, so a detection that was running does not put back older ones.
  let keyReads = 0;

  /** The probe's answer for "auto"; an explicit choice needs none. */
  async function probe(preference: RunModePreference): Promise<boolean | null> {
    return preference === 'auto' ? backendAnswers(baseUrl()) : null;
  }

  return createStore<RunModeState>()((set, get) => {
    /** With no choice made, the mode follows the keys: local once a model is configured. */
    async function followKeys(): Promise<void> {
      if (get().preference !== 'auto' || get().mode === null) return;
      let reachable = get().backendReachable;
      if (get().llmConfig === null && reachable === null) {
        reachable = await backendAnswers(baseUrl());
        set({ backendReachable: reachable });
      }
      // A choice made meanwhile wins.
      if (get().preference !== 'auto') return;
      const mode = modeFor('auto', get().llmConfig !== null, reachable);
      if (mode === get().mode) return;
      set({ mode });
      logger.info('Run mode follows the saved keys', { mode });
    }

    return {
      mode: null,
      preference: readRunModePreference(),
      backendReachable: null,
      detecting: true,
      llmConfig: null,
      llmAvailable: false,
      keys: [],
      error: null,
      localServerUp: null,

      async detect() {
        set({ detecting: true, error: null });
        const choicesBefore = modeChoices;
        try {
          await importLegacyKeyConfig();
          const preference = readRunModePreference();
          const readsBefore = keyReads;
          const [backendReachable, listed] = await Promise.all([probe(preference), listKeys()]);
          const detected = await detectConfig();
          // Keys reloaded meanwhile (a key saved while this ran) are newer than these.
          const { keys, llmConfig } = keyReads === readsBefore ? { keys: listed, llmConfig: detected } : get();
          const chosen = modeChoices !== choicesBefore;
          set({
            mode: chosen ? get().mode : modeFor(preference, llmConfig !== null, backendReachable),
            ...(chosen ? {} : { preference }),
            backendReachable,
            keys,
            llmConfig,
            llmAvailable: llmConfig !== null,
            detecting: false,
          });
        } catch (error) {
          logger.error('Run mode detection failed', failureText(error));
          const mode = modeChoices === choicesBefore ? 'local' : get().mode;
          set({ mode, error: failureText(error, 'Could not detect the run mode'), detecting: false });
        }
      },

      setMode(mode) {
        modeChoices += 1;
        try {
          localStore()?.setItem(RUN_MODE_STORAGE_KEY, mode);
        } catch {
          // The choice still holds for this page's life.
        }
        set({ mode, preference: mode });
        logger.info('Run mode changed', { mode });
      },

      async refreshKeys() {
        try {
          const [keys, llmConfig] = await Promise.all([listKeys(), detectConfig()]);
          keyReads += 1;
          set({ keys, llmConfig, llmAvailable: llmConfig !== null, error: null });
          await followKeys();
        } catch (error) {
          logger.error('Could not reload the saved API keys', failureText(error));
          set({ error: failureText(error, 'Could not read your saved keys') });
        }
      },

      async checkStatus() {
        await get().refreshKeys();
        await get().checkLocalServer();
      },

      async checkLocalServer() {
        const config = get().llmConfig;
        if (config?.provider !== 'ollama') {
          set({ localServerUp: null });
          return;
        }
        const up = await probeLocalServer(config.baseUrl || OLLAMA_DEFAULT_URL);
        // A configuration changed meanwhile is checked by its own turn.
        if (get().llmConfig === config) set({ localServerUp: up });
      },

      async selectKey(id) {
        try {
          await setActiveKey(id);
        } catch (error) {
          logger.error('Could not switch the active API key', failureText(error));
          set({ error: failureText(error, 'Could not switch keys') });
          return;
        }
        await get().refreshKeys();
      },
    };
  });
}

/** The page's one run-mode store. */
export const runModeStore: RunModeStore = createRunModeStore();
