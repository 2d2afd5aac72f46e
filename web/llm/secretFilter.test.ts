// The secret filter: private-key blocks, whole or cut off, the secrets the app
// knows, secret-named assignments and key-shaped tokens become placeholders;
// everything around them stays as it was.
import { afterEach, describe, expect, it } from 'vitest';
import { PROVIDERS } from './providers';
import {
  hasKeyShapedToken,
  PRIVATE_KEY_PLACEHOLDER as KEY,
  redactSecrets,
  SECRET_PLACEHOLDER as SECRET,
  setKnownSecrets,
} from './secretFilter';

// Built from pieces so no complete key sits in the source.
const DASHES = '-'.repeat(5);
const begin = (kind: string) => `${DASHES}BEGIN ${kind}${DASHES}`;
const end = (kind: string) => `${DASHES}END ${kind}${DASHES}`;
const BODY = ['b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW', 'QyNTUxOQAAACBm9v+YmFy/YmF6PT0xMjM0NTY3ODkwYWJjZGVmZ2hpamtsbW5vcHFyc3R1', 'AAAEC8xyz=='];
const OPENSSH = [begin('OPENSSH PRIVATE KEY'), ...BODY, end('OPENSSH PRIVATE KEY')].join('\n');
const RSA_ENCRYPTED = [
  begin('RSA PRIVATE KEY'),
  'Proc-Type: 4,ENCRYPTED',
  'DEK-Info: AES-128-CBC,3F17F5316E2BAC89',
  '',
  ...BODY,
  end('RSA PRIVATE KEY'),
].join('\r\n');
const PGP = [begin('PGP PRIVATE KEY BLOCK'), '', ...BODY, end('PGP PRIVATE KEY BLOCK')].join('\n');
const PUBLIC = [begin('PUBLIC KEY'), ...BODY, end('PUBLIC KEY')].join('\n');

const key = (prefix: string, rest = 'A1b2C3d4E5f6G7h8I9j0K1l2M3n4') => prefix + rest;
const MISTRAL = 'Ab12Cd34Ef56Gh78Ij90Kl12Mn34Op56';

describe('redactSecrets', () => {
  it.each<[string, string, string]>([
    ['a whole OpenSSH key between words', `exit 0\n${OPENSSH}\nshown.`, `exit 0\n${KEY}\nshown.`],
    ['an encrypted PEM key with headers and CRLF lines', `x ${RSA_ENCRYPTED} y`, `x ${KEY} y`],
    ['a PGP private key block', PGP, KEY],
    ['a key written inside JSON', JSON.stringify({ out: `${OPENSSH}\n` }), JSON.stringify({ out: `${KEY}\n` })],
    ['a key whose lines were turned into blanks', `[1] ${OPENSSH.replaceAll('\n', ' ')} done`, `[1] ${KEY} done`],
    ['two keys, each on its own', `${OPENSSH}\nand\n${PGP}`, `${KEY}\nand\n${KEY}`],
    ['a key cut off at the end of the text', `exit 0\n${OPENSSH.slice(0, 150)}`, `exit 0\n${KEY}`],
    [
      'a key cut off before the next transcript line',
      `[1] Show the key → ok: ${OPENSSH.slice(0, 150)}\n[2] Write notes → ok: done`,
      `[1] Show the key → ok: ${KEY}\n[2] Write notes → ok: done`,
    ],
    ['a cut-off key followed by prose on the next line', `${OPENSSH.slice(0, 150)}\nThe key was shown.`, `${KEY}\nThe key was shown.`],
    ['a cut-off key inside JSON', JSON.stringify({ out: OPENSSH.slice(0, 150) }), JSON.stringify({ out: KEY })],
    ['a cut-off key before a whole one', `${OPENSSH.slice(0, 120)}\n${OPENSSH}`, `${KEY}\n${KEY}`],
    ['a public key stays', PUBLIC, PUBLIC],
    ['an OpenAI project key', `export OPENAI_API_KEY=${key('sk-proj-')}`, `export OPENAI_API_KEY=${SECRET}`],
    ['an Anthropic key', `key: ${key('sk-ant-api03-')}.`, `key: ${SECRET}.`],
    ['an OpenRouter key', key('sk-or-v1-'), SECRET],
    ['an xAI key', `"${key('xai-')}"`, `"${SECRET}"`],
    ['a Groq key', key('gsk_'), SECRET],
    ['a Perplexity key', key('pplx-'), SECRET],
    ['a Google key in an address', `https://x.test/v1?key=${key('AIza', 'SyA1b2C3d4E5f6G7h8I9j0_-')}&alt=sse`, `https://x.test/v1?key=${SECRET}&alt=sse`],
    ['a GitHub token', `token ${key('ghp_')}`, `token ${SECRET}`],
    ['a GitHub fine-grained token', key('github_pat_', '11ABCDEFG0123456789_abcdefXYZ'), SECRET],
    ['a Slack token', key('xoxb-', '123456-abcdef'), SECRET],
    ['an AWS access-key id', `AKIA${'ABCDEFGHIJ123456'}`, SECRET],
    ['a Razorpay key', key('rzp_live_', 'Abc12345'), SECRET],
    ['words that merely contain a prefix', 'task-abcdefghijk risk-assessment-matrix desk-organizer', 'task-abcdefghijk risk-assessment-matrix desk-organizer'],
    ['prefixes without a key', 'sk-short xai-grok-2 gsk_tiny pplx-api AIza ghp_x AKIAshort', 'sk-short xai-grok-2 gsk_tiny pplx-api AIza ghp_x AKIAshort'],
    ['plain prose', 'Use a private key file and an API key from the console.', 'Use a private key file and an API key from the console.'],
  ])('%s', (_name, text, expected) => {
    expect(redactSecrets(text)).toBe(expected);
  });

  it('removes a known secret of any shape, and ignores one too short to be a key', () => {
    expect(redactSecrets(`mistral ${MISTRAL} again ${MISTRAL}`, [undefined, ` ${MISTRAL} `])).toBe(
      `mistral ${SECRET} again ${SECRET}`,
    );
    expect(redactSecrets('the word hunter2 stays', ['hunter2'])).toBe('the word hunter2 stays');
  });

  it('gives the same answer on every call (no state kept between texts)', () => {
    const text = `${OPENSSH} ${key('sk-proj-')}`;
    expect(redactSecrets(text)).toBe(redactSecrets(text));
    expect(hasKeyShapedToken(key('gsk_'))).toBe(true);
    expect(hasKeyShapedToken(key('gsk_'))).toBe(true);
    expect(hasKeyShapedToken('no keys here')).toBe(false);
  });
});

// A saved key of every provider the vault knows, each in that provider's own
// shape (Mistral's and DeepSeek's carry no prefix the filter could know).
const SAVED: Record<string, string> = {
  openai: key('sk-proj-', 'Zq9Xw8Vu7Ts6Rq5Po4Nm3Lk2'),
  anthropic: key('sk-ant-api03-', 'Qa1Ws2Ed3Rf4Tg5Yh6Uj7Ik8'),
  google: key('AIza', 'SyQ1w2E3r4T5y6U7i8O9p0_-x'),
  groq: key('gsk_', 'Pl0Ok9Ij8Uh7Yg6Tf5Rd4Es3'),
  xai: key('xai-', 'Mn1Bv2Cx3Zl4Kj5Hg6Fd7Sa8'),
  mistral: 'Q7w8E9r0T1y2U3i4O5p6A7s8D9f0G1h2',
  deepseek: 'f3a9c0d17b2e4c5a8d6e0b1c2d3e4f5a',
  openrouter: key('sk-or-v1-', 'Rt5Yu6Io7Pa8Sd9Fg0Hj1Kl2'),
  perplexity: key('pplx-', 'Zx1Cv2Bn3Mq4We5Rt6Yu7Io8'),
};
const MCP_TOKEN = 'mcp_T0k3n-for-the-wiki-server';
const ACCESS_TOKEN = 'opaque.Access.Token.0123456789';
const REFRESH_TOKEN = 'rfr_9f8e7d6c5b4a39281706';
const AWS_SECRET = 'wJalrXUtnFEMI/K7MDENG/bPxRfiCYzEXAMPLE01';
// A PEM body (64-character lines) whose begin line was cut off.
const PEM_LINES = ['MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj', 'MZtjx3aP8T3mW2kqLkKz8uFq0c0VtRS9yRZf1Ww6QeWbnJc4Wm0Q2yXl6nE3TbKq', 'AbCdEf1234=='];
const PEM_END = end('PRIVATE KEY');

describe('redactSecrets with what the app knows', () => {
  afterEach(() => {
    setKnownSecrets('key vault', []);
    setKnownSecrets('session', []);
  });

  function knowEverything() {
    setKnownSecrets('key vault', [...Object.values(SAVED), MCP_TOKEN]);
    setKnownSecrets('session', [ACCESS_TOKEN, REFRESH_TOKEN]);
  }

  it('covers a saved key of every provider the vault knows', () => {
    const needKeys = Object.values(PROVIDERS).filter((info) => info.requiresKey).map((info) => info.id);
    expect(Object.keys(SAVED).sort()).toEqual(needKeys.sort());
  });

  it.each(Object.entries(SAVED))('removes the saved %s key alone, inside a longer word and split over two lines', (_provider, saved) => {
    knowEverything();
    expect(redactSecrets(`$ cat key.txt\n${saved}\n`)).toBe(`$ cat key.txt\n${SECRET}\n`);
    expect(redactSecrets(`backup_${saved}_old.txt`)).toBe(`backup_${SECRET}_old.txt`);
    expect(redactSecrets(`${saved.slice(0, 12)}\n${saved.slice(12)}\ndone`)).toBe(`${SECRET}\ndone`);
    expect(redactSecrets(JSON.stringify({ out: `${saved.slice(0, 9)}\n  ${saved.slice(9)}` }))).toBe(JSON.stringify({ out: SECRET }));
  });

  it.each<[string, string, string]>([
    ['an MCP bearer token from the vault', `Authorization: Bearer ${MCP_TOKEN}`, `Authorization: Bearer ${SECRET}`],
    ['the session access token', `curl -H 'x-token: ${ACCESS_TOKEN}'`, `curl -H 'x-token: ${SECRET}'`],
    ['the session refresh token inside a word', `id${REFRESH_TOKEN}x`, `id${SECRET}x`],
    ['a Mistral key after a name joined with "_"', `MISTRAL_KEY_${SAVED.mistral}`, `MISTRAL_KEY_${SECRET}`],
    ['an unsaved OpenAI key after a name joined with "_"', `OPENAI_KEY_${key('sk-')}`, `OPENAI_KEY_${SECRET}`],
    ['an unsaved key split over two lines', `${key('sk-proj-')}\nQwErTy1234\n$ next`, `${SECRET}\n$ next`],
    ['an AWS secret access key alone', `secret: ${AWS_SECRET}`, `secret: ${SECRET}`],
    ['an AWS credentials file', `[default]\naws_access_key_id = ${'AKIA'}ABCDEFGHIJ123456\naws_secret_access_key = ${AWS_SECRET}`, `[default]\naws_access_key_id = ${SECRET}\naws_secret_access_key = ${SECRET}`],
    ['.env lines', 'API_TOKEN=abc123def456\nDB_PASSWORD=hunter2!\nDEBUG=1', `API_TOKEN=${SECRET}\nDB_PASSWORD=${SECRET}\nDEBUG=1`],
    ['quoted and exported values', `export CLIENT_SECRET="two words"\nSTRIPE_API_KEY='x9'`, `export CLIENT_SECRET="${SECRET}"\nSTRIPE_API_KEY='${SECRET}'`],
    ['NAME_KEY, TOKEN and PASSWORD names in any case', 'signing_key = s1 github_token=t2 MyPassword=p3 passwd=p4', `signing_key = ${SECRET} github_token=${SECRET} MyPassword=${SECRET} passwd=${SECRET}`],
    ['a PEM body without its begin line', ['Here it is:', ...PEM_LINES, PEM_END, 'Done.'].join('\n'), `Here it is:\n${KEY}\nDone.`],
    ['a PEM body without its begin line inside JSON', JSON.stringify({ out: [...PEM_LINES, PEM_END].join('\n') }), JSON.stringify({ out: KEY })],
    ['a PEM body cut mid-line after a label', `[1] ok: ${PEM_LINES[0].slice(20)}\n${PEM_LINES.slice(1).join('\n')}\n${PEM_END}`, `[1] ok: ${KEY}`],
    ['a PEM body whose lines were turned into blanks', `out ${PEM_LINES.join(' ')} ${PEM_END} end`, `out ${KEY} end`],
    ['a commit id stays', 'commit 3f786850e387550fdab836ed7e6dc881de23001b', 'commit 3f786850e387550fdab836ed7e6dc881de23001b'],
    ['ordinary assignments stay', 'PATH=/usr/bin KEYBOARD=us MONKEY_COUNT=3 TOKEN_URL=https://x.test/t', 'PATH=/usr/bin KEYBOARD=us MONKEY_COUNT=3 TOKEN_URL=https://x.test/t'],
    ['references and empty values stay', 'API_KEY=$API_KEY GITHUB_TOKEN=${GH} DB_PASSWORD= x == y', 'API_KEY=$API_KEY GITHUB_TOKEN=${GH} DB_PASSWORD= x == y'],
    ['a public key body with its lines stays', PUBLIC, PUBLIC],
    ['prose around a short last line stays', `Done\n${end('PUBLIC KEY')}`, `Done\n${end('PUBLIC KEY')}`],
  ])('%s', (_name, text, expected) => {
    knowEverything();
    expect(redactSecrets(text)).toBe(expected);
    // A second pass finds nothing more: placeholders are never taken for secrets.
    expect(redactSecrets(expected)).toBe(expected);
  });

  it('forgets what a source no longer holds, and keeps the other sources', () => {
    knowEverything();
    setKnownSecrets('session', [null, undefined]);
    expect(redactSecrets(`${ACCESS_TOKEN} ${SAVED.mistral}`)).toBe(`${ACCESS_TOKEN} ${SECRET}`);
    setKnownSecrets('key vault', ['short']);
    expect(redactSecrets(SAVED.mistral)).toBe(SAVED.mistral);
  });
});
