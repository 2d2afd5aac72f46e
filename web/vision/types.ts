// Shapes of the vision router and its providers. No React, no DOM.

export type VisionOperation = 'describe' | 'answer' | 'locate' | 'extract_text';

/** Corners of a box: 0..1000 units of a reference area, or image pixels for OCR words. */
export interface VisionBox {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

export interface VisionElement {
  type: 'text' | 'other';
  description: string;
  text?: string;
  confidence: number;
  box: VisionBox;
}

export interface ProviderHealth {
  ok: boolean;
  detail: string;
}

export interface ProviderInput {
  /** A prepared image data URL; empty for a locate request without one. */
  image: string;
  prompt?: string;
  signal?: AbortSignal;
  /** A fresh prepared capture of the primary display, for a locate request without an image. */
  captureScreen?: () => Promise<string>;
}

export interface ProviderOutput {
  text: string;
  elements: VisionElement[];
  model: string;
  durationMs: number;
}

export type VisionProviderId = 'local' | 'cloud' | 'ocr';

export interface VisionProvider {
  id: VisionProviderId;
  supports(operation: VisionOperation): boolean;
  healthy(): Promise<ProviderHealth>;
  execute(operation: VisionOperation, input: ProviderInput): Promise<ProviderOutput>;
}

export interface VisionResult {
  ok: true;
  operation: VisionOperation;
  text: string;
  elements: VisionElement[];
  provider: string;
  model: string;
  durationMs: number;
  fallbackUsed: boolean;
}

/** The host call the local and OCR providers make; the bridge's invoke by default. */
export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

/**
 * A box from a model, in 0..1000 image units; null unless every edge is a
 * number within the grid and the box runs left to right and top to bottom.
 * Nothing is clamped or reordered: a corrected box would send the click to a
 * place the model never named.
 */
export function unitBoxFrom(x1: unknown, y1: unknown, x2: unknown, y2: unknown): VisionBox | null {
  const values = [x1, y1, x2, y2];
  if (!values.every((v) => typeof v === 'number' && Number.isFinite(v))) return null;
  const box = { x1: x1 as number, y1: y1 as number, x2: x2 as number, y2: y2 as number };
  const inGrid = box.x1 >= 0 && box.y1 >= 0 && box.x2 <= 1000 && box.y2 <= 1000;
  return inGrid && box.x2 > box.x1 && box.y2 > box.y1 ? box : null;
}
