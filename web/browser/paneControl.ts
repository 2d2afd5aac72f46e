// What the remote browser pane does with the agent's browser: the live picture
// (a screenshot of the shown tab every 400 ms while the pane is open), the
// address bar and navigation buttons, tabs, and the user's pointer and keys
// while they hold the browser. The pane never reports a failure to the user;
// failures of its passes and buttons are dropped. No React here.
import { invoke as hostInvoke } from '@/core/host';
import { failureText } from '@/core/failure';
import { logger } from '@/core/logger';
import { withWebScheme } from './address';
import { CdpClient, type CdpClientOptions, type CdpTarget } from './cdpClient';
import { DEFAULT_DEVTOOLS_PORT, devtoolsUrl, checkedClient } from './devtools';
import { pageTabs, paneTabsOf } from './session';
import { callScript } from './pageScripts';
import {
  DEFAULT_VIEWPORT,
  START_PAGE_URL,
  remoteBrowserStore,
  type PageViewport,
  type RemoteBrowserStore,
} from './remoteBrowserStore';
import { VIEWPORT } from './toolScripts';

export const FRAME_INTERVAL_MS = 400;
export const LIVE_CONNECT_WAIT_MS = 6000;
const NAVIGATION_PICTURE_DELAY_MS = 600;

export interface PaneDeps {
  createClient(options: CdpClientOptions): CdpClient;
  invoke(command: 'browser_launch', args: Record<string, unknown>): Promise<unknown>;
  store: RemoteBrowserStore;
}

const defaultDeps: PaneDeps = {
  createClient: (options) => checkedClient(options),
  invoke: (command, args) => hostInvoke(command, args),
  store: remoteBrowserStore,
};

let deps: PaneDeps = defaultDeps;
/** The live picture's client while it runs; the buttons borrow it. */
let paneClient: CdpClient | null = null;

/** Replaces collaborators (tests); call with no argument to restore the real ones. */
export function setPaneDeps(partial?: Partial<PaneDeps>): void {
  deps = partial ? { ...defaultDeps, ...partial } : defaultDeps;
}

const AGENT_BROWSER = devtoolsUrl(DEFAULT_DEVTOOLS_PORT);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/**
 * Starts the agent's browser at `url` unless it runs already. A refusal of the
 * host (no browser installed, a bad address) still answers true, since a
 * browser may be running anyway; only an unreachable host answers false.
 */
export async function ensureAgentBrowser(url: string): Promise<boolean> {
  try {
    await deps.invoke('browser_launch', { url: url || START_PAGE_URL });
    return true;
  } catch (reason) {
    if (typeof reason === 'string') return true;
    logger.warn('[RemoteBrowser] browser_launch:', { message: failureText(reason) });
    return false;
  }
}

/** The address the address bar goes to for what the user typed. */
export function addressFor(typed: string): string {
  const text = typed.trim();
  if (text === '' || text === 'about:blank') return START_PAGE_URL;
  return withWebScheme(text);
}

/** The shown tab: the store's active one, else the first page. */
function shownTab(tabs: CdpTarget[]): CdpTarget | undefined {
  const pages = pageTabs(tabs);
  const active = deps.store.getState().activeTabId;
  return pages.find((t) => t.id === active) ?? pages[0];
}

/**
 * Runs `body` with the pane's client, or a client of its own (closed after)
 * when the live picture is not running.
 */
async function withPaneClient<T>(body: (client: CdpClient) => Promise<T>): Promise<T> {
  if (paneClient) return body(paneClient);
  const client = deps.createClient({ baseUrl: AGENT_BROWSER, connectWaitMs: 0 });
  try {
    return await body(client);
  } finally {
    client.close();
  }
}

async function onShownTab(body: (client: CdpClient, tab: CdpTarget) => Promise<void>): Promise<void> {
  await withPaneClient(async (client) => {
    const tab = shownTab(await client.tabs()) ?? (await client.newTab('about:blank'));
    await body(client, tab);
  });
}

/**
 * Follows the browser's own navigation in the tab strip, the address bar and
 * the title: the listing carries each tab's current address and title, so a
 * link the user clicks, a redirect or a page that retitles itself shows
 * without the agent acting. Answers the listing's signature; the store changes
 * only when it differs from `seen`, the last one followed (none at first: what
 * the pane opened on is already shown).
 */
function followTabs(listing: CdpTarget[], seen: string | null): string {
  const tabs = paneTabsOf(pageTabs(listing));
  const signature = JSON.stringify(tabs);
  if (seen === null || signature === seen || tabs.length === 0) return signature;
  const store = deps.store.getState();
  const active = tabs.some((t) => t.id === store.activeTabId) ? store.activeTabId : tabs[0].id;
  store.setTabs(tabs, active);
  const shown = tabs.find((t) => t.id === active)!;
  if (shown.url !== store.url) store.setUrl(shown.url);
  if (shown.title !== store.title) store.setTitle(shown.title);
  return signature;
}

/**
 * Starts the live picture; answers the function that stops it. A pass is
 * skipped while the previous one is still in flight, and a picture that
 * arrives after the stop is dropped.
 */
export function startLivePicture(): () => void {
  let stopped = false;
  let busy = false;
  let client: CdpClient | null = null;
  let timer: ReturnType<typeof setInterval> | null = null;
  let seenTabs: string | null = null;

  const pass = async () => {
    if (stopped || busy || !client) return;
    busy = true;
    try {
      const listing = await client.tabs();
      if (stopped) return;
      // While the address bar navigates, it owns the address; the change shows after.
      if (!deps.store.getState().isLoading) seenTabs = followTabs(listing, seenTabs);
      const tab = shownTab(listing);
      if (!tab || stopped) return;
      const picture = await client.screenshot(tab);
      const viewport = (await client.evaluate(tab, callScript(VIEWPORT)).catch(() => null)) as PageViewport | null;
      if (stopped) return;
      deps.store.getState().setFrame(picture);
      if (viewport) deps.store.getState().setViewport(viewport);
    } catch {
      // the next pass tries again
    } finally {
      busy = false;
    }
  };

  void (async () => {
    await ensureAgentBrowser(deps.store.getState().url || START_PAGE_URL);
    if (stopped) return;
    client = deps.createClient({ baseUrl: AGENT_BROWSER, connectWaitMs: LIVE_CONNECT_WAIT_MS });
    paneClient = client;
    void pass();
    timer = setInterval(() => void pass(), FRAME_INTERVAL_MS);
  })();

  return () => {
    stopped = true;
    if (timer) clearInterval(timer);
    if (client) {
      if (paneClient === client) paneClient = null;
      client.close();
    }
  };
}

async function showTabs(client: CdpClient, activeId: string): Promise<void> {
  deps.store.getState().setTabs(paneTabsOf(pageTabs(await client.tabs())), activeId);
}

/** Goes to an address in the shown tab and puts its picture up shortly after. */
async function goTo(url: string): Promise<void> {
  const store = deps.store.getState();
  store.setLoading(true);
  try {
    store.setUrl(url);
    await ensureAgentBrowser(url);
    await onShownTab(async (client, tab) => {
      await client.navigate(tab, url);
      await sleep(NAVIGATION_PICTURE_DELAY_MS);
      deps.store.getState().setFrame(await client.screenshot(tab));
      await showTabs(client, tab.id).catch(() => undefined);
    });
  } catch (error) {
    logger.warn('[RemoteBrowser] navigation error:', { message: failureText(error) });
  } finally {
    deps.store.getState().setLoading(false);
  }
}

/** The address bar's Enter. */
export function navigateFromAddressBar(typed: string): Promise<void> {
  return goTo(addressFor(typed));
}

/** Opens the pane at an address (the "/browser" command and the quick action). */
export function openPaneAt(url: string): void {
  const store = deps.store.getState();
  store.setOpen(true);
  const id = store.addTimelineItem('Opening Browser', url);
  const started = Date.now();
  void goTo(url).then(() => {
    deps.store.getState().updateTimelineItem(id, 'success', `Opened ${url}`, Date.now() - started);
  });
}

const ignore = () => undefined;

export function goBack(): Promise<void> {
  return onShownTab((client, tab) => client.goBack(tab)).catch(ignore);
}

export function goForward(): Promise<void> {
  return onShownTab((client, tab) => client.goForward(tab)).catch(ignore);
}

export async function refresh(): Promise<void> {
  deps.store.getState().setLoading(true);
  await onShownTab((client, tab) => client.reload(tab)).catch(ignore);
  deps.store.getState().setLoading(false);
}

export async function openNewTab(): Promise<void> {
  await withPaneClient(async (client) => {
    const tab = await client.newTab(START_PAGE_URL);
    await showTabs(client, tab.id).catch(() => deps.store.getState().setActiveTabId(tab.id));
    deps.store.getState().setActiveTabId(tab.id);
    deps.store.getState().setUrl(tab.url || START_PAGE_URL);
  }).catch(ignore);
}

export async function closeTab(id: string): Promise<void> {
  await withPaneClient(async (client) => {
    await client.closeTab(id);
    const [first] = pageTabs(await client.tabs());
    await showTabs(client, first?.id ?? '').catch(ignore);
    deps.store.getState().setActiveTabId(first?.id ?? null);
    if (first) deps.store.getState().setUrl(first.url);
  }).catch(ignore);
}

export function selectTab(id: string): void {
  const store = deps.store.getState();
  store.setActiveTabId(id);
  const tab = store.tabs.find((t) => t.id === id);
  if (tab) store.setUrl(tab.url);
}

// --- The user's input while they hold the browser ---------------------------------

export interface PictureBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

/**
 * A point on the shown picture in page pixels. The box is the picture as drawn,
 * zoom included, and the page's own viewport sets the scale; a point outside
 * the picture maps to nothing.
 */
export function pageReach(
  clientX: number,
  clientY: number,
  box: PictureBox,
  viewport: PageViewport = DEFAULT_VIEWPORT,
): { x: number; y: number } | null {
  if (!(box.width > 0 && box.height > 0)) return null;
  const x = Math.round(((clientX - box.left) * viewport.width) / box.width);
  const y = Math.round(((clientY - box.top) * viewport.height) / box.height);
  if (x < 0 || y < 0 || x > viewport.width || y > viewport.height) return null;
  return { x, y };
}

// The user's clicks and keys go out one after another, in the order made:
// a password typed fast must not arrive shuffled.
let inputChain: Promise<void> = Promise.resolve();

function queueInput(body: (client: CdpClient, tab: CdpTarget) => Promise<void>): Promise<void> {
  inputChain = inputChain.then(() => onShownTab(body)).catch(ignore);
  return inputChain;
}

/** Whether the pane passes the user's input on: only while they hold the browser. */
export function forwardsInput(): boolean {
  const mode = deps.store.getState().controlMode;
  return mode === 'user' || mode === 'waiting_auth';
}

export async function forwardClick(clientX: number, clientY: number, box: PictureBox): Promise<void> {
  if (!forwardsInput()) return;
  const point = pageReach(clientX, clientY, box, deps.store.getState().viewport);
  if (!point) return;
  await queueInput((client, tab) => client.clickAt(tab, point.x, point.y));
}

export async function forwardWheel(
  clientX: number,
  clientY: number,
  box: PictureBox,
  deltaX: number,
  deltaY: number,
): Promise<void> {
  if (!forwardsInput()) return;
  const point = pageReach(clientX, clientY, box, deps.store.getState().viewport);
  if (!point) return;
  await queueInput((client, tab) => client.scroll(tab, point.x, point.y, deltaX, deltaY));
}

/** A key the user pressed; a printable key carries its text, so typing (a password too) reaches the page. */
export async function forwardKey(key: string, code: string): Promise<void> {
  if (!forwardsInput()) return;
  await queueInput((client, tab) => client.keyPress(tab, key, code));
}
