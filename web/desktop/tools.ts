// Entries of the desktop input tools and their executors: each calls the
// host's input commands once; a click's point is resolved when the step runs,
// after its approval.
import { invoke } from '@/core/host';
import { NO_CONSENT, okResult, optionalArg, requireIntArg, requireStringArg, requiredArg } from '@/agent/toolArgs';
import type { ToolArgs, ToolDefinition, ToolExecutor } from '@/agent/types';
import { oneLine, shorten } from '@/core/text';
import { resolveClickPoint } from './clickPoint';

const COORDINATE_WITHOUT_TARGET = optionalArg('number', 'number (only without target)');

const argText = (args: ToolArgs, key: string, max: number) => {
  const value = args[key];
  const text = typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '';
  return shorten(oneLine(text), max);
};

// What a click's approval names: the target as the model wrote it, else the
// point, as browser clicks name theirs. The model's text stays on one line.
function describeClick(verb: string, args: ToolArgs): string {
  const button = argText(args, 'button', 10).toLowerCase();
  const doing = button === 'right' || button === 'middle' ? `${button}-${verb}` : verb;
  const target = argText(args, 'target', 120);
  const x = argText(args, 'x', 12);
  const y = argText(args, 'y', 12);
  const what = target ? ` "${target}"` : x && y ? ` the point (${x}, ${y})` : '';
  return `This ${doing}s${what} on your screen with your real mouse.`;
}

const desktopOpenUrlExecute: ToolExecutor = async (args) => {
  const started = Date.now();
  const url = requireStringArg(args, 'url');
  await invoke('open_url', { url });
  return okResult(`Opened ${url}`, started);
};

export const desktopOpenUrl: ToolDefinition = {
  name: 'desktop_open_url',
  description: 'Open a web page in the user default browser, e.g. https://github.com/new.',
  parameters: { url: requiredArg('text', 'https URL') },
  consent: NO_CONSENT,
  risk: 'low',
  touchesDesktop: true,
  execute: desktopOpenUrlExecute,
};

const desktopScreenshotExecute: ToolExecutor = async (args) => {
  const started = Date.now();
  // Only displayId: a negative number is the host's to refuse.
  const displayId = args.displayId === undefined || args.displayId === null ? undefined : requireIntArg(args, 'displayId');
  const shot = await invoke<string>('take_screenshot', displayId === undefined ? {} : { displayId });
  let cursor = '';
  try {
    const at = await invoke<{ x?: unknown; y?: unknown }>('get_mouse_position');
    if (typeof at?.x === 'number' && typeof at?.y === 'number' && Number.isFinite(at.x) && Number.isFinite(at.y)) {
      cursor = ` Cursor at (${at.x}, ${at.y}).`;
    }
  } catch {
    // The picture is what was asked for; the cursor is a courtesy.
  }
  return okResult(`Captured screenshot.${cursor}`, started, shot);
};

export const desktopScreenshot: ToolDefinition = {
  name: 'desktop_screenshot',
  description: 'Capture the screen to see the current state before clicking. Always do this before interacting with a new window.',
  parameters: { displayId: optionalArg('number', 'optional monitor id') },
  consent: NO_CONSENT,
  risk: 'low',
  touchesDesktop: true,
  execute: desktopScreenshotExecute,
};

const desktopClickExecute: ToolExecutor = async (args, context) => {
  const started = Date.now();
  const button = typeof args.button === 'string' ? args.button : 'left';
  const { x, y, how } = await resolveClickPoint(args, context);
  await invoke('simulate_mouse_click', { x, y, button });
  return okResult(`Clicked ${button} at (${x}, ${y}) [${how}].`, started);
};

export const desktopClick: ToolDefinition = {
  name: 'desktop_click',
  description:
    'Click a UI element. Prefer `target` ("Settings button") — vision grounding resolves fresh coordinates after approval. ' +
    'Raw x/y only for targets grounding cannot express.',
  parameters: {
    target: optionalArg('text', 'semantic target, e.g. "Settings button" (preferred)'),
    x: COORDINATE_WITHOUT_TARGET,
    y: COORDINATE_WITHOUT_TARGET,
    button: optionalArg('text', 'left | right | middle'),
  },
  consent: NO_CONSENT,
  risk: 'elevated',
  touchesDesktop: true,
  execute: desktopClickExecute,
  describeStep: (args) => describeClick('click', args),
};

const desktopDoubleClickExecute: ToolExecutor = async (args, context) => {
  const started = Date.now();
  const { x, y, how } = await resolveClickPoint(args, context);
  await invoke('simulate_double_click', { x, y });
  return okResult(`Double-clicked at (${x}, ${y}) [${how}].`, started);
};

export const desktopDoubleClick: ToolDefinition = {
  name: 'desktop_double_click',
  description: 'Double-click a UI element. Prefer `target` — vision grounding resolves fresh coordinates after approval.',
  parameters: {
    target: optionalArg('text', 'semantic target (preferred)'),
    x: COORDINATE_WITHOUT_TARGET,
    y: COORDINATE_WITHOUT_TARGET,
  },
  consent: NO_CONSENT,
  risk: 'elevated',
  touchesDesktop: true,
  execute: desktopDoubleClickExecute,
  describeStep: (args) => describeClick('double-click', args),
};

const desktopTypeExecute: ToolExecutor = async (args) => {
  const started = Date.now();
  const text = requireStringArg(args, 'text');
  await invoke('simulate_keyboard_input', { text });
  return okResult(`Typed ${text.length} characters.`, started);
};

export const desktopType: ToolDefinition = {
  name: 'desktop_type',
  description: 'Type text into the focused field.',
  parameters: { text: requiredArg('text', 'text to type') },
  consent: NO_CONSENT,
  risk: 'elevated',
  touchesDesktop: true,
  execute: desktopTypeExecute,
};

const desktopKeyExecute: ToolExecutor = async (args) => {
  const started = Date.now();
  const key = requireStringArg(args, 'key');
  await invoke('simulate_key_press', { key });
  return okResult(`Pressed ${key}.`, started);
};

export const desktopKey: ToolDefinition = {
  name: 'desktop_key',
  description: 'Press a single key such as enter, tab, escape, or down.',
  parameters: { key: requiredArg('text', 'key name') },
  consent: NO_CONSENT,
  risk: 'elevated',
  touchesDesktop: true,
  execute: desktopKeyExecute,
};

const desktopHotkeyExecute: ToolExecutor = async (args) => {
  const started = Date.now();
  const keys = Array.isArray(args.keys) ? args.keys.map((k) => String(k)) : [];
  if (keys.length === 0) throw new Error('Tool argument "keys" must be a non-empty array.');
  await invoke('simulate_key_combination', { keys });
  return okResult(`Pressed ${keys.join('+')}.`, started);
};

export const desktopHotkey: ToolDefinition = {
  name: 'desktop_hotkey',
  description: 'Press a key combination, e.g. ["meta","c"]. "meta" maps to Cmd on macOS and Ctrl-equivalent Super elsewhere.',
  parameters: { keys: requiredArg('list', 'array of key names') },
  consent: NO_CONSENT,
  risk: 'elevated',
  touchesDesktop: true,
  execute: desktopHotkeyExecute,
};

const desktopScrollExecute: ToolExecutor = async (args) => {
  const started = Date.now();
  const amount = requireIntArg(args, 'amount');
  const horizontal = Boolean(args.horizontal);
  await invoke('simulate_scroll', { amount, horizontal });
  return okResult(`Scrolled ${amount}.`, started);
};

export const desktopScroll: ToolDefinition = {
  name: 'desktop_scroll',
  description: 'Scroll the focused window. Positive scrolls down.',
  parameters: { amount: requiredArg('number', 'number of notches'), horizontal: optionalArg('boolean', 'boolean') },
  consent: NO_CONSENT,
  risk: 'low',
  touchesDesktop: true,
  execute: desktopScrollExecute,
};

const desktopDragExecute: ToolExecutor = async (args) => {
  const started = Date.now();
  const fromX = requireIntArg(args, 'from_x');
  const fromY = requireIntArg(args, 'from_y');
  const toX = requireIntArg(args, 'to_x');
  const toY = requireIntArg(args, 'to_y');
  const button = typeof args.button === 'string' && args.button !== '' ? args.button : null;
  await invoke('simulate_mouse_drag', { fromX, fromY, toX, toY, button });
  return okResult(`Dragged (${fromX}, ${fromY}) to (${toX}, ${toY}).`, started);
};

export const desktopDrag: ToolDefinition = {
  name: 'desktop_drag',
  description:
    'Drag the mouse from one screen point to another, e.g. to move a slider, select text, or drag a window by its title bar. ' +
    'Coordinates are absolute desktop pixels.',
  parameters: {
    from_x: requiredArg('number', 'starting x in desktop pixels'),
    from_y: requiredArg('number', 'starting y in desktop pixels'),
    to_x: requiredArg('number', 'ending x in desktop pixels'),
    to_y: requiredArg('number', 'ending y in desktop pixels'),
    button: optionalArg('text', "mouse button, 'left' by default"),
  },
  optionalNoteAfter: 'button',
  consent: NO_CONSENT,
  risk: 'elevated',
  touchesDesktop: true,
  execute: desktopDragExecute,
};
