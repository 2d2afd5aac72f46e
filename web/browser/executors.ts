// Executors of the browser tools, over the session with the agent's browser
// (session.ts). The Interactive set acts on the active tab of the agent's
// browser and then refreshes the remote browser pane; while the user holds
// that browser those tools wait until it is handed back. A tool that did
// nothing answers ok false with the reason, never success.
import { okResult, requireIntArg, requireStringArg } from '@/agent/toolArgs';
import type { ToolArgs, ToolContext, ToolExecutor } from '@/agent/types';
import { failureText } from '@/core/failure';
import { CdpError, type CdpClient, type CdpTarget } from './cdpClient';
import { callScript, snapshotScript } from './pageScripts';
import { conversationBrowserPorts, devtoolsBaseUrl, interactiveBaseUrl } from './devtools';
import { START_PAGE_URL } from './remoteBrowserStore';
import * as scripts from './toolScripts';
import {
  afterHandBack,
  allowedUploadPath,
  assertAgentMayAct,
  baseName,
  failed,
  interactiveOk,
  numberArg,
  onActiveTab,
  openInteractiveTab,
  pageRead,
  pageTabs,
  paneClients,
  refreshPane,
  settle,
  sleep,
  textArg,
  timeline,
  toolDeps,
  untilAgentMayAct,
  withClient,
} from './session';

export const WAIT_LIMIT_MS = 15_000;
const HISTORY_SETTLE_MS = 300;
export const HTTP_ONLY_MESSAGE = 'Only valid http(s) URLs are supported.';
export const NO_TABS_MESSAGE = 'No browser tabs open — navigate somewhere first.';
export const NO_DIALOG_MESSAGE = 'No dialog is open on the page that the agent can answer, so nothing was accepted or dismissed.';
/** How long browser_handle_dialog waits for a dialog that is about to open (a timer's, say). */
export const DIALOG_GRACE_MS = 1000;
export const UNKNOWN_PROFILE_MESSAGE = 'Unknown Chrome profile — pick one from the detected list.';
const isHttp = (url: string) => /^https?:\/\//i.test(url);

// --- Interactive Browser set ----------------------------------------------------

const browserOpen: ToolExecutor = async (args) => {
  const given = typeof args.url === 'string' ? args.url.trim() : '';
  const url = given === '' ? START_PAGE_URL : given;
  if (!isHttp(url)) throw new CdpError('Only http(s) URLs can be opened.');
  const baseUrl = interactiveBaseUrl(args);
  assertAgentMayAct(baseUrl);
  toolDeps().store.getState().setOpen(true);
  const entry = timeline('Launching Browser', url);
  try {
    await toolDeps().invoke('browser_launch', { url });
  } catch {
    // a browser that is already running, or none at all: the client below tells which
  }
  return onActiveTab(async (client, tab, start) => {
    await client.navigate(tab, url);
    await settle(client, tab);
    await refreshPane(client, tab);
    entry.done(`Browser ready at ${url}`);
    return interactiveOk(`ORVANE Browser opened to ${url}`, start);
  }, args);
};

const browserNavigate: ToolExecutor = async (args) => {
  const url = textArg(args, 'url').trim();
  if (!isHttp(url)) throw new Error(HTTP_ONLY_MESSAGE);
  assertAgentMayAct(interactiveBaseUrl(args));
  toolDeps().store.getState().setOpen(true);
  const entry = timeline('Navigating', url);
  return onActiveTab(async (client, tab, start) => {
    await client.navigate(tab, url);
    await settle(client, tab);
    await refreshPane(client, tab);
    entry.done(`Navigated to ${url}`);
    return interactiveOk(`Successfully navigated to ${url}`, start);
  }, args);
};

function historyStep(move: (client: CdpClient, tab: CdpTarget) => Promise<void>, output: string): ToolExecutor {
  return (args) =>
    onActiveTab(async (client, tab, start) => {
      await move(client, tab);
      await sleep(HISTORY_SETTLE_MS);
      await settle(client, tab);
      await refreshPane(client, tab);
      return interactiveOk(output, start);
    }, args);
}

const browserNewTab: ToolExecutor = async (args) => {
  const url = typeof args.url === 'string' && args.url.trim() !== '' ? args.url.trim() : 'about:blank';
  if (url !== 'about:blank' && !isHttp(url)) throw new Error(HTTP_ONLY_MESSAGE);
  return withClient(args, { connectWait: false }, async (client, start) => {
    const tab = await client.newTab(url);
    await refreshPane(client, tab);
    return interactiveOk(`Created new tab with ID ${tab.id}`, start);
  });
};

const browserSwitchTab: ToolExecutor = (args) =>
  withClient(args, { connectWait: false }, async (client, start) => {
    const tabs = pageTabs(await client.tabs());
    if (tabs.length === 0) return failed('Target tab not found', start);
    let tab = tabs[0];
    if (typeof args.tab_id === 'string' && args.tab_id !== '') {
      tab = tabs.find((t) => t.id === args.tab_id) ?? tabs[0];
    } else {
      const index = numberArg(args.tab_index);
      if (index !== undefined) tab = tabs[Math.trunc(index)] ?? tabs[0];
    }
    await client.activateTab(tab);
    await refreshPane(client, tab);
    return interactiveOk(`Switched active tab to ${tab.title ?? ''}`, start);
  });

const browserCloseTab: ToolExecutor = (args) =>
  onActiveTab(async (client, tab, start) => {
    const id = typeof args.tab_id === 'string' && args.tab_id !== '' ? args.tab_id : tab.id;
    await client.closeTab(id);
    const [first] = pageTabs(await client.tabs());
    if (first) await refreshPane(client, first);
    return interactiveOk(`Closed tab ${id}`, start);
  }, args);

function evaluateTool(script: string, asJson: boolean): ToolExecutor {
  return (args) =>
    onActiveTab(async (client, tab, start) => {
      const value = await client.evaluate(tab, callScript(script));
      return interactiveOk(asJson ? JSON.stringify(value ?? null) : String(value ?? ''), start);
    }, args);
}

const browserPageContent: ToolExecutor = (args) =>
  onActiveTab(async (client, tab, start) => {
    const page = await client.evaluate(tab, callScript(scripts.PAGE_CONTENT));
    return pageRead(page, interactiveOk(JSON.stringify(page ?? null), start));
  }, args);

const browserScreenshot: ToolExecutor = (args) =>
  onActiveTab(async (client, tab, start) => {
    const picture = await client.screenshot(tab);
    if (paneClients.has(client)) {
      toolDeps().store.getState().setFrame(picture);
      return interactiveOk('Screenshot captured successfully', start);
    }
    // The pane shows only the agent's browser; another browser's picture goes to the chat.
    return interactiveOk('Screenshot captured successfully', start, picture);
  }, args);

const NOTHING_TO_CLICK = 'Nothing was clicked: give a CSS selector, the text of the element, or x and y.';

const browserClick: ToolExecutor = (args) =>
  onActiveTab(async (client, tab, start) => {
    const x = numberArg(args.x);
    const y = numberArg(args.y);
    const selector = textArg(args, 'selector');
    const text = textArg(args, 'text');
    const store = toolDeps().store.getState();
    if (x !== undefined && y !== undefined) {
      if (!(await client.evaluate(tab, callScript(scripts.ELEMENT_AT, x, y)))) {
        return failed(`Nothing on the page lies at (${x}, ${y}), so nothing was clicked.`, start);
      }
      store.setAgentCursor({ x, y, active: true, label: 'Click' });
      await client.clickAt(tab, x, y);
    } else if (selector !== '') {
      store.setHighlightedElement({ selector, label: 'Clicking' });
      await client.evaluate(tab, callScript(scripts.CLICK_SELECTOR, selector));
    } else if (text !== '') {
      await client.evaluate(tab, callScript(scripts.CLICK_TEXT, text));
    } else {
      return failed(NOTHING_TO_CLICK, start);
    }
    await refreshPane(client, tab);
    return interactiveOk('Clicked element', start);
  }, args);

const browserDoubleClick: ToolExecutor = (args) =>
  onActiveTab(async (client, tab, start) => {
    const x = numberArg(args.x);
    const y = numberArg(args.y);
    const selector = textArg(args, 'selector');
    if (x !== undefined && y !== undefined) await client.doubleClickAt(tab, x, y);
    else if (selector !== '') await client.evaluate(tab, callScript(scripts.DOUBLE_CLICK_SELECTOR, selector));
    else return failed('Nothing was double-clicked: give a CSS selector, or x and y.', start);
    await refreshPane(client, tab);
    return interactiveOk('Double click executed', start);
  }, args);

const browserType: ToolExecutor = (args) =>
  onActiveTab(async (client, tab, start) => {
    const selector = textArg(args, 'selector');
    const text = textArg(args, 'text');
    await client.evaluate(tab, callScript(scripts.FOCUS, selector));
    await client.typeText(tab, text);
    await refreshPane(client, tab);
    return interactiveOk(`Typed ${text.length} characters into ${selector}`, start);
  }, args);

function elementScript(run: (client: CdpClient, tab: CdpTarget, args: ToolArgs) => Promise<string>): ToolExecutor {
  return (args) =>
    onActiveTab(async (client, tab, start) => {
      const output = await run(client, tab, args);
      await refreshPane(client, tab);
      return interactiveOk(output, start);
    }, args);
}

const browserScroll: ToolExecutor = (args) =>
  onActiveTab(async (client, tab, start) => {
    const direction = typeof args.direction === 'string' && args.direction !== '' ? args.direction.toLowerCase() : 'down';
    const amount = numberArg(args.amount) ?? 400;
    await client.evaluate(tab, callScript(scripts.SCROLL, direction, amount));
    await refreshPane(client, tab);
    return interactiveOk(`Scrolled ${direction}`, start);
  }, args);

const browserHover: ToolExecutor = (args) =>
  onActiveTab(async (client, tab, start) => {
    const x = numberArg(args.x);
    const y = numberArg(args.y);
    const selector = textArg(args, 'selector');
    if (x !== undefined && y !== undefined) {
      await client.hoverAt(tab, x, y);
    } else if (selector !== '') {
      const centre = (await client.evaluate(tab, callScript(scripts.SCROLL_INTO_VIEW, selector))) as
        | { x: number; y: number }
        | null;
      if (!centre) return failed(`Element not found: ${selector}`, start);
      // Scrolling alone hovers nothing: the pointer goes to the element's middle.
      await client.hoverAt(tab, Math.max(0, centre.x), Math.max(0, centre.y));
    } else {
      return failed('Nothing was hovered: give a CSS selector, or x and y.', start);
    }
    return interactiveOk('Hover completed', start);
  }, args);

const browserPressKey: ToolExecutor = (args) =>
  onActiveTab(async (client, tab, start) => {
    const key = textArg(args, 'key') || 'Enter';
    await client.keyPress(tab, key, key);
    await refreshPane(client, tab);
    return interactiveOk(`Pressed key ${key}`, start);
  }, args);

/** How long browser_wait waits: duration_ms up to 15 s, else 1 s. */
export function waitLimit(args: ToolArgs): number {
  const asked = numberArg(args.duration_ms);
  return asked === undefined ? 1000 : Math.max(0, Math.min(WAIT_LIMIT_MS, asked));
}

const browserWait: ToolExecutor = (args) =>
  onActiveTab(async (client, tab, start) => {
    const limit = waitLimit(args);
    const selector = textArg(args, 'selector');
    if (selector !== '') {
      const appeared = await client.evaluate(tab, callScript(scripts.WAIT_FOR, selector, limit));
      if (appeared !== true) return failed(`Waited ${limit}ms but no element matches ${selector}.`, start);
    } else {
      await sleep(limit);
    }
    await refreshPane(client, tab);
    return interactiveOk(`Waited ${limit}ms`, start);
  }, args);

const browserFindElement: ToolExecutor = (args) =>
  onActiveTab(async (client, tab, start) => {
    const query = textArg(args, 'query').toLowerCase();
    const found = await client.evaluate(tab, callScript(scripts.FIND_ELEMENT, query));
    return interactiveOk(JSON.stringify(found ?? null), start);
  }, args);

const DEFAULT_FILE_INPUT = 'input[type="file"]';

// The file reaches the page through DevTools, as if the user had picked it.
const browserUploadFile: ToolExecutor = async (args) => {
  if (typeof args.file_path !== 'string' || args.file_path.trim() === '') throw new Error('file_path is required.');
  const filePath = args.file_path.trim();
  if (!filePath.startsWith('/')) throw new Error('file_path must be an absolute path.');
  const selector = textArg(args, 'selector') || DEFAULT_FILE_INPUT;
  const realPath = await allowedUploadPath(filePath);
  return onActiveTab(async (client, tab, start) => {
    const before = await client.evaluate(tab, callScript(scripts.FILE_INPUT_NAMES, selector));
    if (!Array.isArray(before)) return failed(`No file input matches ${selector}, so nothing was uploaded.`, start);
    const entry = timeline('Uploading File', filePath);
    const { root } = (await client.send(tab, 'DOM.getDocument', { depth: 0 })) as { root: { nodeId: number } };
    const { nodeId } = (await client.send(tab, 'DOM.querySelector', { nodeId: root.nodeId, selector })) as {
      nodeId: number;
    };
    // The checked place, not the text: a link swapped in later is not followed.
    await client.send(tab, 'DOM.setFileInputFiles', { nodeId, files: [realPath] });
    const after = await client.evaluate(tab, callScript(scripts.FILE_INPUT_NAMES, selector));
    if (!Array.isArray(after) || !after.includes(baseName(realPath))) {
      return failed(`The page's file input ${selector} did not take ${filePath}.`, start);
    }
    entry.done(`Attached ${filePath}`);
    await refreshPane(client, tab);
    return interactiveOk(`File input ${selector} targeted for ${filePath}`, start);
  }, args);
};

const browserDownloadFile: ToolExecutor = (args) =>
  onActiveTab(async (client, tab, start) => {
    const selector = textArg(args, 'selector');
    if (selector === '') return failed('Nothing was downloaded: give the selector of the download link or button.', start);
    const clicked = await client.evaluate(tab, callScript(scripts.CLICK_IF_PRESENT, selector));
    if (clicked !== true) return failed(`No element matches ${selector}, so no download was started.`, start);
    return interactiveOk('Download triggered', start);
  }, args);

const browserHandleDialog: ToolExecutor = (args) =>
  withClient(args, {}, async (client, start) => {
    const tab = await openInteractiveTab(client, args);
    // Models write booleans as text too; "false" must not accept.
    const accept = !(args.accept === false || (typeof args.accept === 'string' && args.accept.trim().toLowerCase() === 'false'));
    const promptText = typeof args.prompt_text === 'string' ? args.prompt_text : undefined;
    const watcher = toolDeps().dialogWatcher(client.baseUrl);
    await watcher.watch(tab);
    if (!watcher.dialogOf(tab.id)) {
      const { opened, cancel } = watcher.whenOpened(tab.id);
      await Promise.race([opened, sleep(DIALOG_GRACE_MS)]);
      cancel();
    }
    const answered = await watcher.answer(tab, accept, promptText);
    if (!answered) return failed(NO_DIALOG_MESSAGE, start);
    return interactiveOk(`Dialog ${accept ? 'accepted' : 'dismissed'}`, start);
  });

const browserInteractiveElements: ToolExecutor = (args) =>
  onActiveTab(async (client, tab, start) => {
    return interactiveOk(JSON.stringify(await client.getInteractiveElements(tab)), start);
  }, args);

// No composite runner exists: the steps are planned one by one, so claiming the workflow ran would be false.
const browserExecuteTask: ToolExecutor = async (args) => {
  const start = Date.now();
  const description = textArg(args, 'task_description');
  return failed(
    `Nothing was done for "${description}": composite browser workflows do not run as one step. ` +
      'Plan the individual browser steps (browser_open, browser_click, browser_type, …) instead.',
    start,
  );
};

const interactiveSet: Readonly<Record<string, ToolExecutor>> = {
  browser_open: browserOpen,
  browser_navigate: browserNavigate,
  browser_back: historyStep((c, t) => c.goBack(t), 'Navigated back in history'),
  browser_forward: historyStep((c, t) => c.goForward(t), 'Navigated forward in history'),
  browser_refresh: historyStep((c, t) => c.reload(t), 'Page reloaded successfully'),
  browser_new_tab: browserNewTab,
  browser_switch_tab: browserSwitchTab,
  browser_close_tab: browserCloseTab,
  browser_get_page_content: browserPageContent,
  browser_get_accessibility_tree: evaluateTool(scripts.ACCESSIBILITY_TREE, true),
  browser_screenshot: browserScreenshot,
  browser_click: browserClick,
  browser_double_click: browserDoubleClick,
  browser_type: browserType,
  browser_fill: elementScript((c, t, a) => c.fill(t, textArg(a, 'selector'), textArg(a, 'value'))),
  browser_select_option: elementScript((c, t, a) => c.selectOption(t, textArg(a, 'selector'), textArg(a, 'value'))),
  browser_check: elementScript((c, t, a) => c.setChecked(t, textArg(a, 'selector'), true)),
  browser_uncheck: elementScript((c, t, a) => c.setChecked(t, textArg(a, 'selector'), false)),
  browser_scroll: browserScroll,
  browser_hover: browserHover,
  browser_press_key: browserPressKey,
  browser_wait: browserWait,
  browser_find_element: browserFindElement,
  browser_upload_file: browserUploadFile,
  browser_download_file: browserDownloadFile,
  browser_handle_dialog: browserHandleDialog,
  browser_get_current_url: evaluateTool('function () { return location.href; }', false),
  browser_get_page_title: evaluateTool('function () { return document.title; }', false),
  browser_get_interactive_elements: browserInteractiveElements,
  browser_execute_task: browserExecuteTask,
};

export const interactiveExecutors: Readonly<Record<string, ToolExecutor>> = Object.fromEntries(
  Object.entries(interactiveSet).map(([name, executor]) => [name, afterHandBack(executor)]),
);

// --- Main set ---------------------------------------------------------------------

/** Reads the page of the conversation's browser (the opened profile's, unless a port is named). */
export const browserSnapshotExecutor: ToolExecutor = async (args, context) => {
  const baseUrl = devtoolsBaseUrl(args, context);
  await untilAgentMayAct(baseUrl, context?.signal);
  const start = Date.now();
  assertAgentMayAct(baseUrl);
  const client = toolDeps().createClient({ baseUrl, connectWaitMs: 0 });
  try {
    const tabs = pageTabs(await client.tabs());
    if (tabs.length === 0) throw new Error(NO_TABS_MESSAGE);
    const index = args.tab_index === undefined || args.tab_index === '' ? 0 : requireIntArg(args, 'tab_index');
    const tab = tabs[index] ?? tabs[0];
    const page = await client.evaluate(tab, snapshotScript());
    return pageRead(page, okResult(JSON.stringify(page), start));
  } finally {
    client.close();
  }
};

const PROFILE_DIR = /^(Default|Profile [0-9]+)$/;

/** Starts one of the user's Chrome profiles and makes it this conversation's browser. */
export const browserOpenProfileExecutor: ToolExecutor = async (args, context: ToolContext) => {
  const start = Date.now();
  const profileId = requireStringArg(args, 'profile_id');
  if (!PROFILE_DIR.test(profileId)) throw new Error(UNKNOWN_PROFILE_MESSAGE);
  let launched: unknown;
  try {
    launched = await toolDeps().invoke('browser_launch_profile', { profileDirectory: profileId });
  } catch (reason) {
    throw new Error(failureText(reason));
  }
  const port = (launched as { port?: unknown } | null)?.port;
  if (typeof port !== 'number') throw new Error('The browser started without reporting its DevTools port.');
  conversationBrowserPorts.set(context.conversationId, port);
  return okResult(
    `Opened ${profileId} on port ${port} in a real Chrome window placed off screen. ` +
      'The following browser steps of this chat read that profile; use browser_screenshot with this port to show ' +
      'the user a login screen or QR code in the chat.',
    start,
  );
};
