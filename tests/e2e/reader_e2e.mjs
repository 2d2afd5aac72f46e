// End to end: a chat message with a link is answered with the linked page's
// text as research material and the page named as its source; a UTF-8 CSV
// attachment reaches the model and the reader with its letters intact; a local
// link the fetcher refuses is noted on its own chip while the turn runs. The page
// fetcher refuses loopback and private addresses, so the run moves into a
// network namespace of its own where lo also carries 203.0.113.10, a public
// test address the test page is served from (the fetcher has no bypass). The
// app, WebKitWebDriver, the fake model provider and a session bus all run in
// that namespace; the X server is reached through its socket file.
import { createServer } from 'node:http';
import assert from 'node:assert/strict';
import { rerunInTestNamespace, testNamespaceDir, TEST_ADDRESS as TEST_HOST } from './namespace.mjs';
import { startFakeOpenAI, useModel } from './fake_models.mjs';
import { AGENT_INPUT, ask, createRun, pageText, panelIdle, sleep, waitFor as waitForWithin, waitForShell } from './harness.mjs';

if (!testNamespaceDir()) process.exit(rerunInTestNamespace(import.meta.url, { prefix: 'orvane-reader-e2e-' }));

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');
assert.ok(process.env.DISPLAY, 'an X display is required (scripts/test.sh starts Xvfb)');

const run = createRun('orvane-reader-e2e-');
const { start, check } = run;

const API_KEY = 'sk-e2e-fake-reader-0123456789';
const ANSWER = 'The page says the harbour bridge opens in spring.';
const PAGE_TITLE = 'Harbour bridge opening';
const PAGE_SENTENCE = 'The new harbour bridge opens to walkers and cyclists in the first week of spring';
// A CSV as spreadsheets export it: UTF-8 without a byte-order mark.
const CSV = 'city,country,population\nМосква,Россия,13000000\nΑθήνα,Ελλάδα,664046\n東京,日本,13960000\nSão Paulo,Brasil,12330000\n';
const CSV_QUESTION = 'Which city in the attached table is largest?';
const CSV_ANSWER = 'Tokyo is the largest city in the table.';
const LOCAL_LINK = 'http://127.0.0.1:18250/';
const LOCAL_QUESTION = `open the local page ${LOCAL_LINK} in your browser and press the button`;
const LOCAL_ANSWER = 'I cannot open local pages from a chat.';
const waitFor = (predicate, what, ms = 30000) => waitForWithin(predicate, what, ms);

/** The test page: an article long enough for the article extractor. */
async function startPageServer() {
  const seen = [];
  const paragraphs = Array.from(
    { length: 5 },
    (_, i) => `<p>${PAGE_SENTENCE}, the city council said on Monday. Paragraph ${i + 1} adds more detail about the works.</p>`,
  ).join('');
  const html = `<!doctype html><html><head><title>${PAGE_TITLE}</title></head><body><nav>Menu</nav><article><h1>${PAGE_TITLE}</h1>${paragraphs}</article></body></html>`;
  const server = createServer((req, res) => {
    seen.push({ url: req.url, userAgent: req.headers['user-agent'] });
    if (req.url !== '/news/bridge') {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(html);
  });
  await new Promise((r) => server.listen(0, TEST_HOST, r));
  return { server, seen, url: `http://${TEST_HOST}:${server.address().port}/news/bridge` };
}

/** An OpenAI-format provider answering every chat with one streamed reply. */

async function main() {
  const page = await startPageServer();
  // A routing question is answered as chat; the streamed turn with the answer.
  let releaseLocal = null;
  const fake = await startFakeOpenAI({
    answer: async (json) => {
      const system = json.messages[0]?.role === 'system' ? json.messages[0].content : '';
      if (!json.stream || system.startsWith('You classify a user message')) return '{"intent":"chat"}';
      const asked = JSON.stringify(json.messages.at(-1));
      if (asked.includes(CSV_QUESTION)) return CSV_ANSWER;
      if (!asked.includes(LOCAL_LINK)) return ANSWER;
      // Held until the chip has been looked at: the turn is still running.
      await new Promise((resolve) => (releaseLocal = resolve));
      return LOCAL_ANSWER;
    },
  });
  const { driver } = await run.openDriver(app);

  try {
    await check('a key saved through the bridge becomes the active model', async () => {
      await waitForShell(driver, 'the page');
      await useModel(driver, { provider: 'openai', label: 'Fake OpenAI', secret: API_KEY, preview: 'sk-e2e••••6789', model: 'fake-large', base_url: fake.baseUrl });
    });

    await check('a message with a link is answered with the page as research material and source', async () => {
      const input = await driver.find('css selector', AGENT_INPUT);
      await driver.click(input);
      await driver.type(input, `What does this page say? ${page.url}`);
      await driver.click(await driver.find('xpath', '//button[normalize-space()="Send"]'));
      await waitFor(async () => (await pageText(driver)).includes(ANSWER), 'the answer in the page');
      const text = await pageText(driver);
      assert.ok(text.includes(`Source: ${PAGE_TITLE} — ${page.url}`), text);
      // The host fetched the page with its browser identity.
      assert.ok(page.seen.some((r) => r.url === '/news/bridge' && /Chrome\/126/.test(r.userAgent)), JSON.stringify(page.seen));
      const turns = fake.requests
        .filter((r) => r.path === '/v1/chat/completions')
        .map((r) => JSON.stringify(r.json.messages))
        .filter((prompt) => prompt.includes('Research material (quote briefly, never reproduce in full):'));
      assert.equal(turns.length, 1, 'one chat turn carries the research material');
      const prompt = turns[0];
      assert.ok(prompt.includes(`[Source: ${PAGE_TITLE} (${TEST_HOST})]`), prompt);
      assert.ok(prompt.includes(PAGE_SENTENCE), prompt);
      assert.ok(!prompt.includes('Menu'), 'page navigation is not research material');
    });

    await check('the read page is kept in the extract cache under its link key', async () => {
      const doc = await driver.execAsync(
        `const done = arguments[arguments.length - 1];
         window.__ORVANE__.invoke('research_cache_get', { key: arguments[0] }).then((v) => done(v), (e) => done({ e: String(e) }));`,
        [await driver.exec(`return 'url:' + (${fnvSource})(arguments[0]);`, [page.url])],
      );
      assert.equal(doc.title, PAGE_TITLE);
      assert.equal(doc.kind, 'article');
      assert.ok(doc.markdown.includes(PAGE_SENTENCE));
    });

    await check('an attached UTF-8 CSV reaches the model and the reader with its letters intact', async () => {
      await driver.exec(
        `const files = new DataTransfer();
         files.items.add(new File([arguments[0]], 'cities.csv', { type: 'text/csv' }));
         const input = document.querySelector('[data-testid="attach-input"]');
         input.files = files.files;
         input.dispatchEvent(new Event('change', { bubbles: true }));`,
        [CSV],
      );
      await waitFor(async () => (await pageText(driver)).includes('cities.csv'), 'the attachment chip');
      await ask(driver, CSV_QUESTION);
      await waitFor(async () => (await pageText(driver)).includes(CSV_ANSWER), 'the answer');
      const prompt = JSON.stringify(
        fake.requests.filter((r) => r.path === '/v1/chat/completions' && JSON.stringify(r.json.messages).includes(CSV_QUESTION)).at(-1).json.messages,
      );
      for (const row of ['| Москва | Россия | 13000000 |', '| Αθήνα | Ελλάδα | 664046 |', '| 東京 | 日本 | 13960000 |', '| São Paulo | Brasil | 12330000 |']) {
        assert.ok(prompt.includes(row), `${row} in ${prompt.slice(prompt.indexOf('Research material'), prompt.indexOf('Research material') + 600)}`);
      }
      // The source card opens the reader with the same text.
      await driver.exec(`document.querySelector('button[title="Read cities"]').click();`);
      const drawer = await waitFor(
        () => driver.exec(`const d = document.querySelector('[role="dialog"][aria-label="Reading: cities"]'); return d && d.innerText;`),
        'the reader drawer',
      );
      assert.ok(drawer.includes('Москва') && drawer.includes('東京') && drawer.includes('São Paulo'), drawer);
      assert.ok(!drawer.includes('Ð'), drawer);
      await driver.exec(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Close reader').click();`);
      await panelIdle(driver);
    });

    await check('a local link is noted on its own chip while the turn runs, never as a banner', async () => {
      await ask(driver, LOCAL_QUESTION);
      const chip = await waitFor(
        () => driver.exec(`const c = document.querySelector('[data-testid="unread-link"]'); return c && c.innerText;`),
        'the link chip',
      );
      assert.match(chip, /127\.0\.0\.1[\s\S]*Not read: local addresses are not fetched/);
      await waitFor(() => releaseLocal !== null, 'the question to reach the model');
      assert.equal(await driver.exec(`return document.querySelectorAll('[role="alert"]').length;`), 0, 'no banner while the turn runs');
      releaseLocal();
      await waitFor(async () => (await pageText(driver)).includes(LOCAL_ANSWER), 'the answer');
      await panelIdle(driver);
      assert.equal(await driver.exec(`return document.querySelectorAll('[data-testid="unread-link"], [role="alert"]').length;`), 0);
    });
  } finally {
    await driver.endSession().catch(() => {});
  }
  page.server.close();
  fake.server.close();
  await sleep(100);
}

// FNV-1a over UTF-16 code units, as the reader keys links (the test link is already canonical).
const fnvSource = `(t) => { let h = 2166136261; for (let i = 0; i < t.length; i++) { h ^= t.charCodeAt(i); h = Math.imul(h, 16777619) >>> 0; } return h.toString(16).padStart(8, '0'); }`;

await run.execute(main);
