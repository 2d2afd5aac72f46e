// The page's grounding chain: the host's pipeline first; when it gives no
// verified point, the user's chosen cloud vision model locates the target on a
// fresh screenshot (only with the user's consent that screenshots may leave
// the device). A failed cloud attempt latches the fallback off for ten
// minutes; a key saved, removed or switched clears it.
import { extractJson } from '@/agent/extractJson';
import { chat, type ChatMessage, type LLMConfig } from '@/llm';
import { onKeysChanged } from '@/vault/keyVault';
import { resolveCloudVisionConfig, type CloudVisionResolution } from './config';
import { hostInvoke } from './hostInvoke';
import { LOCATE_SYSTEM_PROMPT, locateUserText } from './prompts';
import { unitBoxFrom, type Invoke, type VisionBox } from './types';

export const FALLBACK_LATCH_MS = 600_000;

export interface SemanticTarget {
  description: string;
  text?: string;
  kind?: string;
}

export interface GroundingResult {
  success: boolean;
  target: string;
  bbox: VisionBox | null;
  point: { x: number; y: number } | null;
  confidence: number;
  source: string;
  verified: boolean;
  detail: string;
}

export class GroundingError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'GroundingError';
  }
}

export interface GroundingDeps {
  invoke: Invoke;
  chat: (config: LLMConfig, messages: ChatMessage[]) => Promise<string>;
  resolveCloud: () => Promise<CloudVisionResolution>;
  now: () => number;
}

const defaultDeps: GroundingDeps = {
  invoke: hostInvoke,
  chat: (config, messages) => chat(config, messages),
  resolveCloud: () => resolveCloudVisionConfig(),
  now: Date.now,
};

let latchedAt: number | null = null;

/** Clears the fallback latch (a key changed, or a test). */
export function resetCloudFallback(): void {
  latchedAt = null;
}

onKeysChanged(resetCloudFallback);

const blank = (text: string | undefined) => !text || text.trim() === '';

function failure(target: SemanticTarget, detail: string): GroundingResult {
  return { success: false, target: target.description, bbox: null, point: null, confidence: 0, source: 'vlm-cloud', verified: false, detail };
}

const usable = (answer: GroundingResult | null): answer is GroundingResult =>
  !!answer && answer.success && answer.verified && !!answer.point;

interface DisplayRecord {
  id: number;
  x: number;
  y: number;
  width: number;
  height: number;
  is_primary: boolean;
}

function displayCaptured(displays: unknown, displayId: number | undefined): DisplayRecord {
  const list = Array.isArray(displays) ? (displays as DisplayRecord[]) : [];
  const found = displayId === undefined ? (list.find((d) => d.is_primary) ?? list[0]) : list.find((d) => d.id === displayId);
  if (!found || !(found.width > 0) || !(found.height > 0)) throw new Error('The captured display could not be measured.');
  return found;
}

// Nearest whole number, halves up.
const nearest = (value: number) => Math.floor(value + 0.5);

/** The cloud model's answer for the target on the display, as a grounding result; never throws. */
export async function cloudGroundingFallback(
  target: SemanticTarget,
  displayId?: number,
  deps: GroundingDeps = defaultDeps,
): Promise<GroundingResult> {
  if (latchedAt !== null) {
    if (deps.now() - latchedAt < FALLBACK_LATCH_MS) return failure(target, 'Cloud vision fallback is unavailable for this session.');
    latchedAt = null;
  }
  try {
    const resolved = await deps.resolveCloud();
    if (!resolved.ok) {
      if (resolved.reason !== 'not_consented') latchedAt = deps.now();
      if (resolved.reason === 'not_consented') {
        return failure(target, 'Cloud vision is off. Turn it on in Settings → Vision (screenshots leave this device).');
      }
      if (resolved.reason === 'no_key') {
        return failure(target, 'No API key saved for the chosen vision provider. Add one in Settings → Agent.');
      }
      return failure(target, 'No cloud vision provider configured. Pick one in Settings → Vision.');
    }
    const shotArgs = displayId === undefined ? {} : { displayId };
    const [shot, displays] = await Promise.all([deps.invoke('take_screenshot', shotArgs), deps.invoke('list_displays')]);
    const display = displayCaptured(displays, displayId);
    if (typeof shot !== 'string' || !shot.startsWith('data:image/')) throw new Error('The screenshot came back unreadable.');
    const reply = await deps.chat(resolved.config, [
      { role: 'system', content: LOCATE_SYSTEM_PROMPT },
      { role: 'user', content: locateUserText(target.description), images: [shot] },
    ]);
    const parsed = extractJson(reply);
    // A box outside the grid or reversed is refused, never corrected.
    const box = parsed.found === false ? null : unitBoxFrom(parsed.x1, parsed.y1, parsed.x2, parsed.y2);
    if (!box) return failure(target, 'The cloud vision model could not find the target on screen.');
    const localX = nearest(((box.x1 + box.x2) / 2 / 1000) * display.width);
    const localY = nearest(((box.y1 + box.y2) / 2 / 1000) * display.height);
    if (localX <= 0 || localY <= 0 || localX >= display.width || localY >= display.height) {
      return failure(target, 'The cloud vision model returned coordinates outside the screen.');
    }
    const where = displayId === undefined ? 'primary display' : `display ${displayId}`;
    return {
      success: true,
      target: target.description,
      bbox: { x1: nearest(box.x1), y1: nearest(box.y1), x2: nearest(box.x2), y2: nearest(box.y2) },
      // The screenshot was of this display, so the point lies on it.
      point: { x: display.x + localX, y: display.y + localY },
      confidence: 0.7,
      source: 'vlm-cloud',
      verified: true,
      detail: `located via the cloud vision model (${where})`,
    };
  } catch (error) {
    latchedAt = deps.now();
    return failure(target, `Cloud vision fallback failed: ${error instanceof Error ? error.message : 'error'}`);
  }
}

/** The host's sentence when no local tier could decide: what the screen showed, then this. */
export const RETIRED_MODEL_SENTENCE = 'Local VLM retired — set a cloud vision provider in Settings → Vision';

// What the host saw on screen (several matches, only a word inside longer
// text, nothing), taken from its model-tier rejection; null for any other failure.
function screenFinding(reason: string): string | null {
  const text = reason.trim();
  if (!text.endsWith(RETIRED_MODEL_SENTENCE)) return null;
  const finding = text.slice(0, text.length - RETIRED_MODEL_SENTENCE.length).trim();
  return finding === '' ? null : finding;
}

/** A described target to a verified point: the host first, then the cloud fallback. */
export async function groundTarget(target: SemanticTarget, displayId?: number, deps: GroundingDeps = defaultDeps): Promise<GroundingResult> {
  if (blank(target.description) && blank(target.text) && blank(target.kind)) {
    throw new GroundingError('A grounding target needs a description, text, or kind.');
  }
  let host: GroundingResult | null = null;
  let hostFailed = false;
  let hostReason: string | null = null;
  try {
    host = (await deps.invoke('ground_target', { target, displayId: displayId ?? null })) as GroundingResult;
  } catch (error) {
    hostFailed = true;
    hostReason = error instanceof Error ? error.message : typeof error === 'string' ? error : null;
  }
  if (usable(host)) return host;
  const cloud = await cloudGroundingFallback(target, displayId, deps);
  const cloudDetail = cloud.detail;
  if (usable(cloud)) return cloud;
  if (hostFailed) {
    // The host looked and saw several matches or none: say so, and why the cloud did not help.
    const seen = hostReason === null ? null : screenFinding(hostReason);
    if (seen) throw new GroundingError(`${seen} ${cloudDetail}`);
    throw new GroundingError(
      'Vision grounding is unavailable on this machine (the local vision service did not answer and the cloud fallback did not resolve the target).',
    );
  }
  return host ?? cloud;
}
