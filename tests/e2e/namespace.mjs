// Runs an end-to-end script inside a network namespace of its own (root only),
// so its servers can take real addresses and names without anything leaving
// the machine. Inside, lo is up and also carries TEST_ADDRESS (a public test
// address: the web view's name lookups ask only for address families the
// machine has beyond loopback, and the page fetcher refuses private ones);
// given host names resolve to 127.0.0.1 and the system's certificate bundle is
// a certificate made for them in this run.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const TEST_ADDRESS = '203.0.113.10';
const MARK = 'ORVANE_E2E_NAMESPACE';

/** Inside the namespace: the folder holding `key.pem` and `cert.pem`; outside: null. */
export const testNamespaceDir = () => process.env[MARK] ?? null;

/** Runs the script at `scriptUrl` again inside a fresh namespace; answers its exit status. */
export function rerunInTestNamespace(scriptUrl, { hostnames = [], prefix = 'orvane-e2e-' } = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), prefix));
  try {
    const mounts = [];
    if (hostnames.length > 0) {
      writeFileSync(path.join(dir, 'hosts'), `127.0.0.1 localhost ${hostnames.join(' ')}\n`);
      execFileSync('openssl', [
        'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1',
        '-subj', `/CN=${hostnames[0]}`, '-addext', `subjectAltName=${hostnames.map((h) => `DNS:${h}`).join(',')}`,
        '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem'),
      ], { stdio: 'ignore' });
      mounts.push('mount --bind "$1/hosts" /etc/hosts', 'mount --bind "$1/cert.pem" /etc/ssl/certs/ca-certificates.crt');
    }
    const script = ['ip link set lo up', `ip addr add ${TEST_ADDRESS}/32 dev lo`, ...mounts,
      'exec dbus-run-session -- "$2" "$3"'].join(' && ');
    const inside = spawnSync('unshare', ['--net', '--mount', '--', '/bin/sh', '-c', script, 'sh', dir, process.execPath,
      fileURLToPath(scriptUrl)], { env: { ...process.env, [MARK]: dir }, stdio: 'inherit' });
    if (inside.error || inside.status === null) {
      console.log(`not ok - the test network did not start (this test needs root for unshare --net --mount): ${inside.error ?? inside.signal}`);
      return 1;
    }
    return inside.status;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
