// The browser tools' session with the agent's browser: the collaborators
// (DevTools clients, the host, the remote browser pane's store), one DevTools
// client per call closed however the call ends, the waits while the user holds
// the browser (took control, paused the agent or is signing in) and the check
// that leaves it alone should the user take it again mid-step, keeping the
// remote browser pane in step with the tab acted on, JavaScript dialogs seen
// and answered through one long-lived connection per browser
// (dialogWatcher.ts), and the host's check of a file to upload.
import { toolSource } from '@/agent/toolArgs';
import type { ToolArgs, ToolExecutor, ToolResult } from '@/agent/types';
import { invoke as hostInvoke } from '@/core/host';
import { failureText } from '@/core/failure';
import { CdpClient, type CdpClientOptions, type CdpTarget } from './cdpClient';
import { DialogWatcher, type OpenDialog } from './dialogWatcher';
import { callScript } from './pageScripts';
import { DEFAULT_DEVTOOLS_PORT, checkedClient, devtoolsUrl, interactiveBaseUrl } from './devtools';
import { remoteBrowserStore, type ControlMode, type RemoteBrowserStore } from './remoteBrowserStore';
import * as scripts from './toolScripts';

export interface BrowserToolDeps {
  createClient(options: CdpClientOptions): CdpClient;
  invoke(
    command: 'browser_launch' | 'browser_launch_profile' | 'check_upload_path',
    args: Record<string, unknown>,
  ): Promise<unknown>;
  store: RemoteBrowserStore;
  /** The long-lived dialog watcher of the browser at this DevTools address. */
  dialogWatcher(baseUrl: string): DialogWatcher;
  /** How long a navigation may take to finish loading before the tool goes on. */
  loadWaitMs: number;
}

// One watcher per browser for the page's lifetime; its connection is made on first use.
const watchers = new Map<string, DialogWatcher>();

function sharedDialogWatcher(baseUrl: string): DialogWatcher {
  let watcher = watchers.get(baseUrl);
  if (!watcher) {
    watcher = new DialogWatcher((onEvent) => deps.createClient({ baseUrl, connectWaitMs: 0, onEvent }));
    watchers.set(baseUrl, watcher);
  }
  return watcher;
}

const defaultDeps: BrowserToolDeps = {
  createClient: (options) => checkedClient(options),
  invoke: (command, args) => hostInvoke(command, args),
  store: remoteBrowserStore,
  loadWaitMs: 10_000,
  dialogWatcher: sharedDialogWatcher,
};

let deps: BrowserToolDeps = defaultDeps;

/** The collaborators the browser tools work with now. */
export function toolDeps(): BrowserToolDeps {
  return deps;
}

/** Replaces collaborators (tests); call with no argument to restore the real ones. */
export function setBrowserToolDeps(partial?: Partial<BrowserToolDeps>): void {
  // The watchers' connections were made by the collaborators being replaced.
  watchers.forEach((watcher) => watcher.close());
  watchers.clear();
  deps = partial ? { ...defaultDeps, ...partial } : defaultDeps;
}

export const INTERACTIVE_CONNECT_WAIT_MS = 8000;
const AGENT_BROWSER = devtoolsUrl(DEFAULT_DEVTOOLS_PORT);
const LOAD_POLL_MS = 100;


const HELD_BY_USER: Record<Exclude<ControlMode, 'ai'>, string> = {
  user:
    'The user has taken control of the browser in the remote browser pane, so the agent did nothing. ' +
    'Wait until they hand control back, or ask them with ask_user.',
  paused: 'The user paused the agent in the remote browser pane, so the agent did nothing. Continue once they resume it.',
  waiting_auth:
    'The browser is waiting for the user to sign in in the remote browser pane, so the agent did nothing. ' +
    'Continue once they confirm that they have signed in.',
};

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** The Interactive set's result: like okResult, but never 0 ms. */
export function interactiveOk(output: string, startMs: number, screenshot?: string): ToolResult {
  const result: ToolResult = { ok: true, output, durationMs: Math.max(1, Date.now() - startMs) };
  if (screenshot !== undefined) result.screenshot = screenshot;
  return result;
}

/** A page read's result: the page as JSON for the model, and where it came from. */
export function pageRead(page: unknown, result: ToolResult): ToolResult {
  const source = toolSource(page);
  return source ? { ...result, source } : result;
}

export function failed(output: string, startMs: number): ToolResult {
  return { ok: false, output, durationMs: Math.max(1, Date.now() - startMs) };
}

export function numberArg(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (typeof value === 'string' && value.trim() !== '') {
    const n = Number(value);
    return Number.isFinite(n) ? n : undefined;
  }
  return undefined;
}

export function textArg(args: ToolArgs, key: string): string {
  const value = args[key];
  return typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value);
}

/** Tabs a user would call tabs: pages, not workers or frames. */
export function pageTabs(targets: CdpTarget[]): CdpTarget[] {
  return targets.filter((t) => t.type === undefined || t.type === 'page');
}

export const STOPPED_WAITING_MESSAGE =
  'The run was stopped while the agent waited for the user to hand the browser back in the remote browser pane.';

/**
 * Waits while the user holds the pane's browser (signing in, in control, or
 * having paused the agent), as the pane tells them: the step goes on once
 * control is back with the agent, or ends when the run is stopped.
 */
export function untilAgentMayAct(baseUrl: string, signal?: AbortSignal): Promise<void> {
  const store = deps.store;
  if (baseUrl !== AGENT_BROWSER || store.getState().controlMode === 'ai') return Promise.resolve();
  if (signal?.aborted) return Promise.reject(new Error(STOPPED_WAITING_MESSAGE));
  return new Promise((resolve, reject) => {
    const done = () => {
      unsubscribe();
      signal?.removeEventListener('abort', stopped);
    };
    const stopped = () => {
      done();
      reject(new Error(STOPPED_WAITING_MESSAGE));
    };
    const unsubscribe = store.subscribe((state) => {
      if (state.controlMode !== 'ai') return;
      done();
      resolve();
    });
    signal?.addEventListener('abort', stopped);
  });
}

/** The executor, started once the user has handed the browser back. */
export function afterHandBack(executor: ToolExecutor): ToolExecutor {
  return async (args, context) => {
    await untilAgentMayAct(interactiveBaseUrl(args), context?.signal);
    return executor(args, context);
  };
}

/** Throws the reason when the user holds the pane's browser. */
export function assertAgentMayAct(baseUrl: string): void {
  if (baseUrl !== AGENT_BROWSER) return;
  const mode = deps.store.getState().controlMode;
  if (mode !== 'ai') throw new Error(HELD_BY_USER[mode]);
}

/** The tab an Interactive tool acts on: the one at tab_index, else the first; a new blank tab when there is none. */
export async function openInteractiveTab(client: CdpClient, args: ToolArgs = {}): Promise<CdpTarget> {
  const tabs = pageTabs(await client.tabs());
  if (tabs.length === 0) return client.newTab('about:blank');
  const index = numberArg(args.tab_index);
  return (index !== undefined ? tabs[Math.trunc(index)] : undefined) ?? tabs[0];
}

/** The pane's tab strip entries for a listing of the browser's tabs. */
export const paneTabsOf = (tabs: CdpTarget[]) => tabs.map((t) => ({ id: t.id, title: t.title || 'Tab', url: t.url || 'about:blank' }));

/**
 * Shows the browser's state in the pane after an action on `acted`: the tab
 * strip, the address and title, a fresh picture, and a sign-in hand-over when
 * the page asks for one while the agent drives. Failures are ignored.
 */
export async function syncRemoteBrowserPane(client: CdpClient, acted: CdpTarget): Promise<void> {
  const store = deps.store.getState();
  try {
    const tabs = pageTabs(await client.tabs());
    store.setTabs(paneTabsOf(tabs), acted.id);
    // The listing after the action knows where the tab went; the record from before is the fallback.
    const now = tabs.find((t) => t.id === acted.id) ?? acted;
    store.setUrl(now.url || 'about:blank');
    store.setTitle(now.title || 'ORVANE Browser');
  } catch {
    // the pane keeps what it had
  }
  try {
    store.setFrame(await client.screenshot(acted));
  } catch {
    // no picture this time
  }
  try {
    const auth = await client.detectAuth(acted);
    if (auth.isAuthPage && deps.store.getState().controlMode !== 'user') {
      deps.store.getState().requestAuth(auth.message || 'Authentication required on this portal. Please sign in.');
    }
  } catch {
    // no hand-over without an answer
  }
}

// Clients made for the agent's browser, the one the pane shows; another
// browser's state would only confuse the pane's picture and tab strip.
export const paneClients = new WeakSet<CdpClient>();

export async function refreshPane(client: CdpClient, acted: CdpTarget): Promise<void> {
  if (paneClients.has(client)) await syncRemoteBrowserPane(client, acted);
}

/** Waits (bounded) for the tab's document to finish loading; a slow page is not a failure. */
export async function settle(client: CdpClient, tab: CdpTarget): Promise<void> {
  const deadline = Date.now() + deps.loadWaitMs;
  while (Date.now() < deadline) {
    const state = await client.evaluate(tab, callScript(scripts.READY_STATE)).catch(() => undefined);
    if (state === 'complete') return;
    await sleep(LOAD_POLL_MS);
  }
}

type TabAction = (client: CdpClient, tab: CdpTarget, start: number) => Promise<ToolResult>;

const dialogText = (dialog: OpenDialog) => `a ${dialog.type} dialog${dialog.message ? ` ("${dialog.message}")` : ''}`;

export const dialogOpenedText = (dialog: OpenDialog) =>
  `The page opened ${dialogText(dialog)} and waits for an answer. ` +
  'Answer it with browser_handle_dialog (accept true or false, prompt_text for a prompt) before anything else on this page.';

export const dialogBlocksText = (dialog: OpenDialog) =>
  `Nothing was done: ${dialogText(dialog)} is open on the page. Answer it with browser_handle_dialog first.`;

/**
 * Runs a tool's action on a tab whose dialogs are watched. A page held by an
 * open dialog answers nothing, so the action is not started then; a dialog
 * the action opens ends the step with that news instead of a long time-out.
 */
async function watchingDialogs(client: CdpClient, tab: CdpTarget, start: number, run: () => Promise<ToolResult>): Promise<ToolResult> {
  const watcher = deps.dialogWatcher(client.baseUrl);
  try {
    await watcher.watch(tab);
  } catch {
    return run(); // without a watcher the tool still works; only dialogs go unseen
  }
  const open = watcher.dialogOf(tab.id);
  if (open) return failed(dialogBlocksText(open), start);
  const { opened, cancel } = watcher.whenOpened(tab.id);
  const action = run();
  // Once a dialog wins, the action's commands fail as its client closes; nobody waits for them.
  action.catch(() => undefined);
  try {
    return await Promise.race([action, opened.then((dialog) => interactiveOk(dialogOpenedText(dialog), start))]);
  } finally {
    cancel();
  }
}

/** An Interactive executor that works on the active tab through a client of its own. */
export function onActiveTab(action: TabAction, args: ToolArgs, options: { connectWait?: boolean } = {}): Promise<ToolResult> {
  return withClient(args, options, async (client, start) => {
    const tab = await openInteractiveTab(client, args);
    return watchingDialogs(client, tab, start, () => action(client, tab, start));
  });
}

export async function withClient(
  args: ToolArgs,
  options: { connectWait?: boolean },
  body: (client: CdpClient, start: number) => Promise<ToolResult>,
): Promise<ToolResult> {
  const start = Date.now();
  const baseUrl = interactiveBaseUrl(args);
  assertAgentMayAct(baseUrl);
  const client = deps.createClient({
    baseUrl,
    connectWaitMs: options.connectWait === false ? 0 : INTERACTIVE_CONNECT_WAIT_MS,
  });
  if (baseUrl === AGENT_BROWSER) paneClients.add(client);
  try {
    return await body(client, start);
  } finally {
    client.close();
  }
}

export function timeline(action: string, detail?: string): { id: string; done(detail: string): void } {
  const id = deps.store.getState().addTimelineItem(action, detail);
  const started = Date.now();
  return { id, done: (text) => deps.store.getState().updateTimelineItem(id, 'success', text, Date.now() - started) };
}


export function baseName(path: string): string {
  return path.split('/').filter(Boolean).pop() ?? path;
}

/**
 * The real place of a file the agent wants to hand to a page, once the host's
 * safety rules allow it: a file given to a page leaves the machine, so keys
 * and the app's own data never go.
 */
export async function allowedUploadPath(filePath: string): Promise<string> {
  let answer: unknown;
  try {
    answer = await deps.invoke('check_upload_path', { path: filePath });
  } catch (reason) {
    throw new Error(failureText(reason));
  }
  const real = (answer as { path?: unknown } | null)?.path;
  if (typeof real !== 'string' || real === '') throw new Error('The host did not confirm the file to upload, so nothing was uploaded.');
  return real;
}
