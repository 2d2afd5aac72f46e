// Where a desktop click lands. A described target is grounded when the step
// runs (after approval), so the point is fresh; raw coordinates are checked
// against the primary display and against the boxes vision_locate reported,
// which are 0–1000 observations that a model tends to copy as pixels.
import { invoke } from '@/core/host';
import { requireIntArg } from '@/agent/toolArgs';
import { groundingNote } from '@/vision/groundingNote';
import { locateObservations, type LocateBox } from '@/vision/locate';
import type { ToolArgs, ToolContext } from '@/agent/types';

/** The grounding answer fields the click path reads. */
export interface GroundingAnswer {
  success: boolean;
  point: { x: number; y: number } | null;
  confidence: number;
  source: string;
  verified: boolean;
  detail: string;
}

/** The grounding chain: a described target to a verified point, or a thrown error. */
export type GroundTarget = (target: { description: string }) => Promise<GroundingAnswer>;

export const GROUNDING_UNAVAILABLE_MESSAGE = 'Vision grounding is not available in this build yet.';

export const NO_GROUNDING: GroundTarget = async () => {
  throw new Error(GROUNDING_UNAVAILABLE_MESSAGE);
};

let groundTarget: GroundTarget = NO_GROUNDING;

/** Installs the grounding chain; null puts back the unavailable one. */
export function setGroundTarget(fn: GroundTarget | null): void {
  groundTarget = fn ?? NO_GROUNDING;
}

/** The grounding chain clicks go through. */
export function installedGroundTarget(): GroundTarget {
  return groundTarget;
}

export class GroundingMissError extends Error {
  constructor(target: string, detail: string) {
    super(
      `Could not confidently locate "${target}": ${detail} ` +
        'Do not retry the same blind click — re-plan with a narrower target, a typed tool, or ask the user.',
    );
    this.name = 'GroundingMissError';
  }
}

export interface ClickPoint {
  x: number;
  y: number;
  how: string;
}

function matchesEdgeOrMiddle(value: number, low: number, high: number): boolean {
  return value === low || value === high || value === Math.round((low + high) / 2);
}

function copiedFromObservation(x: number, y: number, boxes: readonly LocateBox[]): boolean {
  return boxes.some((b) => matchesEdgeOrMiddle(x, b.x1, b.x2) && matchesEdgeOrMiddle(y, b.y1, b.y2));
}

async function primaryDisplaySize(): Promise<{ width: number; height: number } | null> {
  try {
    const size = await invoke<{ width?: unknown; height?: unknown }>('get_screen_size');
    const { width, height } = size ?? {};
    return typeof width === 'number' && typeof height === 'number' ? { width, height } : null;
  } catch {
    // Without the size the bounds test is skipped; the host still refuses an impossible point.
    return null;
  }
}

/** The desktop point of a click step, or a thrown error when no click should happen. */
export async function resolveClickPoint(args: ToolArgs, context?: ToolContext): Promise<ClickPoint> {
  const target = typeof args.target === 'string' ? args.target.trim() : '';
  if (target) {
    const answer = await groundTarget({ description: target });
    if (!answer.success || !answer.verified || !answer.point) throw new GroundingMissError(target, answer.detail);
    return {
      x: answer.point.x,
      y: answer.point.y,
      how: `grounded via ${groundingNote(answer.source, answer.confidence)}`,
    };
  }

  const x = requireIntArg(args, 'x');
  const y = requireIntArg(args, 'y');
  const size = await primaryDisplaySize();
  if (size && (x < 0 || y < 0 || x >= size.width || y >= size.height)) {
    throw new Error(
      `Coordinates (${x}, ${y}) fall outside the primary display (${size.width}x${size.height}) — no click happened. ` +
        'Re-plan with a semantic target (grounding resolves fresh coordinates) instead of guessing pixels.',
    );
  }
  if (context && copiedFromObservation(x, y, locateObservations.get(context.conversationId) ?? [])) {
    throw new Error(
      `Coordinates (${x}, ${y}) match a vision_locate observation (a normalized 0–1000 box), not desktop pixels — no click happened. ` +
        'Plan a desktop_click with a semantic target instead of copying locate numbers.',
    );
  }
  return { x, y, how: 'explicit coordinates' };
}
