// @vitest-environment node
// The DevTools client against Debian's real Chromium (headless) and local test
// pages served from 127.0.0.1: tabs, navigation, evaluation, screenshots,
// clicks, typing with Enter, the element list, sign-in detection and the
// element scripts.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CdpClient, CdpError, type CdpSocket, type CdpTarget } from './cdpClient';
import { snapshotScript } from './pageScripts';

const CHROMIUM = '/usr/bin/chromium';

const PAGES: Record<string, string> = {
  '/form': `<!doctype html><title>Form</title>
    <form action="/submitted" method="get"><input id="q" name="q" autofocus><button id="go">Go</button></form>
    <button id="counter" style="position:absolute;left:300px;top:200px;width:80px;height:40px"
      onclick="window.clicks=(window.clicks||0)+1">Count</button>`,
  '/many': `<!doctype html><title>Many</title><div style="display:flex;flex-wrap:wrap">${Array.from(
    { length: 100 },
    (_, i) => `<button style="width:20px;height:20px">${i}</button>`,
  ).join('')}</div>`,
  '/elements': `<!doctype html><title>Elements</title>
    <button id="a:b">colon id</button>
    <span class="x:y other" tabindex="0">colon class</span>
    <input name="user name" value="v">
    <textarea placeholder="Say &quot;hi&quot;"></textarea>
    <a href="#" class="nav-link big">Link</a>
    <button style="display:none">hidden</button>
    <button style="visibility:hidden">invisible</button>
    <button style="opacity:0">transparent</button>
    <button style="position:absolute;top:5000px">below</button>
    <div role="checkbox" aria-label="Agree" tabindex="-1">&#8203;</div>
    <input type="password" id="pw">
    <input type="submit" value="Send">
    <select id="fruit"><option value="a">Apple</option><option value="b">Banana split</option></select>
    <input type="checkbox" id="ok">`,
  '/login': `<!doctype html><title>Sign in</title><form><input type="password" name="pw"></form>`,
  '/otp': `<!doctype html><input name="OTP_code"><input type="password">`,
  '/captcha': `<!doctype html><div class="g-recaptcha"></div><input type="password">`,
  '/plain': `<!doctype html><title>Plain</title><p>Nothing to sign in to.</p>`,
};

let server: Server;
let origin = '';
const requests: string[] = [];
let browser: ChildProcess;
let profile = '';
let client: CdpClient;
let devtools = '';

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function until<T>(probe: () => Promise<T>, what: string, ms = 15000): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe().catch(() => undefined);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const wsFactory = (url: string) => new WebSocket(url) as unknown as CdpSocket;

async function openPage(pathname: string): Promise<CdpTarget> {
  const target = await client.newTab('about:blank');
  await client.navigate(target, origin + pathname);
  await until(
    async () => (await client.evaluate(target, 'document.readyState + location.pathname')) === `complete${pathname}`,
    `${pathname} to load`,
  );
  return target;
}

beforeAll(async () => {
  expect(existsSync(CHROMIUM), 'Debian chromium is installed').toBe(true);
  server = createServer((req, res) => {
    requests.push(req.url ?? '');
    const page = PAGES[new URL(req.url ?? '/', 'http://x').pathname];
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(page ?? `<!doctype html><title>Done</title><p>${req.url}</p>`);
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${(server.address() as { port: number }).port}`;

  profile = mkdtempSync(path.join(tmpdir(), 'cdp-chromium-'));
  browser = spawn(
    CHROMIUM,
    ['--headless=new', '--remote-debugging-port=0', `--user-data-dir=${profile}`, '--no-first-run',
      '--no-default-browser-check', '--window-size=1280,800', 'about:blank'],
    { stdio: 'ignore', detached: true },
  );
  const portFile = path.join(profile, 'DevToolsActivePort');
  const port = await until(async () => existsSync(portFile) && readFileSync(portFile, 'utf8').split('\n')[0], 'DevTools port');
  devtools = `http://127.0.0.1:${port}`;
  client = new CdpClient({ baseUrl: devtools, socketFactory: wsFactory, timeoutMs: 10000, connectWaitMs: 5000 });
}, 60000);

afterAll(async () => {
  client?.close();
  if (browser?.pid) process.kill(-browser.pid, 'SIGKILL');
  await new Promise((r) => server?.close(r));
  await sleep(200);
  if (profile) rmSync(profile, { recursive: true, force: true });
});

describe('against real Chromium', () => {
  it('lists tabs, opens one, navigates, evaluates and snapshots', async () => {
    const tabs = await client.tabs();
    expect(tabs.some((t) => t.type === 'page' && t.url === 'about:blank')).toBe(true);
    const target = await openPage('/form');
    expect((await client.tabs()).some((t) => t.id === target.id)).toBe(true);
    expect(await client.evaluate(target, 'document.title')).toBe('Form');
    const snapshot = (await client.evaluate(target, snapshotScript())) as { title: string; url: string; text: string };
    expect(snapshot).toEqual({ title: 'Form', url: `${origin}/form`, text: expect.stringContaining('Count') });
    await expect(client.evaluate(target, 'document.querySelector("#nope").click()')).rejects.toThrow(
      /^Page script failed: TypeError: Cannot read properties of null/,
    );
    await client.closeTab(target.id);
    await until(async () => !(await client.tabs()).some((t) => t.id === target.id), 'the tab to close');
  }, 60000);

  it('takes a PNG screenshot', async () => {
    const target = await openPage('/plain');
    const shot = await client.screenshot(target);
    expect(shot.startsWith('data:image/png;base64,')).toBe(true);
    const bytes = Buffer.from(shot.slice('data:image/png;base64,'.length), 'base64');
    expect(bytes.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
    await client.closeTab(target.id);
  }, 60000);

  it('clicks, types into a field and submits the form with Enter', async () => {
    const target = await openPage('/form');
    await client.clickAt(target, 340, 220);
    expect(await client.evaluate(target, 'window.clicks')).toBe(1);
    const [field] = (await client.getInteractiveElements(target)).filter((e) => e.id === 'q');
    await client.clickAt(target, field.box.x + field.box.width / 2, field.box.y + field.box.height / 2);
    await client.typeText(target, 'héllo 😀');
    expect(await client.evaluate(target, 'document.activeElement.value')).toBe('héllo 😀');
    await client.keyPress(target, '!');
    await client.keyPress(target, 'Enter');
    await until(async () => (await client.evaluate(target, 'location.pathname')) === '/submitted', 'the submitted page');
    expect(requests).toContain(`/submitted?${new URLSearchParams({ q: 'héllo 😀!' })}`);
    await client.closeTab(target.id);
  }, 60000);

  it('lists at most 60 visible interactive elements with their selectors', async () => {
    const many = await openPage('/many');
    const elements = await client.getInteractiveElements(many);
    expect(elements.map((e) => e.index)).toEqual(Array.from({ length: 60 }, (_, i) => i));
    expect(elements[59].text).toBe('59');
    await client.closeTab(many.id);

    const target = await openPage('/elements');
    const found = await client.getInteractiveElements(target);
    const bySelector = Object.fromEntries(found.map((e) => [e.selector, e]));
    expect(found.map((e) => e.selector)).toEqual([
      '#a\\:b',
      'span',
      'input[name="user\\ name"]',
      'textarea[placeholder="Say\\ \\"hi\\""]',
      'a.nav-link',
      'div',
      '#pw',
      'input',
      '#fruit',
      '#ok',
    ]);
    expect(bySelector['#a\\:b']).toMatchObject({ index: 0, tag: 'button', text: 'colon id', id: 'a:b', isSubmit: true });
    expect(bySelector['input[name="user\\ name"]']).toMatchObject({ text: 'v', name: 'user name', isSubmit: false });
    expect(bySelector['div']).toMatchObject({ role: 'checkbox', ariaLabel: 'Agree', text: '\u200b' });
    expect(bySelector['#pw']).toMatchObject({ type: 'password', isPassword: true });
    expect(bySelector['input']).toMatchObject({ type: 'submit', isSubmit: true, text: 'Send' });
    expect(bySelector['#a\\:b'].box.width).toBeGreaterThan(0);
    await client.closeTab(target.id);
  }, 60000);

  it('detects sign-in pages', async () => {
    const expectations: [string, object][] = [
      ['/login', { isAuthPage: true, hasPassword: true, hasOtp: false, hasCaptcha: false, message: 'Account authentication required. Please sign in to continue.' }],
      ['/otp', { isAuthPage: true, hasPassword: true, hasOtp: true, hasCaptcha: false, message: 'One-Time Password (OTP) required. Please enter verification code.' }],
      ['/captcha', { isAuthPage: true, hasPassword: true, hasOtp: false, hasCaptcha: true, message: 'CAPTCHA challenge detected. Please solve the CAPTCHA to continue.' }],
      ['/plain', { isAuthPage: false, hasPassword: false, hasOtp: false, hasCaptcha: false }],
      ['/plain?next=sign_in', { isAuthPage: true, hasPassword: false, hasOtp: false, hasCaptcha: false }],
    ];
    const target = await openPage('/plain');
    for (const [address, expected] of expectations) {
      await client.navigate(target, origin + address);
      await until(async () => (await client.evaluate(target, 'document.readyState + location.pathname + location.search')) === `complete${address}`, address);
      expect(await client.detectAuth(target)).toEqual(expected);
    }
    await client.closeTab(target.id);
  }, 60000);

  it('fills, selects and checks through the element scripts', async () => {
    const target = await openPage('/elements');
    await client.evaluate(target, `window.events = []; ['input','change'].forEach(function (t) { document.addEventListener(t, function (e) { window.events.push(t + ':' + (e.target.id || e.target.name)); }); });`);
    expect(await client.fill(target, 'input[name="user\\ name"]', 'new "value" ✓')).toBe(
      'filled input[name="user\\ name"] with 13 chars',
    );
    expect(await client.evaluate(target, 'document.querySelector("[name=\'user name\']").value')).toBe('new "value" ✓');
    expect(await client.selectOption(target, '#fruit', 'BAN')).toBe('selected BAN in #fruit');
    expect(await client.evaluate(target, 'document.querySelector("#fruit").value')).toBe('b');
    expect(await client.setChecked(target, '#ok', true)).toBe('checked #ok');
    expect(await client.evaluate(target, 'document.querySelector("#ok").checked')).toBe(true);
    expect(await client.evaluate(target, 'window.events')).toEqual([
      'input:user name', 'change:user name', 'change:fruit', 'input:ok', 'change:ok',
    ]);
    const failures: [Promise<unknown>, string][] = [
      [client.fill(target, '#nope', 'x'), 'Page script failed: Error: No element matches #nope'],
      [client.selectOption(target, '#ok', 'x'), 'Page script failed: Error: Element is not a <select>'],
      [client.selectOption(target, '#fruit', 'cherry'), 'Page script failed: Error: No option matches cherry'],
      [client.setChecked(target, '")); throw 1; ((', true), 'Page script failed: SyntaxError: Failed to execute \'querySelector\' on \'Document\': \'")); throw 1; ((\' is not a valid selector.'],
    ];
    for (const [call, message] of failures) await expect(call).rejects.toEqual(new CdpError(message));
    await client.closeTab(target.id);
  }, 60000);

  it('rejects a waiting command as soon as its tab goes away', async () => {
    const target = await openPage('/plain');
    const started = Date.now();
    const waiting = client.evaluate(target, 'new Promise(function () {})');
    await sleep(200);
    await client.closeTab(target.id);
    await expect(waiting).rejects.toBeInstanceOf(CdpError);
    expect(Date.now() - started).toBeLessThan(5000);
  }, 60000);
});
