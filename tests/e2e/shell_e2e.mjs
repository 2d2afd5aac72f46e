// End to end: the page shell in the real app. The shell comes up around the
// Command Center with its title and theme; switching tabs keeps the Command
// Center's draft; the collapsed sidebar, the open files pane and a dragged
// pane width survive a reload; and Log Out from the header leaves no login
// token in the host's session file.
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { AGENT_INPUT, clickHeader, createRun, ELEMENT, enterShell, hostCall as bridge, waitFor as waitForWithin } from './harness.mjs';

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');
assert.ok(process.env.DISPLAY, 'an X display is required (scripts/test.sh starts Xvfb)');

const run = createRun('orvane-shell-e2e-');
const { env, start, check } = run;
const waitFor = (predicate, what, ms = 30000) => waitForWithin(predicate, what, ms);

const TOKEN = 'e2e-access-token-5f0c2a';
const REFRESH = 'e2e-refresh-token-9d1b7e';
const DRAFT = 'a draft that must survive tab changes';
const SESSION_FILE = path.join(env.XDG_DATA_HOME, 'OrvaneBot', 'session.json');

const button = (driver, label) => driver.find('xpath', `//button[@aria-label="${label}" or normalize-space()="${label}"]`);
const workspaceHidden = (driver) => driver.exec('return document.querySelector(\'section[data-tab="home"]\').hidden;');

/** Drags the element (a WebDriver element id) by dx pixels with pointer actions. */
async function drag(driver, element, dx) {
  const origin = { [ELEMENT]: element };
  await driver.request('POST', `/session/${driver.session}/actions`, {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin, x: 0, y: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerMove', origin: 'pointer', x: Math.round(dx / 2), y: 0, duration: 100 },
          { type: 'pointerMove', origin: 'pointer', x: dx - Math.round(dx / 2), y: 0, duration: 100 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
}

async function main() {
  const { driver } = await run.openDriver(app);

  try {
    await check('the shell comes up around the Command Center, titled and themed', async () => {
      await enterShell(driver, 'the header');
      assert.equal(await driver.exec('return document.title;'), 'Orvane Bot - Desktop AI Agent');
      assert.match(await driver.exec("return document.documentElement.getAttribute('data-theme');"), /^(light|dark)$/);
      const text = await driver.exec('return document.body.innerText;');
      for (const label of ['Workspace', 'Integrations', 'Chats', 'Activity', 'Settings', 'New task', 'Command Center']) {
        assert.ok(text.includes(label), `missing ${label}`);
      }
      assert.match(text, /Search\s+Ctrl\+K/);
      assert.match(text, /\bv\d+\.\d+\.\d+/);
    });

    await check('tabs switch and the Command Center keeps its draft', async () => {
      const input = await driver.find('css selector', AGENT_INPUT);
      await driver.click(input);
      await driver.type(input, DRAFT);
      await clickHeader(driver, 'Chats');
      await waitFor(() => workspaceHidden(driver), 'the Workspace to be hidden');
      await clickHeader(driver, 'Settings');
      await waitFor(async () => (await driver.exec('return document.body.innerText;')).includes('Local MCP servers'), 'the Settings tab');
      await clickHeader(driver, 'Workspace');
      await waitFor(async () => !(await workspaceHidden(driver)), 'the Workspace again');
      assert.equal(await driver.exec(`return document.querySelector('${AGENT_INPUT}').value;`), DRAFT);
    });

    let dragged = null;
    await check('a collapsed sidebar, the files pane and a dragged width are kept across a reload', async () => {
      await driver.click(await button(driver, 'Collapse sidebar'));
      await driver.click(await button(driver, 'Show files pane'));
      const separator = await waitFor(
        () => driver.find('xpath', '//section[@data-tab="home"]//div[@role="separator"]').catch(() => null),
        'the files pane separator',
      );
      await drag(driver, separator, 60);
      dragged = await waitFor(async () => {
        const stored = await driver.exec("return localStorage.getItem('orvane_layout:home-files');");
        return stored !== null && Number(stored) !== 560 ? stored : null;
      }, 'a stored pane width');
      assert.match(dragged, /^\d+$/);
      await driver.refresh();
      await enterShell(driver, 'the shell after the reload');
      await button(driver, 'Expand sidebar');
      await button(driver, 'Hide files pane');
      const width = await driver.exec(
        'return document.querySelector(\'section[data-tab="home"] [data-split-first="home-files"]\').style.width;',
      );
      assert.equal(width, `${dragged}px`);
    });

    await check('Log Out from the header leaves no login token in the session file', async () => {
      await bridge(driver, 'session_token_save', { accessToken: TOKEN, refreshToken: REFRESH });
      assert.ok(readFileSync(SESSION_FILE, 'utf8').includes(TOKEN), 'the token was not stored to begin with');
      // Marks this document, so the wait below sees the reload itself and not the old page.
      await driver.exec('window.__orvaneBeforeLogOut = true; return null;');
      await driver.click(await button(driver, 'Open user menu'));
      await driver.click(await driver.find('xpath', '//button[@role="menuitem" and normalize-space()="Log Out"]'));
      const question = await waitFor(
        () => driver.request('GET', `/session/${driver.session}/alert/text`).catch(() => null),
        'the confirmation box',
      );
      assert.equal(question, 'Are you sure you want to log out?');
      await driver.request('POST', `/session/${driver.session}/alert/accept`, {});
      await waitFor(
        () => driver.exec("return window.__orvaneBeforeLogOut !== true && document.readyState === 'complete';").catch(() => false),
        'the page to reload',
      );
      await waitFor(
        () => driver.exec("return localStorage.getItem('orvane_explicit_logout');").catch(() => null),
        'the page to come back with the log-out flag',
      );
      // The reloaded page holds the login gate because of the flag.
      await waitFor(
        async () => (await driver.exec('return document.body.innerText;').catch(() => '')).includes('Sign in to control your desktop with AI'),
        'the login gate',
      );
      const stored = existsSync(SESSION_FILE) ? readFileSync(SESSION_FILE, 'utf8') : '';
      assert.ok(!stored.includes(TOKEN) && !stored.includes(REFRESH), stored);
      const loaded = await bridge(driver, 'session_token_load', {});
      assert.ok(loaded === null || (loaded.access_token === null && loaded.refresh_token === null), JSON.stringify(loaded));
    });
  } finally {
    await driver.endSession().catch(() => {});
  }
}

await run.execute(main);
