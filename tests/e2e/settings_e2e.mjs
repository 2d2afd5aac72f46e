// End to end: the settings page in the real app. With a provider key and a
// login session saved, Settings opens, the health checks run to a verdict,
// and "Export Diagnostics" saves a file that the host puts in ~/Downloads
// under its own name (a file already there keeps its contents) and that
// carries the eight results and no saved secret. In local mode the hosted
// backend, unreachable here, is not used and leaves the verdict healthy; the
// backend plane checks it.
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { clickHeader, createRun, enterShell, hostCall, pageText, waitFor as waitForWithin } from './harness.mjs';

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');
assert.ok(process.env.DISPLAY, 'an X display is required (scripts/test.sh starts Xvfb)');

const run = createRun('orvane-settings-e2e-');
const { home, env, start, check } = run;
const waitFor = (predicate, what, ms = 45000) => waitForWithin(predicate, what, ms);

const SECRET = 'sk-ant-api03-e2e-SECRET-1b9f7c2d4e';
const TOKEN = 'e2e-access-token-77c1d0';
const REFRESH = 'e2e-refresh-token-3a9e55';
const DOWNLOADS = path.join(home, 'Downloads');

const panelButton = (driver, label) =>
  driver.find('xpath', `//div[@data-testid="health-panel"]//button[normalize-space()="${label}"]`);
const diagnosticsFiles = () =>
  existsSync(DOWNLOADS) ? readdirSync(DOWNLOADS).filter((name) => /^orvane-diagnostics-\d+(?: \(\d+\))?\.json$/.test(name)) : [];

async function main() {
  const { driver } = await run.openDriver(app);

  try {
    await check('Settings opens with its sections and runs the health checks to a verdict', async () => {
      await enterShell(driver, 'the shell');
      await hostCall(driver, 'credentials_save', {
        input: { provider: 'anthropic', label: 'E2E key', secret: SECRET, preview: 'sk-ant…7c2d4e', model: 'claude-3-5-sonnet', base_url: '' },
      });
      await hostCall(driver, 'session_token_save', { accessToken: TOKEN, refreshToken: REFRESH });
      await clickHeader(driver, 'Settings');
      await waitFor(() => driver.exec('return !!document.querySelector(\'nav[aria-label="Settings sections"]\');'), 'the section list');
      const verdict = await waitFor(
        () => driver.exec('const v = document.querySelector(\'[data-testid="health-verdict"]\'); return v && v.textContent;'),
        'the health verdict',
      );
      assert.match(verdict, /^(Healthy|Needs attention)$/);
      const rows = await driver.exec(
        'return [...document.querySelectorAll(\'[data-testid="health-panel"] li[data-check]\')].map((li) => li.dataset.check);',
      );
      assert.deepEqual(rows, ['application', 'backend', 'ollama', 'provider', 'memory', 'browser', 'sandbox', 'mcp']);
      // bwrap works on this machine: the host confines programs, and both places say so.
      const sandboxRow = await driver.exec(
        'return document.querySelector(\'[data-testid="health-panel"] li[data-check="sandbox"]\').innerText;',
      );
      assert.match(sandboxRow, /Command sandbox\s+On/);
      // The Sandbox card says, in the host's words, what a step can and cannot see.
      await waitFor(async () => (await pageText(driver)).includes('Sandbox on: Programs the agent runs see your system folders'), 'the Sandbox card line');
      const text = await pageText(driver);
      assert.match(text, /ORVANE Health/);
      assert.match(text, /Diagnostics never include API keys or tokens\./);
    });

    await check('the backend is "not used" in local mode and the app is healthy; in backend mode it is checked', async () => {
      const row = (id) =>
        driver.exec('const li = document.querySelector(`[data-testid="health-panel"] li[data-check="${arguments[0]}"]`); return li && li.innerText;', [id]);
      const verdict = () => driver.exec('const v = document.querySelector(\'[data-testid="health-verdict"]\'); return v && v.textContent;');
      const settled = () => driver.exec('return !![...document.querySelectorAll(\'[data-testid="health-panel"] button\')].find((b) => b.textContent === "Re-check" && !b.disabled);');
      // Checked again now that the key saved through the bridge is known to the page.
      await waitFor(settled, 'the first checks to end');
      await driver.click(await panelButton(driver, 'Re-check'));
      await waitFor(async () => (await settled()) && (await row('provider'))?.includes('Configured'), 'the checks with the saved key');
      assert.match(await row('backend'), /Backend API\s+Not used in local mode/);
      assert.equal(await verdict(), 'Healthy', await row('memory'));

      await clickHeader(driver, 'Toggle execution plane');
      await waitFor(async () => (await settled()) && /Unreachable|HTTP \d+/.test((await row('backend')) ?? ''), 'the backend checked in backend mode');
      assert.match(await row('provider'), /Provider API key\s+Not used in backend mode/);
      assert.equal(await verdict(), 'Needs attention');

      await clickHeader(driver, 'Toggle execution plane');
      await waitFor(async () => (await settled()) && (await row('backend'))?.includes('Not used in local mode'), 'local mode again');
      assert.equal(await verdict(), 'Healthy');
    });

    let saved = null;
    await check('Export Diagnostics saves the file into ~/Downloads and says where it went', async () => {
      await driver.click(await panelButton(driver, 'Export Diagnostics'));
      const [name] = await waitFor(() => {
        const found = diagnosticsFiles();
        return found.length > 0 ? found : null;
      }, 'the diagnostics file in ~/Downloads');
      saved = path.join(DOWNLOADS, name);
      // The web view finishes the file after it appears; wait for whole JSON.
      const report = await waitFor(() => {
        try {
          return JSON.parse(readFileSync(saved, 'utf8'));
        } catch {
          return null;
        }
      }, 'the diagnostics file to be complete');
      assert.deepEqual(Object.keys(report), ['generatedAt', 'appVersion', 'platform', 'checks', 'versions']);
      assert.equal(report.checks.length, 8);
      await waitFor(async () => (await pageText(driver)).includes(`Saved to ${saved}`), 'the notice naming the saved file');
    });

    await check('the diagnostics file holds no saved key or login token', async () => {
      assert.ok(saved, 'no file was saved');
      const text = readFileSync(saved, 'utf8');
      for (const secret of [SECRET, TOKEN, REFRESH]) assert.ok(!text.includes(secret), `the file contains ${secret}`);
    });

    await check('a second export never overwrites: an existing file of the same name keeps its contents', async () => {
      // Every name the next export could take, for the coming seconds, is already taken.
      mkdirSync(DOWNLOADS, { recursive: true });
      const before = new Set(diagnosticsFiles());
      const now = Date.now();
      for (let ms = now; ms < now + 20000; ms++) writeFileSync(path.join(DOWNLOADS, `orvane-diagnostics-${ms}.json`), 'keep me');
      await driver.click(await panelButton(driver, 'Export Diagnostics'));
      const added = await waitFor(() => {
        const fresh = diagnosticsFiles().filter((name) => !before.has(name) && name.includes(' ('));
        return fresh.length > 0 ? fresh : null;
      }, 'a numbered diagnostics file');
      assert.match(added[0], /^orvane-diagnostics-\d+ \(1\)\.json$/);
      const taken = added[0].replace(' (1)', '');
      assert.equal(readFileSync(path.join(DOWNLOADS, taken), 'utf8'), 'keep me');
    });
  } finally {
    await driver.endSession().catch(() => undefined);
  }
}

await run.execute(main, 170000);
