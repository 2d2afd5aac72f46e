// Entries of the desktop input tools.
import type { ToolDefinition } from '@/agent/types';
import { notAvailable } from '@/agent/notAvailable';

const COORDINATE_WITHOUT_TARGET = 'number (only without target)';

export const desktopOpenUrl: ToolDefinition = {
  name: 'desktop_open_url',
  description: 'Open a web page in the user default browser, e.g. https://github.com/new.',
  parameters: { url: 'https URL' },
  risk: 'low',
  touchesDesktop: true,
  execute: notAvailable,
};

export const desktopScreenshot: ToolDefinition = {
  name: 'desktop_screenshot',
  description: 'Capture the screen to see the current state before clicking. Always do this before interacting with a new window.',
  parameters: { displayId: 'optional monitor id' },
  risk: 'low',
  touchesDesktop: true,
  execute: notAvailable,
};

export const desktopClick: ToolDefinition = {
  name: 'desktop_click',
  description:
    'Click a UI element. Prefer `target` ("Settings button") — vision grounding resolves fresh coordinates after approval. ' +
    'Raw x/y only for targets grounding cannot express.',
  parameters: {
    target: 'semantic target, e.g. "Settings button" (preferred)',
    x: COORDINATE_WITHOUT_TARGET,
    y: COORDINATE_WITHOUT_TARGET,
    button: 'left | right | middle',
  },
  risk: 'elevated',
  touchesDesktop: true,
  execute: notAvailable,
};

export const desktopDoubleClick: ToolDefinition = {
  name: 'desktop_double_click',
  description: 'Double-click a UI element. Prefer `target` — vision grounding resolves fresh coordinates after approval.',
  parameters: {
    target: 'semantic target (preferred)',
    x: COORDINATE_WITHOUT_TARGET,
    y: COORDINATE_WITHOUT_TARGET,
  },
  risk: 'elevated',
  touchesDesktop: true,
  execute: notAvailable,
};

export const desktopType: ToolDefinition = {
  name: 'desktop_type',
  description: 'Type text into the focused field.',
  parameters: { text: 'text to type' },
  risk: 'elevated',
  touchesDesktop: true,
  execute: notAvailable,
};

export const desktopKey: ToolDefinition = {
  name: 'desktop_key',
  description: 'Press a single key such as enter, tab, escape, or down.',
  parameters: { key: 'key name' },
  risk: 'elevated',
  touchesDesktop: true,
  execute: notAvailable,
};

export const desktopHotkey: ToolDefinition = {
  name: 'desktop_hotkey',
  description: 'Press a key combination, e.g. ["meta","c"]. "meta" maps to Cmd on macOS and Ctrl-equivalent Super elsewhere.',
  parameters: { keys: 'array of key names' },
  risk: 'elevated',
  touchesDesktop: true,
  execute: notAvailable,
};

export const desktopScroll: ToolDefinition = {
  name: 'desktop_scroll',
  description: 'Scroll the focused window. Positive scrolls down.',
  parameters: { amount: 'number of notches', horizontal: 'boolean' },
  risk: 'low',
  touchesDesktop: true,
  execute: notAvailable,
};

export const desktopDrag: ToolDefinition = {
  name: 'desktop_drag',
  description:
    'Drag the mouse from one screen point to another, e.g. to move a slider, select text, or drag a window by its title bar. ' +
    'Coordinates are absolute desktop pixels.',
  parameters: {
    from_x: 'starting x in desktop pixels',
    from_y: 'starting y in desktop pixels',
    to_x: 'ending x in desktop pixels',
    to_y: 'ending y in desktop pixels',
    button: "mouse button, 'left' by default",
    required: 'false',
  },
  risk: 'elevated',
  touchesDesktop: true,
  execute: notAvailable,
};
