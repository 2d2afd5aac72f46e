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

/** A box from a model, in 0..1000 image units: clamped into the grid and ordered; null when it is no area. */
export function unitBoxFrom(x1: unknown, y1: unknown, x2: unknown, y2: unknown): VisionBox | null {
  const values = [x1, y1, x2, y2];
  if (!values.every((v) => typeof v === 'number' && Number.isFinite(v))) return null;
  const [a, b, c, d] = (values as number[]).map((v) => Math.min(1000, Math.max(0, v)));
  const box = { x1: Math.min(a, c), y1: Math.min(b, d), x2: Math.max(a, c), y2: Math.max(b, d) };
  return box.x2 > box.x1 && box.y2 > box.y1 ? box : null;
}
