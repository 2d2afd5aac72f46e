// Potential secrets: credential-like argument names and vendor key formats.
import { describe, expect, it } from 'vitest';
import { findSecretArgs, mayHoldSecret } from './secrets';

// Built from pieces so no complete key-shaped literal sits in the source.
const OPENAI = ['sk', 'proj', 'Abc123_def-456'].join('-');
const GITHUB = 'ghp' + '_' + 'a1B2c3D4e5F6';
const SLACK = 'xoxb' + '-' + '123456-abcdef';
const AWS = 'AKIA' + 'ABCDEFGHIJ123456';
const RAZORPAY = 'rzp' + '_live_' + 'Abc12345';
const GOOGLE = 'AIza' + 'SyA1b2C3d4E5f6G7h8I9j0_-';

describe('findSecretArgs', () => {
  it.each<[Record<string, unknown>, string[]]>([
    [{ apiKey: 'anything' }, ['apiKey']],
    [{ API_KEY: 'x', api_key: 'y', 'api-key': 'z' }, ['API_KEY', 'api_key', 'api-key']],
    [{ db_password: 'p', passwd: 'p', pwd: 'p' }, ['db_password', 'passwd', 'pwd']],
    [{ githubToken: 'x', clientSecret: 'x', private_key: 'x', authKey: 'x', accessKey: 'x', sessionKey: 'x', bearer: 'x' },
      ['githubToken', 'clientSecret', 'private_key', 'authKey', 'accessKey', 'sessionKey', 'bearer']],
    [{ apiKey: '' }, []],
    [{ apiKey: 12345678 }, []],
    [{ apiKey: { nested: 'x' } }, []],
    [{ config: { password: 'nested is not searched' } }, []],
    [{ text: `export OPENAI_API_KEY=${OPENAI}` }, ['text']],
    [{ content: `token ${GITHUB}` }, ['content']],
    [{ value: SLACK }, ['value']],
    [{ value: AWS }, ['value']],
    [{ value: RAZORPAY }, ['value']],
    [{ value: GOOGLE }, ['value']],
    [{ command: 'git push', url: 'https://example.com', text: 'hello' }, []],
    [{ text: 'sk-short' }, []],
    [{ text: 'task-abcdefghijk' }, []],
    [{ text: 'ghp_short' }, []],
    [{ text: 'AKIA' + 'abcdefghij123456' }, []],
    [{ text: 'AIza' + 'tooShort' }, []],
    [{ text: 'rzp_prod_Abc12345' }, []],
    [{ url: 'https://a.test', text: `x ${GITHUB}`, password: 'p' }, ['text', 'password']],
  ])('%j → %j', (args, keys) => {
    expect(findSecretArgs(args)).toEqual(keys);
  });
});

describe('mayHoldSecret', () => {
  it.each<[string, boolean]>([
    ['The user deploys with Vercel.', false],
    ['Prefers TypeScript and pnpm.', false],
    ['GitHub account: mira-okonjo', false],
    [`Their OpenAI key is ${OPENAI}`, true],
    [`Uses ${GITHUB} for CI`, true],
    ['The database password is hunter2', true],
    ['Their API key for the weather service is stored in .env', true],
    ['Signs commits with a private-key file', true],
    ['Uses an access key for the bucket', true],
  ])('%j → %s', (text, expected) => {
    expect(mayHoldSecret(text)).toBe(expected);
  });
});
