// A package index in pip's "simple" format on the test address, holding one
// tiny wheel built for the run, and the pip command that installs it.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { TEST_ADDRESS } from './namespace.mjs';

export const TINY_MESSAGE = 'tiny package from the local index';

/** The command that installs the tiny package from `indexUrl` into ./venv. */
export const pipInstallTiny = (indexUrl) =>
  `venv/bin/pip install --disable-pip-version-check --no-cache-dir --index-url ${indexUrl} --trusted-host ${TEST_ADDRESS} orvane-tiny`;

/** The command that prints the installed package's message. */
export const USE_TINY = "venv/bin/python -c print(__import__('orvane_tiny').MESSAGE)";

/** Serves the index; the wheel is written to `folder`. Answers { server, seen, url }. */
export async function startPackageIndex(folder) {
  execFileSync('python3', ['-c', `
import base64, hashlib, os, sys, zipfile
files = {'orvane_tiny/__init__.py': "MESSAGE = '${TINY_MESSAGE}'\\n",
         'orvane_tiny-1.0.dist-info/METADATA': 'Metadata-Version: 2.1\\nName: orvane-tiny\\nVersion: 1.0\\n',
         'orvane_tiny-1.0.dist-info/WHEEL': 'Wheel-Version: 1.0\\nGenerator: orvane-e2e\\nRoot-Is-Purelib: true\\nTag: py3-none-any\\n'}
record = [n + ',sha256=' + base64.urlsafe_b64encode(hashlib.sha256(t.encode()).digest()).rstrip(b'=').decode() + ',' + str(len(t.encode())) for n, t in files.items()]
with zipfile.ZipFile(os.path.join(sys.argv[1], 'orvane_tiny-1.0-py3-none-any.whl'), 'w') as z:
    for n, t in files.items(): z.writestr(n, t)
    z.writestr('orvane_tiny-1.0.dist-info/RECORD', '\\n'.join(record + ['orvane_tiny-1.0.dist-info/RECORD,,']) + '\\n')
`, folder]);
  const wheel = readFileSync(path.join(folder, 'orvane_tiny-1.0-py3-none-any.whl'));
  const digest = createHash('sha256').update(wheel).digest('hex');
  const seen = [];
  const server = createServer((req, res) => {
    seen.push(req.url);
    if (req.url === '/simple/orvane-tiny/') {
      res.writeHead(200, { 'Content-Type': 'text/html' }).end(
        `<html><body><a href="../../files/orvane_tiny-1.0-py3-none-any.whl#sha256=${digest}">orvane_tiny-1.0-py3-none-any.whl</a></body></html>`);
    } else if (req.url === '/files/orvane_tiny-1.0-py3-none-any.whl') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' }).end(wheel);
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, TEST_ADDRESS, r));
  return { server, seen, url: `http://${TEST_ADDRESS}:${server.address().port}/simple/` };
}
