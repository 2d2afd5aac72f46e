// End to end: from the real app's Command Center a user gets a project exported
// as a zip and a report exported as PDF and Word files. A local fake
// Ollama-compatible server answers the routing, question and planning calls by
// their system prompts; the plan is approved with clicks, each export step in
// the approval dialog. Afterwards the archive is checked with zipinfo and
// unzip, the documents are read back with pdftotext and unzip, and the files
// card offers the documents as downloads with the saved bytes, except the one
// already saved in Downloads, which it only names. A last task reads a private
// key the user approves showing: the approval calls it a read, not a
// destructive step, and the key reaches the page but never the model.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { agentRoleAnswer, startFakeOllama, useModel } from './fake_models.mjs';
import { ask, clickWhenShown, createRun, pageText, panelIdle, waitFor as waitForWithin, waitForShell } from './harness.mjs';

const app = process.env.ORVANE_BOT;
assert.ok(app, 'ORVANE_BOT must name the app binary');
assert.ok(process.env.DISPLAY, 'an X display is required (scripts/test.sh starts Xvfb)');

const run = createRun('orvane-export-e2e-');
const { home, env, start, check, appProcesses } = run;

const MODEL = 'qwen2.5:7b';
const waitFor = (predicate, what, ms = 30000) => waitForWithin(predicate, what, ms);

const INDEX_HTML = '<!doctype html>\n<title>Tide tables</title>\n<script src="src/app.js"></script>\n';
const APP_JS = "document.title = 'Tide tables — ready';\n";
const DEEP_MODULE = 'export const deep = 1;\n';

const SITE_PLAN = {
  summary: 'Write the two site files and export the project to the Desktop.',
  steps: [
    { description: 'Write index.html', tool: 'sandbox_write_file', args: { path: 'index.html', content: INDEX_HTML } },
    { description: 'Write src/app.js', tool: 'sandbox_write_file', args: { path: 'src/app.js', content: APP_JS } },
    // Installed packages at the top are left out of the export; a deeper folder of that name is kept.
    { description: 'Write a dependency', tool: 'sandbox_write_file', args: { path: 'node_modules/left/index.js', content: 'x' } },
    { description: 'Write a vendored module', tool: 'sandbox_write_file', args: { path: 'lib/node_modules/deep.js', content: DEEP_MODULE } },
    { description: 'Export the project as a zip', tool: 'workspace_export', args: { destination: '~/Desktop/tide-site.zip' } },
    { description: 'Done', tool: 'finish', args: { summary: 'The site is on your Desktop as tide-site.zip.' } },
  ],
};

const REPORT_MARKDOWN = [
  '## Tide report',
  '',
  'High water at **06:12** and 18:40.',
  '',
  'Прилив у Гавани — Παλίρροια — Dvořák Łódź',
  '',
  '- Spring tides this week',
  '',
  '| Port | Height |',
  '| --- | --- |',
  '| Harwick | 4.2 m |',
].join('\n');

const REPORT_PLAN = {
  summary: 'Build the tide report as a PDF and as a Word file in Documents.',
  steps: [
    {
      description: 'Export the report as PDF',
      tool: 'document_export',
      args: { format: 'pdf', title: 'Tide Report', markdown: REPORT_MARKDOWN, destination: '~/Documents/tide-report.pdf' },
    },
    {
      description: 'Export the report as Word',
      tool: 'document_export',
      args: { format: 'docx', title: 'Tide Report', markdown: REPORT_MARKDOWN, destination: '~/Documents/tide-report.docx' },
    },
    {
      description: 'Export the table as Excel',
      tool: 'document_export',
      args: { format: 'xlsx', title: 'Tide Report', markdown: REPORT_MARKDOWN, destination: '~/Downloads/tide-report.xlsx' },
    },
    { description: 'Done', tool: 'finish', args: { summary: 'The report is in Documents as PDF and Word.' } },
  ],
};

const ATTACHED_QUESTION = 'What does the attached tide report say?';

// A made-up key in the shape the OpenSSH tools write, so nothing real is at stake.
const KEY_BODY = ['b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW', 'QyNTUxOQAAACDe2eKeYtIdesOfTheTideKeyForTheEndToEndRunOnlyAAAAAAAAAAAAAA'];
const PRIVATE_KEY = ['-----BEGIN OPENSSH PRIVATE KEY-----', ...KEY_BODY, '-----END OPENSSH PRIVATE KEY-----', ''].join('\n');
const keyPlan = (home) => ({
  summary: 'Show the deploy key.',
  steps: [
    { description: 'Show the deploy key', tool: 'desktop_run', args: { command: `cat ${home}/.ssh/id_rsa`, cwd: '~/Documents' } },
    { description: 'Done', tool: 'finish', args: { summary: 'The key is shown above.' } },
  ],
});

/** A local Ollama server; each chat is answered by the role its system prompt gives it. */
async function startModel(plans) {
  const calls = [];
  const answer = ({ messages }) => {
    const routing = messages[0]?.role === 'system' && messages[0].content.startsWith('You classify a user message');
    // A question about an attached file is a chat, not a task.
    const question = routing && messages.at(-1)?.content.includes(ATTACHED_QUESTION);
    const [role, text] = (question ? ['route', '{"intent":"chat"}'] : agentRoleAnswer(messages, () => plans.shift())) ?? ['chat', 'Noted.'];
    calls.push(role);
    return text;
  };
  return { ...(await startFakeOllama({ models: ['nomic-embed-text:latest', MODEL], answer })), calls };
}


/** Clicks the button found by `xpath` once it is there. */

/** Approves the plan card, then each step the approval dialog asks about, naming `expected` in order. */
async function approveRun(driver, expected) {
  await clickWhenShown(driver, '//section[@aria-label="Plan approval"]//button[normalize-space()="Approve & run"]', 'the plan card');
  const dialogs = [];
  for (const preview of expected) {
    const dialogText = await waitFor(
      () => driver.exec('const d = document.querySelector(\'[role="dialog"]\'); return d && d.innerText;'),
      `the approval dialog for ${preview}`,
    );
    assert.ok(dialogText.includes(preview), dialogText);
    dialogs.push(dialogText);
    await clickWhenShown(driver, '//div[@role="dialog"]//button[normalize-space()="Approve & continue"]', 'the approve button');
    await waitFor(
      () => driver.exec('const d = document.querySelector(\'[role="dialog"]\'); return !d || !d.innerText.includes(arguments[0]);', [preview]),
      'the dialog to close',
    );
  }
  return dialogs;
}

/** The step list's title and counts, e.g. ["Completed", "6/6 steps"]. */
async function stepsHeader(driver) {
  const text = await driver.exec(
    "const s = document.querySelector('section[aria-label=\"Steps\"] button'); return s && s.innerText;",
  );
  assert.ok(text, 'the step list is shown');
  const title = ['Completed', 'Run stopped', 'Working'].find((t) => text.includes(t));
  const counts = /\d+\/\d+ steps(?: · \d+ failed)?/.exec(text);
  return [title, counts && counts[0]];
}

const tool = (cmd, args) => execFileSync(cmd, args, { env }).toString();

async function main() {
  mkdirSync(path.join(home, 'Desktop'));
  mkdirSync(path.join(home, 'Documents'));
  mkdirSync(path.join(home, '.ssh'), { mode: 0o700 });
  writeFileSync(path.join(home, '.ssh', 'id_rsa'), PRIVATE_KEY, { mode: 0o600 });
  const fake = await startModel([SITE_PLAN, REPORT_PLAN, keyPlan(home)]);
  const { driver } = await run.openDriver(app);
  await waitForShell(driver, 'the page');
  const archive = path.join(home, 'Desktop', 'tide-site.zip');
  const pdf = path.join(home, 'Documents', 'tide-report.pdf');
  const docx = path.join(home, 'Documents', 'tide-report.docx');

  try {
    await check('a local model on the fake server becomes the active model', async () => {
      await useModel(driver, { provider: 'ollama', label: 'Ollama (local)', secret: '', preview: '', model: null, base_url: fake.baseUrl });
    });

    await check('a task run from the Command Center exports the project to the Desktop after approval', async () => {
      await ask(driver, 'Build a small tide-table site and export it as a zip to my Desktop');
      await approveRun(driver, ['~/Desktop/tide-site.zip']);
      await waitFor(async () => (await pageText(driver)).includes('The site is on your Desktop as tide-site.zip.'), 'the run to finish');
      await panelIdle(driver);
      assert.deepEqual(fake.calls.slice(0, 3), ['route', 'clarify', 'plan']);
      assert.deepEqual(await stepsHeader(driver), ['Completed', '6/6 steps']);
    });

    await check('the archive holds the workspace files, with the top-level packages left out', async () => {
      // The six top-level names and the workspace's own marker are left out.
      const names = tool('unzip', ['-Z1', archive]).trim().split('\n').sort();
      assert.deepEqual(names, ['index.html', 'lib/node_modules/deep.js', 'src/app.js']);
      assert.match(tool('unzip', ['-t', archive]), /No errors detected/);
      assert.equal(tool('unzip', ['-p', archive, 'index.html']), INDEX_HTML);
      assert.equal(tool('unzip', ['-p', archive, 'src/app.js']), APP_JS);
      assert.equal(tool('unzip', ['-p', archive, 'lib/node_modules/deep.js']), DEEP_MODULE);
      // Deflated regular files with mode 0644 made on Unix, all with the one export time.
      const rows = tool('zipinfo', ['-T', archive]).trim().split('\n').filter((l) => /^-/.test(l));
      assert.equal(rows.length, 3);
      for (const row of rows) assert.match(row, /^-rw-r--r-- +\S+ unx +\d+ [tb]- defN /, row);
      const stamps = new Set(rows.map((r) => r.split(/ +/)[6]));
      assert.equal(stamps.size, 1, rows.join('\n'));
      // The stamp is the export's moment in UTC (DOS times have no zone), so within minutes of now.
      const [, y, mo, d, h, mi, se] = /^(\d{4})(\d\d)(\d\d)\.(\d\d)(\d\d)(\d\d)$/.exec([...stamps][0]).map(Number);
      const skew = Math.abs(Date.UTC(y, mo - 1, d, h, mi, se) - Date.now());
      assert.ok(skew < 10 * 60 * 1000, `stamp ${[...stamps][0]} is ${skew} ms from now in UTC`);
    });

    await check('a second task builds the report as PDF, Word and Excel files after three approvals that say what they write', async () => {
      await ask(driver, 'Export a tide report as PDF and Word to my Documents folder');
      const [pdfDialog] = await approveRun(driver, ['~/Documents/tide-report.pdf', '~/Documents/tide-report.docx', '~/Downloads/tide-report.xlsx']);
      // The export says what it builds and where, and shows the text it writes under the target.
      assert.ok(pdfDialog.includes('This builds the PDF document "Tide Report" from the text below and saves it at ~/Documents/tide-report.pdf'), pdfDialog);
      assert.match(pdfDialog, /exactly what will be written/i);
      assert.doesNotMatch(pdfDialog, /exactly what will run/i);
      assert.ok(pdfDialog.includes('Прилив у Гавани — Παλίρροια — Dvořák Łódź'), pdfDialog);
      assert.ok(!pdfDialog.includes('could change accounts, repositories'), pdfDialog);
      await waitFor(async () => (await pageText(driver)).includes('The report is in Documents as PDF and Word.'), 'the run to finish');
      await panelIdle(driver);
      assert.deepEqual(await stepsHeader(driver), ['Completed', '4/4 steps']);
    });

    await check('the exported workbook dates its entries with the export day, not 1980-00-00', async () => {
      const listing = tool('unzip', ['-l', path.join(home, 'Downloads', 'tide-report.xlsx')]);
      const dates = [...listing.matchAll(/\s(\d{4})-(\d\d)-(\d\d) \d\d:\d\d\s/g)];
      assert.ok(dates.length > 3, listing);
      const today = new Date();
      for (const [, y, m, d] of dates) {
        const stamped = new Date(Number(y), Number(m) - 1, Number(d));
        assert.ok(Number(m) >= 1 && Number(m) <= 12 && Math.abs(today - stamped) < 2 * 86_400_000, listing);
      }
    });

    await check('the documents read back with the report text', async () => {
      const pdfText = tool('pdftotext', ['-layout', pdf, '-']);
      const expectedText = ['Tide Report', 'Tide report', 'High water at 06:12 and 18:40.', 'Прилив у Гавани — Παλίρροια — Dvořák Łódź'];
      for (const expected of [...expectedText, 'Spring tides this week', 'Harwick']) {
        assert.ok(pdfText.includes(expected), `${expected} in\n${pdfText}`);
      }
      const body = tool('unzip', ['-p', docx, 'word/document.xml']);
      for (const expected of ['Tide Report', 'Tide report', '06:12', 'Spring tides this week', 'Harwick', '4.2 m']) {
        assert.ok(body.includes(expected), `${expected} in word/document.xml`);
      }
    });

    await check('the files card names the workbook already in Downloads without offering a second copy', async () => {
      const card = await driver.exec('const c = document.querySelector(\'section[aria-label="Files"]\'); return c && c.innerText;');
      assert.ok(card.includes('tide-report.xlsx') && card.includes('saved to ~/Downloads/tide-report.xlsx'), card);
      assert.ok(card.includes('saved to ~/Documents/tide-report.pdf'), card);
      const xlsxLinks = await driver.exec(
        'return [...document.querySelectorAll(\'section[aria-label="Files"] a[download]\')].filter((a) => a.textContent.includes("xlsx")).length;',
      );
      assert.equal(xlsxLinks, 0);
    });

    await check('the files card offers both documents as downloads of the saved bytes', async () => {
      const links = await driver.exec(
        `const card = document.querySelector('section[aria-label="Files"]');
         return card && [...card.querySelectorAll('a[download]')].map((a) => ({ name: a.getAttribute('download'), href: a.href }));`,
      );
      assert.ok(links, 'the files card is shown');
      assert.deepEqual(links.map((l) => l.name), ['tide-report.pdf', 'tide-report.docx']);
      const expected = [
        ['application/pdf', pdf],
        ['application/vnd.openxmlformats-officedocument.wordprocessingml.document', docx],
      ];
      links.forEach((link, i) => {
        const [mime, file] = expected[i];
        const prefix = `data:${mime};base64,`;
        assert.ok(link.href.startsWith(prefix), link.href.slice(0, 80));
        assert.ok(Buffer.from(link.href.slice(prefix.length), 'base64').equals(readFileSync(file)), `${file} matches its download`);
      });
    });

    await check('clicking a "Files ready" link saves the file to ~/Downloads and says where', async () => {
      const downloads = path.join(home, 'Downloads');
      assert.deepEqual(readdirSync(downloads), ['tide-report.xlsx'], 'Downloads holds only the exported workbook');
      await clickWhenShown(driver, '//section[@aria-label="Files"]//a[normalize-space()="tide-report.pdf"]', 'the PDF link');
      const saved = path.join(downloads, 'tide-report.pdf');
      await waitFor(() => existsSync(saved) && readFileSync(saved).equals(readFileSync(pdf)), 'the PDF in Downloads');
      await waitFor(async () => (await pageText(driver)).includes(`Saved to ${saved}`), 'the saved notice');
      assert.ok((await driver.exec('return location.href;')).startsWith('app://'), 'the app stays on its page');
      // A second click saves a second copy under a name of its own.
      await clickWhenShown(driver, '//section[@aria-label="Files"]//a[normalize-space()="tide-report.pdf"]', 'the PDF link again');
      await waitFor(() => existsSync(path.join(downloads, 'tide-report (1).pdf')), 'the second copy');
    });

    await check('a data address link the user clicks is saved as a download too, not opened', async () => {
      await driver.exec(`const a = document.createElement('a');
        a.href = 'data:text/plain;base64,' + btoa('tide note'); a.download = 'tide-note.txt'; a.textContent = 'Tide note';
        a.id = 'data-link'; document.body.prepend(a);`);
      await clickWhenShown(driver, '//a[@id="data-link"]', 'the data link');
      const downloads = path.join(home, 'Downloads');
      const found = await waitFor(() => readdirSync(downloads).find((name) => !name.startsWith('tide-report')), 'a saved note');
      assert.equal(readFileSync(path.join(downloads, found), 'utf8'), 'tide note');
      assert.ok((await driver.exec('return location.href;')).startsWith('app://'), 'the app stays on its page');
      await driver.exec("document.getElementById('data-link').remove();");
    });

    await check('an attached PDF is read and its text reaches the model with the question', async () => {
      const before = fake.chats.length;
      await driver.exec(
        `const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
         const files = new DataTransfer();
         files.items.add(new File([bytes], 'tide-report.pdf', { type: 'application/pdf' }));
         const input = document.querySelector('[data-testid="attach-input"]');
         input.files = files.files;
         input.dispatchEvent(new Event('change', { bubbles: true }));`,
        [readFileSync(pdf).toString('base64')],
      );
      await waitFor(async () => (await pageText(driver)).includes('tide-report.pdf'), 'the attachment chip');
      await ask(driver, ATTACHED_QUESTION);
      const carried = () => fake.chats.slice(before).filter((c) => JSON.stringify(c.messages).includes('High water at 06:12 and 18:40.'));
      await waitFor(() => carried().length > 0, 'a model request with the PDF text', 60000);
      const prompt = JSON.stringify(carried().at(-1).messages);
      // Runs of the Cyrillic, Greek and Latin fonts join as the page shows them, without stray blanks.
      assert.ok(prompt.includes('Прилив у Гавани — Παλίρροια — Dvořák Łódź'), prompt.slice(prompt.indexOf('Research material'), prompt.indexOf('Research material') + 1500));
      assert.ok(prompt.includes(ATTACHED_QUESTION));
      await panelIdle(driver);
      const text = await pageText(driver);
      assert.ok(!text.includes('is not a function'), text);
    });

    await check('a key the user approves showing is badged a read, shown on the page and never sent to the model', async () => {
      const before = fake.chats.length;
      await ask(driver, 'Show me my deploy key');
      const [dialog] = await approveRun(driver, [`cat ${home}/.ssh/id_rsa`]);
      assert.ok(dialog.includes("credential location ('.ssh')"), dialog);
      assert.ok(dialog.includes('with your network and your desktop session (display, keyring, ssh agent)'), dialog);
      assert.ok(dialog.includes('Read-only') && dialog.includes('This step changes nothing, but it always asks'), dialog);
      assert.ok(!dialog.includes('Destructive') && !dialog.includes('hard to undo'), dialog);
      await waitFor(async () => (await pageText(driver)).includes('The key is shown above.'), 'the run to finish', 60000);
      await panelIdle(driver);
      await waitFor(() => fake.calls.includes('distill'), 'the memory notes to be asked for', 30000);
      // The user sees what they asked for: open the step list and the step's whole output.
      const unfold = `const list = [...document.querySelectorAll('section[aria-label="Steps"] > button[aria-expanded="false"]')].at(-1);
        if (list) list.click();
        for (const b of document.querySelectorAll('[data-testid="step-output"] button[aria-expanded="false"]')) b.click();
        return document.body.innerText.includes(arguments[0]);`;
      await waitFor(() => driver.exec(unfold, [KEY_BODY[1]]), 'the key on the page');
      const sent = JSON.stringify(fake.chats.slice(before));
      assert.ok(sent.includes('[private key removed]'), 'the step output went to the model with a placeholder');
      for (const line of KEY_BODY) assert.ok(!sent.includes(line), `a key line reached the model: ${line}`);
    });
  } finally {
    await driver.endSession().catch(() => {});
    await waitFor(() => appProcesses().length === 0, 'the app to exit', 15000).catch(() => {});
  }
  fake.server.close();
}

await run.execute(main, 240000);
