// Entries of the vision tools that look at the real screen, and their
// executors: a capture of the asked display goes through the vision router;
// locate asks the router without an image (each provider looks at the live
// screen itself) and remembers the box as an observation, never a click.
import { invoke } from '@/core/host';
import { NO_CONSENT, okResult, optionalArg, optionalDisplayId, requireStringArg, requiredArg } from '@/agent/toolArgs';
import type { ToolDefinition, ToolExecutor } from '@/agent/types';
import { rememberLocateObservation } from './locate';
import type { VisionRequest } from './runVision';
import type { VisionResult } from './types';

// The router and its providers load on first use.
async function askVision(request: VisionRequest): Promise<VisionResult> {
  const { runVision } = await import('./runVision');
  return runVision(request);
}

async function screenshotOf(displayId: number | undefined): Promise<string> {
  return invoke<string>('take_screenshot', displayId === undefined ? {} : { displayId });
}

const describeExecute: ToolExecutor = async (args) => {
  const started = Date.now();
  const shot = await screenshotOf(optionalDisplayId(args));
  const prompt = requireStringArg(args, 'prompt', false);
  const result = await askVision({ operation: 'describe', image: shot, ...(prompt ? { prompt } : {}) });
  return okResult(`[${result.provider}/${result.model}] ${result.text}`, started, shot);
};

const readTextExecute: ToolExecutor = async (args) => {
  const started = Date.now();
  const shot = await screenshotOf(optionalDisplayId(args));
  const result = await askVision({ operation: 'extract_text', image: shot });
  return okResult(result.text.trim() || '(no text visible on screen)', started, shot);
};

const locateExecute: ToolExecutor = async (args, context) => {
  const started = Date.now();
  const target = requireStringArg(args, 'target');
  const result = await askVision({ operation: 'locate', prompt: target });
  const first = result.elements[0];
  if (!first?.box) return okResult(`Target not found: ${result.text}`, started);
  rememberLocateObservation(context.conversationId, first.box);
  return okResult(JSON.stringify({ target, box: first.box, confidence: first.confidence ?? 0, via: result.model }), started);
};

const MONITOR_DEFAULT_PRIMARY = 'optional monitor id (default: primary)';

export const visionDescribe: ToolDefinition = {
  name: 'vision_describe',
  description:
    'Capture the screen and describe what is visible (layout, state, errors, dialogs). Perception only — the reply informs ' +
    'your next step, never acts. Prefer this over desktop_screenshot when you need understanding, not just pixels.',
  parameters: {
    displayId: optionalArg('number', MONITOR_DEFAULT_PRIMARY),
    prompt: optionalArg('text', 'optional focus, e.g. "is there an error dialog?" (default: full description)'),
  },
  optionalNoteAfter: 'displayId',
  consent: NO_CONSENT,
  risk: 'low',
  touchesDesktop: true,
  execute: describeExecute,
};

export const visionReadText: ToolDefinition = {
  name: 'vision_read_text',
  description:
    'Capture the screen and extract exact visible text via OCR (labels, error messages, codes). ' +
    'Use when wording must be exact; use vision_describe when meaning or layout matters.',
  parameters: { displayId: optionalArg('number', MONITOR_DEFAULT_PRIMARY) },
  optionalNoteAfter: 'displayId',
  consent: NO_CONSENT,
  risk: 'low',
  touchesDesktop: true,
  execute: readTextExecute,
};

export const visionLocate: ToolDefinition = {
  name: 'vision_locate',
  description:
    'Find a UI element on screen and report its normalized 0–1000 box (verified by the grounding chain). ' +
    'Inspect-first tool: use to answer "where is X" or to verify state before acting. To click it, plan a separate ' +
    'desktop_click step — coordinates from this tool are observations, not approvals.',
  parameters: { target: requiredArg('text', 'semantic target, e.g. "Settings button"') },
  consent: NO_CONSENT,
  risk: 'low',
  touchesDesktop: true,
  execute: locateExecute,
};
