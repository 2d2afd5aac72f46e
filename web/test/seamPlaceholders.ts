// Stand-ins for the page's seams, for tests that do not plug their own: each
// answers plainly that the part is not there, as a page that forgot to plug
// it would. The shared set-up plugs them into every test file; a test that
// starts the page checks that none of them survives the start.
import { roughTokenEstimate, turnMemorySeam, type TurnMemory } from '@/agent/turnMemory';
import type { BackendPlane } from '@/backend/plane';
import { browserPaneSeam, type BrowserPane } from '@/browser/pane';
import { browserProfilesBackendSeam, type BrowserProfilesBackend } from '@/browser/profiles';
import { groundTargetSeam, type GroundTarget } from '@/desktop/clickPoint';
import {
  documentKind,
  extractUrls,
  formatResearchContext,
  researchReaderSeam,
  sourceLine,
  type ResearchReader,
} from '@/research/reader';
import { screenCaptureSeam, type ScreenCapture } from '@/vision/screenCapture';

export const READER_UNAVAILABLE_MESSAGE = 'Reading links and documents is not available here.';
export const BROWSER_PANE_UNAVAILABLE_MESSAGE = 'The remote browser pane is not available here.';
export const SCREEN_CAPTURE_UNAVAILABLE_MESSAGE = 'Screen capture is not available here.';
export const GROUNDING_UNAVAILABLE_MESSAGE = 'Vision grounding is not available here.';
export const BACKEND_UNAVAILABLE_MESSAGE = 'The hosted backend is not available here.';

/** The pure link and name parts work; every read fails plainly. */
export const UNAVAILABLE_READER: ResearchReader = {
  extractUrls,
  documentKind,
  readUrl: () => Promise.reject(new Error(READER_UNAVAILABLE_MESSAGE)),
  readAttachment: () => Promise.reject(new Error(READER_UNAVAILABLE_MESSAGE)),
  formatResearchContext,
  sourceLine,
};

export const UNAVAILABLE_BROWSER_PANE: BrowserPane = {
  open() {
    throw new Error(BROWSER_PANE_UNAVAILABLE_MESSAGE);
  },
};

export const UNAVAILABLE_SCREEN_CAPTURE: ScreenCapture = {
  checkPermission: async () => ({ allowed: false, reason: SCREEN_CAPTURE_UNAVAILABLE_MESSAGE, needsConsent: false }),
  capture: () => Promise.reject(new Error(SCREEN_CAPTURE_UNAVAILABLE_MESSAGE)),
};

/** No memory: every recall answers nothing. */
export const NO_TURN_MEMORY: TurnMemory = {
  recallForTurn: async () => [],
  estimateTokens: roughTokenEstimate,
};

export const NO_GROUNDING: GroundTarget = async () => {
  throw new Error(GROUNDING_UNAVAILABLE_MESSAGE);
};

export const UNAVAILABLE_BROWSER_PROFILES_BACKEND: BrowserProfilesBackend = {
  list: () => Promise.reject(new Error(BACKEND_UNAVAILABLE_MESSAGE)),
  savePrefs: () => Promise.reject(new Error(BACKEND_UNAVAILABLE_MESSAGE)),
};

/** A plane that takes nothing: every send ends with a sentence. */
export const UNAVAILABLE_BACKEND_PLANE: BackendPlane = {
  async *stream() {
    yield { event: 'error', data: { message: BACKEND_UNAVAILABLE_MESSAGE } };
  },
  getTask: () => Promise.reject(new Error(BACKEND_UNAVAILABLE_MESSAGE)),
  cancelTask: async () => {},
  connect() {},
  disconnect() {},
  send(caller) {
    caller.onError(BACKEND_UNAVAILABLE_MESSAGE);
  },
  isConnected: () => false,
  subscribe: () => () => {},
};

/** Plugs every stand-in (tests that plug their own do so after). */
export function plugPlaceholders(): void {
  researchReaderSeam.plug(UNAVAILABLE_READER);
  browserPaneSeam.plug(UNAVAILABLE_BROWSER_PANE);
  screenCaptureSeam.plug(UNAVAILABLE_SCREEN_CAPTURE);
  turnMemorySeam.plug(NO_TURN_MEMORY);
  groundTargetSeam.plug(NO_GROUNDING);
  browserProfilesBackendSeam.plug(UNAVAILABLE_BROWSER_PROFILES_BACKEND);
}

/** Whether a seam's value is one of these stand-ins. */
export function isPlaceholder(value: unknown): boolean {
  return [
    UNAVAILABLE_READER,
    UNAVAILABLE_BROWSER_PANE,
    UNAVAILABLE_SCREEN_CAPTURE,
    NO_TURN_MEMORY,
    NO_GROUNDING,
    UNAVAILABLE_BROWSER_PROFILES_BACKEND,
  ].includes(value as never);
}
