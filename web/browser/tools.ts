// Entries of the browser tools: six in the main set, which follow the port of
// the profile opened for the conversation, and the Interactive Browser set
// appended after the main set. Four names occur in both; the lookup keeps the
// later (Interactive) entry, so the main-set entries of those names are shown
// to the model but never run; they carry the same executors all the same.
import type { RiskTier, ToolArgs, ToolDefinition, ToolExecutor } from '@/agent/types';
import { oneLine, shorten } from '@/core/text';
import { browserOpenProfileExecutor, browserSnapshotExecutor, interactiveExecutors } from './executors';

const PORT = 'debugging port (default 9222; 9223 after browser_open_profile)';
const SELECTOR = 'CSS selector';
const X_PIXEL = 'X pixel';
const Y_PIXEL = 'Y pixel';

// What the approval prompt says a step does: the agent's own browser, never
// the user's mouse or keyboard, and what the step acts on.
const IN_BROWSER = "in the agent's own browser";
const PAGE = "the agent's browser page";

function quoted(text: string, max: number): string {
  return shorten(oneLine(text), max);
}

function text(args: ToolArgs, key: string): string {
  const value = args[key];
  return typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '';
}

// The element or point a click aims at, as the user can recognise it.
function clickTarget(args: ToolArgs): string {
  const label = text(args, 'text');
  if (label) return `the element with the text "${quoted(label, 120)}"`;
  const selector = text(args, 'selector');
  if (selector) return `the element "${quoted(selector, 120)}"`;
  const x = text(args, 'x');
  const y = text(args, 'y');
  if (x && y) return `the point (${quoted(x, 12)}, ${quoted(y, 12)}) of the page`;
  return 'the page';
}

const DESCRIBE_STEP: Readonly<Partial<Record<string, (args: ToolArgs) => string>>> = {
  browser_type: (args) => {
    const typed = typeof args.text === 'string' ? args.text : '';
    const selector = text(args, 'selector');
    const into = selector ? `the element "${quoted(selector, 80)}" of ${PAGE}` : PAGE;
    return `This types "${quoted(typed, 200)}" into ${into}.`;
  },
  browser_click: (args) => `This clicks ${clickTarget(args)} ${IN_BROWSER}, not with your mouse.`,
  browser_double_click: (args) => `This double-clicks ${clickTarget(args)} ${IN_BROWSER}, not with your mouse.`,
  browser_fill: (args) => {
    const selector = text(args, 'selector');
    const into = selector ? `the field "${quoted(selector, 80)}" of ${PAGE}` : `a field of ${PAGE}`;
    return `This fills ${into} with "${quoted(text(args, 'value'), 200)}".`;
  },
  browser_upload_file: (args) => {
    const file = text(args, 'file_path') || 'a file';
    return `This uploads ${quoted(file, 200)} from your machine to ${PAGE}.`;
  },
  browser_execute_task: (args) =>
    `This carries out "${quoted(text(args, 'task_description'), 200)}" ${IN_BROWSER}, step by step.`,
  browser_open_profile: (args) =>
    `This opens your own Chrome profile "${quoted(text(args, 'profile_id'), 80)}", with its saved logins, in a Chrome window placed off screen.`,
};

// Any other browser step: what it acts on is the agent's browser.
const BROWSER_STEP = `This acts on the page open ${IN_BROWSER}, not with your mouse or keyboard.`;

function browserTool(
  name: string,
  risk: RiskTier,
  description: string,
  parameters: Record<string, string>,
  execute: ToolExecutor = interactiveExecutors[name],
): ToolDefinition {
  if (!execute) throw new Error(`No executor for ${name}.`);
  const describeStep = DESCRIBE_STEP[name] ?? (() => BROWSER_STEP);
  return {
    name,
    description,
    parameters,
    risk,
    touchesDesktop: true,
    visitsWebPages: true,
    execute,
    describeStep,
  };
}

export const mainBrowserNavigate = browserTool(
  'browser_navigate',
  'low',
  'Open a URL in the agent-owned Chrome profile (launches it first if needed). After browser_open_profile, steps ride the ' +
    'opened profile automatically; pass port only to switch browsers explicitly. Prefer over desktop clicks for any web task.',
  { url: 'http(s) URL to open', port: PORT, required: 'false' },
);

export const browserSnapshot = browserTool(
  'browser_snapshot',
  'low',
  'Read the current page as title + URL + visible text. Use before clicking or typing on a new page.',
  { tab_index: 'tab number from tabs list (default 0)', port: PORT, required: 'false' },
  browserSnapshotExecutor,
);

export const mainBrowserClick = browserTool(
  'browser_click',
  'elevated',
  'Click the first element matching a CSS selector on the current page.',
  { selector: "CSS selector, e.g. button[type='submit']", port: PORT, required: 'false' },
);

export const mainBrowserType = browserTool(
  'browser_type',
  'elevated',
  'Type text into the element matching a CSS selector (input, textarea, contenteditable).',
  { selector: SELECTOR, text: 'text to type', port: PORT, required: 'false' },
);

export const mainBrowserScreenshot = browserTool(
  'browser_screenshot',
  'low',
  'Capture the current page as a screenshot for verification.',
  { port: PORT, required: 'false' },
);

export const browserOpenProfile = browserTool(
  'browser_open_profile',
  'elevated',
  "Open one of the user's own Chrome profiles (from list_chrome_profiles) in a real Chrome window placed off screen, " +
    'for explicitly personal browsing — QR codes and page state surface as screenshots in the chat thread. Ask the user which profile first via ask_user — ' +
    'never guess. Fails loudly when the profile is already open in their Chrome: report that and offer the isolated ' +
    'Orvane profile instead.',
  { profile_id: "profile directory name, e.g. 'Default' or 'Profile 1'" },
  browserOpenProfileExecutor,
);

/** The Interactive Browser tool set, in registry order. */
export const interactiveBrowserTools: readonly ToolDefinition[] = [
  browserTool('browser_open', 'low', 'Launch the ORVANE Interactive Browser and navigate to an initial URL or blank page.', {
    url: 'http(s) URL to open (optional)',
  }),
  browserTool('browser_navigate', 'low', 'Navigate the active browser tab to a specified http(s) URL.', {
    url: 'http(s) URL to navigate to',
  }),
  browserTool('browser_back', 'low', 'Go back to previous page in browser history.', {}),
  browserTool('browser_forward', 'low', 'Go forward in browser history.', {}),
  browserTool('browser_refresh', 'low', 'Reload the active browser page.', {}),
  browserTool('browser_new_tab', 'low', 'Open a new browser tab with an optional URL.', {
    url: 'URL for new tab (default about:blank)',
  }),
  browserTool('browser_switch_tab', 'low', 'Switch active tab by index or tab ID.', {
    tab_index: 'Index of tab to activate',
    tab_id: 'ID of tab to activate',
  }),
  browserTool('browser_close_tab', 'low', 'Close specified browser tab or current tab.', { tab_id: 'ID of tab to close' }),
  browserTool('browser_get_page_content', 'low', 'Get full readable text and metadata of current page.', {}),
  browserTool('browser_get_accessibility_tree', 'low', 'Get structured accessibility and landmark tree of the page.', {}),
  browserTool('browser_screenshot', 'low', 'Capture screenshot of current browser page.', {}),
  browserTool('browser_click', 'elevated', 'Click an element identified by CSS selector, text, or coordinates.', {
    selector: SELECTOR,
    text: 'Text of element',
    x: X_PIXEL,
    y: Y_PIXEL,
  }),
  browserTool('browser_double_click', 'elevated', 'Double click on coordinates or an element selector.', {
    selector: SELECTOR,
    x: X_PIXEL,
    y: Y_PIXEL,
  }),
  browserTool('browser_type', 'elevated', 'Type text character by character into a selected element.', {
    selector: SELECTOR,
    text: 'Text to type',
  }),
  browserTool('browser_fill', 'elevated', 'Directly set input or textarea value, notifying reactive forms.', {
    selector: SELECTOR,
    value: 'Value to set',
  }),
  browserTool('browser_select_option', 'low', 'Select an option in a <select> dropdown by value or text.', {
    selector: 'Select element selector',
    value: 'Option value or display text',
  }),
  browserTool('browser_check', 'low', 'Check a checkbox or radio button.', { selector: 'Checkbox or radio selector' }),
  browserTool('browser_uncheck', 'low', 'Uncheck a checkbox element.', { selector: 'Checkbox selector' }),
  browserTool(
    'browser_scroll',
    'low',
    'Scroll the page vertically or horizontally (direction: up/down/top/bottom, or amount).',
    { direction: 'down | up | top | bottom', amount: 'Pixel amount (default 400)' },
  ),
  browserTool('browser_hover', 'low', 'Hover mouse pointer over element selector or coordinates.', {
    selector: SELECTOR,
    x: X_PIXEL,
    y: Y_PIXEL,
  }),
  browserTool('browser_press_key', 'low', 'Press keyboard key (Enter, Escape, Tab, Backspace, ArrowDown, etc.).', {
    key: 'Key name (e.g. Enter, Tab, Escape)',
  }),
  browserTool('browser_wait', 'low', 'Wait for a specified element selector or duration in milliseconds.', {
    selector: 'Selector to wait for',
    duration_ms: 'Time to wait in ms',
  }),
  browserTool('browser_find_element', 'low', 'Search for an element on page matching query text or label.', {
    query: 'Text or label to search for',
  }),
  browserTool('browser_upload_file', 'elevated', 'Upload file to a file input element on the page.', {
    selector: 'File input selector (default input[type="file"])',
    file_path: 'Absolute path to file',
  }),
  browserTool('browser_download_file', 'low', 'Trigger download link or button and verify download initiates.', {
    selector: 'Download button or link selector',
  }),
  browserTool('browser_handle_dialog', 'low', 'Accept or dismiss an alert, confirm, or prompt dialog on the page.', {
    accept: 'true to accept / OK, false to cancel',
    prompt_text: 'Text to input if prompt',
  }),
  browserTool('browser_get_current_url', 'low', 'Get the exact current URL of active tab.', {}),
  browserTool('browser_get_page_title', 'low', 'Get the title of the active browser page.', {}),
  browserTool(
    'browser_get_interactive_elements',
    'low',
    'Retrieve list of all interactive buttons, inputs, links, and forms with selectors.',
    {},
  ),
  browserTool('browser_execute_task', 'elevated', 'Execute an end-to-end multi-step workflow on the browser with verification.', {
    task_description: 'Goal to achieve on the web portal',
  }),
];
