// The secret filter: private-key blocks, whole or cut off, and key-shaped
// tokens become placeholders; everything around them stays as it was.
import { describe, expect, it } from 'vitest';
import { hasKeyShapedToken, PRIVATE_KEY_PLACEHOLDER as KEY, redactSecrets, SECRET_PLACEHOLDER as SECRET } from './secretFilter';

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
