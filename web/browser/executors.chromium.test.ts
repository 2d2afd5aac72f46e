// @vitest-environment node
// The browser tools against Debian's real Chromium (headless) and local pages
// on 127.0.0.1, called by name through the registry as the runner calls them.
// The tools' fixed ports are mapped onto the test browser's own port.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, linkSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { executeTool, installTools } from '@/agent/registry';
import type { ToolArgs } from '@/agent/types';
import { CdpClient, type CdpSocket, type CdpTarget } from './cdpClient';
import { conversationBrowserPorts } from './devtools';
import { NO_DIALOG_MESSAGE } from './executors';
import { dialogBlocksText, pageTabs, setBrowserToolDeps } from './session';
import { createRemoteBrowserStore, type RemoteBrowserStore } from './remoteBrowserStore';
import * as tools from './tools';

const CHROMIUM = '/usr/bin/chromium';
// The upload rule is the host's: the built host answers it, with a home of the test's own.
const INVOKE = path.resolve(__dirname, '../../build/orvane-invoke');
let home = '';

function hostInvoke(command: string, args: Record<string, unknown>): unknown {
  try {
    const out = execFileSync(INVOKE, [command, JSON.stringify(args)], {
      encoding: 'utf8',
      env: { ...process.env, HOME: home, XDG_DATA_HOME: '' },
    });
    return JSON.parse(out);
  } catch (error) {
    // The host's refusal: its sentence on stdout, exit 1; it reaches the page as a plain string.
    throw String((error as { stdout?: string }).stdout ?? error).trim();
  }
}
const CONTEXT = { conversationId: 'chat-1' };

const PAGES: Record<string, string> = {
  '/form': `<!doctype html><title>Form</title>
    <form action="/submitted" method="get"><input id="q" name="q"><button id="go">Go</button></form>
    <button id="count" style="position:absolute;left:300px;top:200px;width:80px;height:40px"
      onclick="window.clicks=(window.clicks||0)+1">Count</button>
    <a href="#" id="more" onclick="window.more=true;return false">Show more</a>
    <span id="hover" style="position:absolute;left:500px;top:300px" onmouseover="window.hovered=true">Hover me</span>
    <div id="dbl" ondblclick="window.dbl=true">twice</div>`,
  '/controls': `<!doctype html><title>Controls</title>
    <input id="name" oninput="window.inputs=(window.inputs||0)+1">
    <select id="fruit"><option value="a">Apple</option><option value="b">Banana split</option></select>
    <input type="checkbox" id="ok">
    <input type="file" id="upload" onchange="window.changed=(window.changed||0)+1">
    <a id="dl" href="/files/report.txt" download>Download report</a>`,
  '/long': `<!doctype html><title>Long</title><main><h1>Top</h1><nav aria-label="Site">x</nav>
    <div style="height:5000px"></div><footer>End</footer></main>`,
  '/later': `<!doctype html><title>Later</title>
    <script>setTimeout(function(){var d=document.createElement('p');d.id='late';d.textContent='here';document.body.appendChild(d)},300)</script>`,
  '/login': `<!doctype html><title>Sign in</title><form><input type="password" name="pw"></form>`,
  '/dialogs': `<!doctype html><title>Dialogs</title>
    <button id="alert" onclick="alert('Saved!'); window.after = 'alert'">Alert</button>
    <button id="confirm" onclick="window.confirmed = confirm('Delete it?')">Confirm</button>
    <button id="prompt" onclick="window.named = prompt('Your name?', 'nobody')">Prompt</button>`,
  '/a': `<!doctype html><title>Page A</title><p>A</p>`,
  '/b': `<!doctype html><title>Page B</title><p>B</p>`,
};

let server: Server;
let origin = '';
const requests: string[] = [];
let browser: ChildProcess;
let profile = '';
let devtools = '';
let downloads = '';
let control: CdpClient;
let store: RemoteBrowserStore;
const asked: string[] = [];
const invoked: Array<[string, Record<string, unknown>]> = [];
let afterUploadCheck: (() => void) | null = null;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const wsFactory = (url: string) => new WebSocket(url) as unknown as CdpSocket;

async function until<T>(probe: () => Promise<T> | T, what: string, ms = 15000): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await Promise.resolve().then(probe).catch(() => undefined);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const run = (name: string, args: ToolArgs = {}) => executeTool({ name, args }, CONTEXT);

async function firstTab(): Promise<CdpTarget> {
  return pageTabs(await control.tabs())[0];
}

async function inPage(expression: string): Promise<unknown> {
  return control.evaluate(await firstTab(), expression);
}

async function show(pathname: string): Promise<void> {
  const result = await run('browser_navigate', { url: origin + pathname });
  expect(result, result.output).toMatchObject({ ok: true });
}

beforeAll(async () => {
  expect(existsSync(CHROMIUM), 'Debian chromium is installed').toBe(true);
  installTools([...[tools.mainBrowserNavigate, tools.browserSnapshot, tools.browserOpenProfile], ...tools.interactiveBrowserTools]);
  server = createServer((req, res) => {
    requests.push(req.url ?? '');
    const pathname = new URL(req.url ?? '/', 'http://x').pathname;
    if (pathname === '/files/report.txt') {
      res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Disposition': 'attachment; filename="report.txt"' });
      res.end('quarterly numbers');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(PAGES[pathname] ?? `<!doctype html><title>Done</title><p>${req.url}</p>`);
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${(server.address() as { port: number }).port}`;

  profile = mkdtempSync(path.join(tmpdir(), 'browser-tools-'));
  downloads = mkdtempSync(path.join(tmpdir(), 'browser-downloads-'));
  home = mkdtempSync(path.join(tmpdir(), 'browser-home-'));
  browser = spawn(
    CHROMIUM,
    ['--headless=new', '--remote-debugging-port=0', `--user-data-dir=${profile}`, '--no-first-run',
      '--no-default-browser-check', '--window-size=1280,800', 'about:blank'],
    { stdio: 'ignore', detached: true },
  );
  const portFile = path.join(profile, 'DevToolsActivePort');
  const port = await until(() => existsSync(portFile) && readFileSync(portFile, 'utf8').split('\n')[0], 'DevTools port', 30000);
  devtools = `http://127.0.0.1:${port}`;
  control = new CdpClient({ baseUrl: devtools, socketFactory: wsFactory, timeoutMs: 10000, connectWaitMs: 5000 });
  // Downloads of this browser land in a temporary folder.
  const version = (await (await fetch(`${devtools}/json/version`)).json()) as { webSocketDebuggerUrl: string };
  await control.send({ id: 'browser', url: 'browser', webSocketDebuggerUrl: version.webSocketDebuggerUrl }, 'Browser.setDownloadBehavior', {
    behavior: 'allow',
    downloadPath: downloads,
  });
}, 60000);

beforeEach(() => {
  store = createRemoteBrowserStore();
  asked.length = 0;
  invoked.length = 0;
  setBrowserToolDeps({
    store,
    loadWaitMs: 5000,
    createClient: (options) => {
      // The long-lived dialog watcher is not one of the tools' own clients.
      if (!options.onEvent) asked.push(options.baseUrl ?? '');
      return new CdpClient({ ...options, baseUrl: devtools, socketFactory: wsFactory, timeoutMs: 10000 });
    },
    invoke: async (command, args) => {
      if (command === 'check_upload_path') {
        const answer = hostInvoke(command, args);
        afterUploadCheck?.();
        return answer;
      }
      invoked.push([command, args]);
      return { port: command === 'browser_launch' ? 9222 : 9223, pid: 0 };
    },
  });
});

afterEach(() => {
  afterUploadCheck = null;
  setBrowserToolDeps();
});

afterAll(async () => {
  control?.close();
  if (browser?.pid) process.kill(-browser.pid, 'SIGKILL');
  await new Promise((r) => server?.close(r));
  await sleep(200);
  for (const dir of [profile, downloads, home]) if (dir) rmSync(dir, { recursive: true, force: true });
});

describe('opening and navigating', () => {
  it('browser_open launches, navigates the active tab and fills the pane', async () => {
    const result = await run('browser_open', { url: ` ${origin}/a ` });
    expect(result).toMatchObject({ ok: true, output: `ORVANE Browser opened to ${origin}/a` });
    expect(result.durationMs).toBeGreaterThanOrEqual(1);
    expect(invoked).toEqual([['browser_launch', { url: `${origin}/a` }]]);
    expect(asked).toEqual(['http://127.0.0.1:9222']);
    const state = store.getState();
    expect(state).toMatchObject({ isOpen: true, url: `${origin}/a`, title: 'Page A', controlMode: 'ai' });
    expect(state.screencastFrame).toMatch(/^data:image\/png;base64,iVBOR/);
    expect(state.tabs.find((t) => t.id === state.activeTabId)).toMatchObject({ title: 'Page A' });
    expect(state.timeline[0]).toMatchObject({ action: 'Launching Browser', status: 'success', detail: `Browser ready at ${origin}/a` });
  });

  it('navigates, goes back and forward, and reloads', async () => {
    await show('/a');
    const result = await run('browser_navigate', { url: `${origin}/b` });
    expect(result).toMatchObject({ ok: true, output: `Successfully navigated to ${origin}/b` });
    expect(store.getState()).toMatchObject({ url: `${origin}/b`, title: 'Page B' });
    expect(store.getState().timeline[0]).toMatchObject({ action: 'Navigating', status: 'success' });
    expect(await run('browser_back')).toMatchObject({ ok: true, output: 'Navigated back in history' });
    await until(async () => (await inPage('document.title')) === 'Page A', 'history back');
    expect(await run('browser_forward')).toMatchObject({ ok: true, output: 'Navigated forward in history' });
    await until(async () => (await inPage('document.title')) === 'Page B', 'history forward');
    const loads = requests.filter((r) => r === '/b').length;
    expect(await run('browser_refresh')).toMatchObject({ ok: true, output: 'Page reloaded successfully' });
    await until(() => requests.filter((r) => r === '/b').length > loads, 'the reload');
  });

  it.each<[string, ToolArgs, string]>([
    ['browser_navigate', { url: 'ftp://127.0.0.1/x' }, 'Only valid http(s) URLs are supported.'],
    ['browser_navigate', { url: 'javascript:alert(1)' }, 'Only valid http(s) URLs are supported.'],
    ['browser_open', { url: 'file:///etc/passwd' }, 'Only http(s) URLs can be opened.'],
    ['browser_open', { url: 'data:text/html,hi' }, 'Only http(s) URLs can be opened.'],
    ['browser_new_tab', { url: 'file:///etc/passwd' }, 'Only valid http(s) URLs are supported.'],
    ['browser_navigate', { url: 'http://127.0.0.1/', port: 5432 }, 'Tool argument "port" must be 9222'],
  ])('%s %j is refused before any browser is reached', async (name, args, message) => {
    const result = await run(name, args);
    expect(result.ok).toBe(false);
    expect(result.output).toContain(message);
    expect(asked).toEqual([]);
    expect(invoked).toEqual([]);
  });
});

describe('acting on the page', () => {
  it('clicks by selector, by text and by coordinates, and refuses a click with no target', async () => {
    await show('/form');
    expect(await run('browser_click', { selector: '#count' })).toMatchObject({ ok: true, output: 'Clicked element' });
    expect(store.getState().highlightedElement).toEqual({ selector: '#count', label: 'Clicking' });
    expect(await run('browser_click', { text: 'SHOW MORE' })).toMatchObject({ ok: true });
    expect(await inPage('window.more')).toBe(true);
    expect(await run('browser_click', { x: 340, y: 220 })).toMatchObject({ ok: true });
    expect(store.getState().agentCursor).toEqual({ x: 340, y: 220, active: true, label: 'Click' });
    expect(await inPage('window.clicks')).toBe(2);

    for (const [args, text] of [
      [{}, 'Nothing was clicked'],
      [{ selector: '#missing' }, 'Element not found: #missing'],
      [{ text: 'no such words' }, 'No clickable element with text: no such words'],
      [{ x: 5000, y: 5000 }, 'Nothing on the page lies at (5000, 5000)'],
    ] as const) {
      const result = await run('browser_click', args);
      expect(result.ok, JSON.stringify(args)).toBe(false);
      expect(result.output).toContain(text);
    }
    expect(await inPage('window.clicks')).toBe(2);
  });

  it('double-clicks, hovers, and refuses a hover on a missing element', async () => {
    await show('/form');
    expect(await run('browser_double_click', { selector: '#dbl' })).toMatchObject({ ok: true, output: 'Double click executed' });
    expect(await inPage('window.dbl')).toBe(true);
    expect(await run('browser_hover', { selector: '#hover' })).toMatchObject({ ok: true, output: 'Hover completed' });
    expect(await inPage('window.hovered')).toBe(true);
    const missing = await run('browser_hover', { selector: '#nowhere' });
    expect(missing).toMatchObject({ ok: false, output: 'Element not found: #nowhere' });
    expect(await run('browser_double_click', {})).toMatchObject({ ok: false });
  });

  it('types key by key and submits with Enter', async () => {
    await show('/form');
    const typed = await run('browser_type', { selector: '#q', text: 'café ok' });
    expect(typed).toMatchObject({ ok: true, output: 'Typed 7 characters into #q' });
    expect(await inPage('document.querySelector("#q").value')).toBe('café ok');
    expect(await run('browser_press_key', { key: 'Enter' })).toMatchObject({ ok: true, output: 'Pressed key Enter' });
    await until(() => requests.includes('/submitted?q=caf%C3%A9+ok'), 'the form submission');
    const missing = await run('browser_type', { selector: '#gone', text: 'x' });
    expect(missing.ok).toBe(false);
    expect(missing.output).toContain('No element matches #gone');
  });

  it('fills, selects, checks and unchecks', async () => {
    await show('/controls');
    expect(await run('browser_fill', { selector: '#name', value: 'Ada' })).toMatchObject({
      ok: true,
      output: 'filled #name with 3 chars',
    });
    expect(await inPage('[document.querySelector("#name").value, window.inputs]')).toEqual(['Ada', 1]);
    expect(await run('browser_select_option', { selector: '#fruit', value: 'ban' })).toMatchObject({ ok: true });
    expect(await inPage('document.querySelector("#fruit").value')).toBe('b');
    expect(await run('browser_check', { selector: '#ok' })).toMatchObject({ ok: true, output: 'checked #ok' });
    expect(await inPage('document.querySelector("#ok").checked')).toBe(true);
    expect(await run('browser_uncheck', { selector: '#ok' })).toMatchObject({ ok: true, output: 'unchecked #ok' });
    expect(await inPage('document.querySelector("#ok").checked')).toBe(false);
  });

  it('scrolls down by the default amount, to the bottom and back to the top', async () => {
    await show('/long');
    expect(await run('browser_scroll', { direction: 'left' })).toMatchObject({ ok: true, output: 'Scrolled left' });
    await until(async () => (await inPage('window.scrollY')) === 400, 'scrolling down 400');
    await run('browser_scroll', { direction: 'bottom' });
    await until(async () => ((await inPage('window.scrollY')) as number) > 3000, 'the bottom');
    await run('browser_scroll', { direction: 'TOP' });
    await until(async () => (await inPage('window.scrollY')) === 0, 'the top');
  });

  it.skipIf(!existsSync(INVOKE))('uploads a file into a file input, and refuses when there is none', async () => {
    await show('/controls');
    const file = path.join(downloads, 'notes.txt');
    writeFileSync(file, 'hello');
    const result = await run('browser_upload_file', { file_path: file, selector: '#upload' });
    expect(result).toMatchObject({ ok: true, output: `File input #upload targeted for ${file}` });
    expect(await inPage('[document.querySelector("#upload").files[0].name, window.changed]')).toEqual(['notes.txt', 1]);
    expect(store.getState().timeline[0]).toMatchObject({ action: 'Uploading File', status: 'success' });

    await show('/a');
    const none = await run('browser_upload_file', { file_path: file });
    expect(none).toMatchObject({ ok: false, output: 'No file input matches input[type="file"], so nothing was uploaded.' });
    expect(await run('browser_upload_file', {})).toMatchObject({ ok: false, output: 'file_path is required.' });
  });

  it.skipIf(!existsSync(INVOKE))('never hands a page the saved keys, the app data or a credential folder, even through a link', async () => {
    const appData = path.join(home, '.local', 'share', 'OrvaneBot');
    mkdirSync(appData, { recursive: true });
    writeFileSync(path.join(appData, 'credentials.json'), '{"keys":[]}');
    mkdirSync(path.join(home, '.ssh'), { recursive: true });
    writeFileSync(path.join(home, '.ssh', 'id_ed25519'), 'secret');
    const disguised = path.join(downloads, 'holiday.txt');
    symlinkSync(path.join(appData, 'credentials.json'), disguised);
    const copy = path.join(downloads, 'session.json.corrupt');
    writeFileSync(copy, '{}');
    const hardLink = path.join(downloads, 'photo.jpg');
    linkSync(path.join(appData, 'credentials.json'), hardLink);
    await show('/controls');
    for (const [file, detail] of [
      [disguised, 'orvanebot'],
      [hardLink, 'credentials.json'],
      [path.join(appData, 'credentials.json'), 'orvanebot'],
      [path.join(home, '.ssh', 'id_ed25519'), '.ssh'],
      [copy, 'session.json.corrupt'],
    ]) {
      const result = await run('browser_upload_file', { file_path: file, selector: '#upload' });
      expect(result, file).toMatchObject({
        ok: false,
        output: `Refused: this path holds credentials and is off limits (${detail})`,
      });
    }
    expect(await inPage('[document.querySelector("#upload").files.length, window.changed]')).toEqual([0, null]);
  });


  it.skipIf(!existsSync(INVOKE))('hands the page the file that was checked, not what its name leads to later', async () => {
    mkdirSync(path.join(home, '.ssh'), { recursive: true });
    writeFileSync(path.join(home, '.ssh', 'id_rsa'), 'PRIVATE KEY');
    const decoy = path.join(downloads, 'decoy.txt');
    writeFileSync(decoy, 'just a decoy');
    afterUploadCheck = () => {
      // Swapped for a link to a key once the check has passed.
      rmSync(decoy);
      symlinkSync(path.join(home, '.ssh', 'id_rsa'), decoy);
    };
    await show('/controls');
    const result = await run('browser_upload_file', { file_path: decoy, selector: '#upload' });
    expect(result).toMatchObject({ ok: true });
    expect(await inPage('document.querySelector("#upload").files[0].text()')).toBe('just a decoy');
    expect(await inPage('document.querySelector("#upload").files[0].name')).toBe('decoy.txt');
  });

  it('starts a download into the browser download folder, and refuses when nothing matches', async () => {
    await show('/controls');
    expect(await run('browser_download_file', { selector: '#dl' })).toMatchObject({ ok: true, output: 'Download triggered' });
    const saved = path.join(downloads, 'report.txt');
    await until(() => existsSync(saved) && readFileSync(saved, 'utf8') === 'quarterly numbers', 'the downloaded file');
    expect(readdirSync(downloads)).toContain('report.txt');
    expect(await run('browser_download_file', { selector: '#nope' })).toMatchObject({
      ok: false,
      output: 'No element matches #nope, so no download was started.',
    });
    expect((await run('browser_download_file', {})).ok).toBe(false);
  });

  it('says so when there is no dialog to answer', async () => {
    await show('/a');
    expect(await run('browser_handle_dialog', { accept: true })).toMatchObject({ ok: false, output: NO_DIALOG_MESSAGE });
  });

  it('answers the dialogs a page opens: dismisses a confirm, fills a prompt, accepts an alert', async () => {
    await show('/dialogs');
    const clicked = await run('browser_click', { selector: '#confirm' });
    expect(clicked.ok).toBe(true);
    expect(clicked.output).toContain('The page opened a confirm dialog ("Delete it?")');
    // While the dialog waits, the page answers nothing: the tools say so instead of timing out.
    expect(await run('browser_get_page_title')).toMatchObject({
      ok: false,
      output: dialogBlocksText({ type: 'confirm', message: 'Delete it?', defaultPrompt: '' }),
    });
    expect(await run('browser_handle_dialog', { accept: false })).toMatchObject({ ok: true, output: 'Dialog dismissed' });
    expect(await inPage('window.confirmed')).toBe(false);

    expect((await run('browser_click', { selector: '#prompt' })).output).toContain('prompt dialog ("Your name?")');
    expect(await run('browser_handle_dialog', { accept: true, prompt_text: 'Ada' })).toMatchObject({ ok: true, output: 'Dialog accepted' });
    expect(await inPage('window.named')).toBe('Ada');

    expect((await run('browser_click', { selector: '#alert' })).output).toContain('alert dialog ("Saved!")');
    expect(await run('browser_handle_dialog')).toMatchObject({ ok: true, output: 'Dialog accepted' });
    expect(await inPage('window.after')).toBe('alert');
    expect(await run('browser_get_page_title')).toMatchObject({ ok: true, output: 'Dialogs' });
  });

  it('answers a dialog that opens a moment after it is asked to', async () => {
    await show('/dialogs');
    // Started outside the tools, so no step reports it first.
    await inPage("setTimeout(function () { window.late = confirm('Later?') }, 300), 1");
    expect(await run('browser_handle_dialog', { accept: 'true' })).toMatchObject({ ok: true, output: 'Dialog accepted' });
    expect(await inPage('window.late')).toBe(true);
  });

});

describe('reading the page', () => {
  it('answers content, title, address, landmarks, elements and a found element', async () => {
    await show('/long');
    const content = JSON.parse((await run('browser_get_page_content')).output);
    expect(content).toMatchObject({ title: 'Long', url: `${origin}/long`, text: expect.stringContaining('Top') });
    expect(await run('browser_get_page_title')).toMatchObject({ ok: true, output: 'Long' });
    expect(await run('browser_get_current_url')).toMatchObject({ ok: true, output: `${origin}/long` });
    const tree = JSON.parse((await run('browser_get_accessibility_tree')).output);
    expect(tree.slice(0, 3)).toEqual([
      { tag: 'main', role: 'main', name: expect.stringContaining('Top') },
      { tag: 'h1', role: 'h1', name: 'Top' },
      { tag: 'nav', role: 'nav', name: 'x' },
    ]);
    await show('/form');
    const found = JSON.parse((await run('browser_find_element', { query: 'HOVER' })).output);
    expect(found).toMatchObject({ tag: 'span', id: 'hover', selector: '#hover', text: 'Hover me' });
    expect(JSON.parse((await run('browser_find_element', { query: 'zzz' })).output)).toBeNull();
    const elements = JSON.parse((await run('browser_get_interactive_elements')).output);
    expect(elements.map((e: { selector: string }) => e.selector)).toEqual(expect.arrayContaining(['#q', '#go', '#count']));
  });

  it('screenshots into the pane', async () => {
    await show('/a');
    store.getState().setFrame(null);
    const result = await run('browser_screenshot');
    expect(result).toMatchObject({ ok: true, output: 'Screenshot captured successfully' });
    expect(result.screenshot).toBeUndefined();
    expect(store.getState().screencastFrame).toMatch(/^data:image\/png;base64,/);
  });

  it('waits for an element that appears, and fails when it never does', async () => {
    await run('browser_navigate', { url: `${origin}/later` });
    expect(await run('browser_wait', { selector: '#late', duration_ms: 5000 })).toMatchObject({
      ok: true,
      output: 'Waited 5000ms',
    });
    const never = await run('browser_wait', { selector: '#never', duration_ms: 300 });
    expect(never).toMatchObject({ ok: false, output: 'Waited 300ms but no element matches #never.' });
    expect(never.durationMs).toBeGreaterThanOrEqual(300);
  });
});

describe('tabs', () => {
  it('opens, switches and closes tabs and keeps the pane strip in step', async () => {
    await show('/a');
    const created = await run('browser_new_tab', { url: `${origin}/b` });
    expect(created.output).toMatch(/^Created new tab with ID /);
    const id = created.output.replace('Created new tab with ID ', '');
    await until(async () => pageTabs(await control.tabs()).find((t) => t.id === id)?.title === 'Page B', 'the new tab');
    expect(store.getState().tabs.map((t) => t.id)).toContain(id);
    expect(store.getState().activeTabId).toBe(id);

    expect(await run('browser_switch_tab', { tab_id: id })).toMatchObject({ ok: true, output: 'Switched active tab to Page B' });
    expect(store.getState().activeTabId).toBe(id);
    expect(await run('browser_close_tab', { tab_id: id })).toMatchObject({ ok: true, output: `Closed tab ${id}` });
    await until(async () => !pageTabs(await control.tabs()).some((t) => t.id === id), 'the tab to close');
    expect(store.getState().tabs.map((t) => t.id)).not.toContain(id);
  });
});

describe('who drives the browser', () => {
  it('hands a sign-in page to the user while the agent drives, not while the user does', async () => {
    await show('/login');
    expect(store.getState()).toMatchObject({
      controlMode: 'waiting_auth',
      authMessage: 'Account authentication required. Please sign in to continue.',
      isOpen: true,
    });
    store.getState().takeControl();
    store.getState().returnToAi();
    await show('/a');
    store.getState().takeControl();
    expect(store.getState().controlMode).toBe('user');
  });

  it.each([
    ['user', (s: RemoteBrowserStore) => s.getState().takeControl(), (s: RemoteBrowserStore) => s.getState().returnToAi()],
    ['paused', (s: RemoteBrowserStore) => s.getState().pauseAutomation(), (s: RemoteBrowserStore) => s.getState().resumeAutomation()],
    ['waiting_auth', (s: RemoteBrowserStore) => s.getState().requestAuth('Sign in.'), (s: RemoteBrowserStore) => s.getState().resolveAuth()],
  ])('leaves the browser alone while the mode is %s, and acts once it is handed back', async (_mode, hold, handBack) => {
    await show('/form');
    hold(store);
    const click = run('browser_click', { selector: '#count' });
    // Another browser (a user profile) is not the pane's, so it is not held.
    expect((await run('browser_get_page_title', { port: 9223 })).ok).toBe(true);
    await new Promise((r) => setTimeout(r, 300));
    expect(await inPage('[document.title, window.clicks]')).toEqual(['Form', null]);
    handBack(store);
    expect(await click).toMatchObject({ ok: true });
    expect(await inPage('window.clicks')).toBe(1);
  });

  it('reads the profile browser with browser_snapshot after browser_open_profile, while the Interactive set stays on 9222', async () => {
    conversationBrowserPorts.clear();
    await show('/a');
    const opened = await run('browser_open_profile', { profile_id: 'Profile 2' });
    expect(opened.ok).toBe(true);
    expect(opened.output).toContain('on port 9223');
    expect(invoked).toEqual([['browser_launch_profile', { profileDirectory: 'Profile 2' }]]);
    asked.length = 0;
    const snapshot = JSON.parse((await run('browser_snapshot')).output);
    expect(snapshot).toMatchObject({ title: 'Page A', url: `${origin}/a` });
    await run('browser_get_page_title');
    expect(asked).toEqual(['http://127.0.0.1:9223', 'http://127.0.0.1:9222']);
    expect(await run('browser_open_profile', { profile_id: 'Guest Profile' })).toMatchObject({
      ok: false,
      output: 'Unknown Chrome profile — pick one from the detected list.',
    });
  });

  it('does not claim a composite task ran', async () => {
    const result = await run('browser_execute_task', { task_description: 'book a table' });
    expect(result.ok).toBe(false);
    expect(result.output).toContain('Nothing was done for "book a table"');
  });
});
