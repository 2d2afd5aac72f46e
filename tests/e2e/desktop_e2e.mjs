// End to end: the real orvane-bot on a private Xvfb (so its pointer and
// keyboard are nobody else's), driven through WebKitWebDriver. From the page:
// the displays and the screen size agree, a screenshot of the app's own window
// is a PNG of the screen's size, a click lands where asked (GDK's X error
// handlers and ours live in one process), and text recognition reads the
// screenshot.
import { execFileSync, spawn } from 'node:child_process';
import assert from 'node:assert/strict';
import { createRun, hostReply as invoke, waitFor } from './harness.mjs';

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');

const run = createRun('orvane-desktop-e2e-');
const { env, start, check } = run;

// Xvfb picks a free display and writes its number to fd 3.
function privateDisplay() {
  return new Promise((resolve, reject) => {
    const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    let text = '';
    server.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve({ server, display: `:${text.trim()}` });
    });
    server.on('exit', () => reject(new Error('Xvfb ended')));
  });
}

async function main() {
  const { server, display } = await privateDisplay();
  try {
    env.DISPLAY = display;
    const { driver } = await run.openDriver(app);
    await waitFor(() => driver.exec('return !!(window.__ORVANE__ && document.body);'), 'the page');

    await check('displays, screen size and a screenshot agree', async () => {
      const displays = (await invoke(driver, 'list_displays')).v;
      assert.equal(displays.length, 1);
      assert.equal(displays[0].is_primary, true);
      assert.deepEqual((await invoke(driver, 'get_screen_size')).v, { width: 1280, height: 800 });
      const shot = (await invoke(driver, 'take_screenshot')).v;
      assert.ok(shot.startsWith('data:image/png;base64,'));
      const png = Buffer.from(shot.slice(shot.indexOf(',') + 1), 'base64');
      assert.equal(png.readUInt32BE(16), 1280);
      assert.equal(png.readUInt32BE(20), 800);
    });

    await check('a click lands where asked', async () => {
      const window = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Orvane Bot$'], { env })
        .toString().trim().split('\n')[0];
      const geometry = execFileSync('xdotool', ['getwindowgeometry', '--shell', window], { env }).toString();
      const x = Number(/^X=(\d+)$/m.exec(geometry)[1]) + 100;
      const y = Number(/^Y=(\d+)$/m.exec(geometry)[1]) + 40;
      assert.equal((await invoke(driver, 'simulate_mouse_click', { x, y })).v, null);
      assert.deepEqual((await invoke(driver, 'get_mouse_position')).v, { x, y });
    });

    await check('text recognition reads the screenshot of the page', async () => {
      await driver.exec(`const d = document.createElement('div'); d.textContent = 'Lantern Meadow';
        d.style = 'position:fixed;top:200px;left:40px;font:48px sans-serif;color:#000;background:#fff;padding:20px;z-index:99999';
        document.body.appendChild(d);`);
      // The page paints when it gets to it; a busy machine can take seconds.
      let texts = [];
      const read = await waitFor(async () => {
        const shot = (await invoke(driver, 'take_screenshot')).v;
        const words = await invoke(driver, 'vision_read_text', { imageBase64: shot });
        assert.ok(Array.isArray(words.v), JSON.stringify(words));
        texts = words.v.map((w) => w.text);
        return texts.includes('Lantern') && texts.includes('Meadow');
      }, 'the page words to be read from the screen', 30000).catch(() => false);
      assert.ok(read, texts.join(' '));
    });
  } finally {
    server.kill('SIGTERM');
  }
}

run.execute(main);
