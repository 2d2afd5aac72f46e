// Every seam of the page with the real part the running page plugs into it.
// The first list is plugged when the page starts; the second once the agent
// runtime is in, so what the first screen does not need stays out of its
// script. A seam made anywhere and missing here stays unplugged and fails at
// its first use; seams.test.ts starts the page and holds it to plugging all.
import { guarded } from '@/backend/account';
import { backendClient, type BackendClient } from '@/backend/client';
import { browserPaneSeam } from '@/browser/pane';
import { browserProfilesBackendSeam, type BrowserProfilesBackend } from '@/browser/profiles';
import type { GroundTarget } from '@/desktop/clickPoint';
import { logger } from '@/core/logger';
import {
  documentKind,
  extractUrls,
  formatResearchContext,
  researchReaderSeam,
  sourceLine,
  type ResearchReader,
} from '@/research/reader';
import { visionScreenCapture } from '@/vision/permission';
import { screenCaptureSeam } from '@/vision/screenCapture';

export type AgentRuntime = typeof import('./agentRuntime');

/** How the start-up seams reach the agent runtime, which loads later. */
export interface RuntimeAccess {
  /** Loads the runtime once (a failed load is tried again). */
  load(): Promise<AgentRuntime>;
  /** The runtime if it is in already. */
  loaded(): AgentRuntime | null;
}

export interface StartSeam {
  name: string;
  plug(runtime: RuntimeAccess): void;
}

export interface RuntimeSeam {
  name: string;
  plug(runtime: AgentRuntime): void;
}

/** Plugged when the page starts. */
export const START_SEAMS: readonly StartSeam[] = [
  { name: 'research reader', plug: (runtime) => researchReaderSeam.plug(readerOnDemand(runtime)) },
  { name: 'remote browser pane', plug: (runtime) => browserPaneSeam.plug({ open: (url) => openPane(runtime, url) }) },
  { name: 'screen capture', plug: () => screenCaptureSeam.plug(visionScreenCapture()) },
  { name: 'browser profiles backend', plug: () => browserProfilesBackendSeam.plug(browserProfilesOf(backendClient())) },
];

/** Plugged once the agent runtime is in and the page has started. */
export const RUNTIME_SEAMS: readonly RuntimeSeam[] = [
  { name: 'agent tools', plug: (runtime) => runtime.installTools(runtime.TOOLBOX) },
  { name: 'chat-turn memory', plug: (runtime) => runtime.turnMemorySeam.plug(runtime.conversationTurnMemory) },
  { name: 'grounding chain', plug: (runtime) => runtime.groundTargetSeam.plug(groundOnDemand) },
];

export function plugStartSeams(runtime: RuntimeAccess): void {
  for (const seam of START_SEAMS) seam.plug(runtime);
}

export function plugRuntimeSeams(runtime: AgentRuntime): void {
  for (const seam of RUNTIME_SEAMS) seam.plug(runtime);
}

// The reader's pure parts answer at once; reading loads the document reader.
function readerOnDemand(runtime: RuntimeAccess): ResearchReader {
  return {
    extractUrls,
    documentKind,
    readUrl: async (url) => (await runtime.load()).documentReader.readUrl(url),
    readAttachment: async (name, bytes) => (await runtime.load()).documentReader.readAttachment(name, bytes),
    formatResearchContext,
    sourceLine,
  };
}

// Opens the pane at once when its control is in, else as soon as it loads.
function openPane(runtime: RuntimeAccess, url: string): void {
  const loaded = runtime.loaded();
  if (loaded) {
    loaded.openPaneAt(url);
    return;
  }
  runtime.load().then(
    (later) => later.openPaneAt(url),
    (error: unknown) => logger.error('The browser pane could not be loaded', { error: String(error) }),
  );
}

// The grounding chain loads on the first click that names a target.
const groundOnDemand: GroundTarget = async (target) => (await import('@/vision/grounding')).groundTarget(target);

/**
 * The Browser card's view of the hosted backend: its profiles and the saved
 * preference. Asked only while a session is held, so a user working locally
 * is never sent back to the login screen by a refused request.
 */
export function browserProfilesOf(client: BackendClient): BrowserProfilesBackend {
  return guarded(client, {
    list: async () => {
      const answer = await client.browserProfiles();
      const profiles = (answer.profiles ?? []).flatMap((item) => {
        const entry = item as { id?: unknown; name?: unknown } | null;
        if (!entry || typeof entry.id !== 'string' || entry.id === '') return [];
        return [{ id: entry.id, name: typeof entry.name === 'string' ? entry.name : null }];
      });
      const prefs = answer.prefs;
      return {
        ...(answer.browser ? { browser: answer.browser } : {}),
        profiles,
        ...(prefs
          ? { prefs: { default_profile: prefs.default_profile ?? undefined, ask_profile: prefs.ask_profile } }
          : {}),
      };
    },
    savePrefs: (prefs) => client.saveBrowserPreference(prefs.default_profile, prefs.ask_profile),
  });
}
