// What the page wires once at start-up, before any screen needs it: the
// conversation memory into every chat turn, and the first run-mode detection
// (the active model configuration the Command Center reads). Parts that are
// not built yet keep their "unavailable" seams until they are wired here.
import { setTurnMemory } from '@/agent/turnMemory';
import { runModeStore, type RunModeStore } from '@/backend/runMode';
import { conversationTurnMemory } from '@/memory/conversationMemory';

let started = false;

export interface StartOptions {
  runMode?: RunModeStore;
}

/** Wires the page's modules together; later calls do nothing. */
export function startApp(options: StartOptions = {}): void {
  if (started) return;
  started = true;
  setTurnMemory(conversationTurnMemory);
  void (options.runMode ?? runModeStore).getState().detect();
}

/** Forgets that the page was started (tests). */
export function resetStartForTests(): void {
  started = false;
}
