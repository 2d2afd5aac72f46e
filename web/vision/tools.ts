// Entries of the vision tools that look at the real screen.
import { notAvailable } from '@/agent/notAvailable';
import type { ToolDefinition } from '@/agent/types';

const MONITOR_DEFAULT_PRIMARY = 'optional monitor id (default: primary)';

export const visionDescribe: ToolDefinition = {
  name: 'vision_describe',
  description:
    'Capture the screen and describe what is visible (layout, state, errors, dialogs). Perception only — the reply informs ' +
    'your next step, never acts. Prefer this over desktop_screenshot when you need understanding, not just pixels.',
  parameters: {
    displayId: MONITOR_DEFAULT_PRIMARY,
    required: 'false',
    prompt: 'optional focus, e.g. "is there an error dialog?" (default: full description)',
  },
  risk: 'low',
  touchesDesktop: true,
  execute: notAvailable,
};

export const visionReadText: ToolDefinition = {
  name: 'vision_read_text',
  description:
    'Capture the screen and extract exact visible text via OCR (labels, error messages, codes). ' +
    'Use when wording must be exact; use vision_describe when meaning or layout matters.',
  parameters: { displayId: MONITOR_DEFAULT_PRIMARY, required: 'false' },
  risk: 'low',
  touchesDesktop: true,
  execute: notAvailable,
};

export const visionLocate: ToolDefinition = {
  name: 'vision_locate',
  description:
    'Find a UI element on screen and report its normalized 0–1000 box (verified by the grounding chain). ' +
    'Inspect-first tool: use to answer "where is X" or to verify state before acting. To click it, plan a separate ' +
    'desktop_click step — coordinates from this tool are observations, not approvals.',
  parameters: { target: 'semantic target, e.g. "Settings button"' },
  risk: 'low',
  touchesDesktop: true,
  execute: notAvailable,
};
