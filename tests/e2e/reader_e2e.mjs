// End to end: a chat message with a link is answered with the linked page's
// text as research material and the page named as its source. The page
// fetcher refuses loopback and private addresses, so the run moves into a
// network namespace of its own where lo also carries 203.0.113.10, a public
// test address the test page is served from (the fetcher has no bypass). The
// app, WebKitWebDriver, the fake model provider and a session bus all run in
// that namespace; the X server is reached through its socket file.
import { createServer } from 'node:http';
import assert from 'node:assert/strict';
import { rerunInTestNamespace, testNamespaceDir, TEST_ADDRESS as TEST_HOST } from './namespace.mjs';
import { startFakeOpenAI, useModel } from './fake_models.mjs';
import { AGENT_INPUT, createRun, pageText, sleep, waitFor as waitForWithin, waitForShell } from './harness.mjs';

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
  const fake = await startFakeOpenAI({ answer: (json) => (json.stream ? ANSWER : '{"intent":"chat"}') });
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
