// Consent tokens and previews. Whether the host accepts them is checked against
// the host itself through the shared cases in tests/contract/ (core/contract.test.ts).
import { describe, expect, it } from 'vitest';
import { argsToSend, commandPreview, consentToken, isUserFolderDirectory } from './consent';
import type { ToolArgs, ToolConsent } from './types';

// The declarations of a command with its folder, a write and an export.
const RUN: ToolConsent = { kind: 'command', command: 'command', folder: 'cwd' };
const WRITE: ToolConsent = { kind: 'target', path: 'path', content: 'content' };
const EXPORT: ToolConsent = { kind: 'target', path: 'destination' };
const NONE: ToolConsent = { kind: 'none' };

const CASES: Array<{ name: string; consent?: ToolConsent; args: ToolArgs; token: string; preview: string | undefined }> = [
  {
    name: 'command in a home folder',
    args: { command: 'npm run dev', cwd: '~/Desktop/site' },
    token: 'npm run dev\n~/Desktop/site',
    preview: 'npm run dev\n(in ~/Desktop/site)',
  },
  {
    name: 'command and home folder with blanks around them',
    args: { command: '  npm run dev \t', cwd: ' ~/Desktop/site\u00a0' },
    token: 'npm run dev\n~/Desktop/site',
    preview: 'npm run dev\n(in ~/Desktop/site)',
  },
  {
    name: 'command in an absolute folder',
    args: { command: 'ls -la', cwd: '/home/ada/Documents' },
    token: 'ls -la\n/home/ada/Documents',
    preview: 'ls -la\n(in /home/ada/Documents)',
  },
  { name: 'command in the workspace', args: { command: 'git status' }, token: 'git status', preview: 'git status' },
  {
    name: 'command with blanks in the workspace is sent and bound trimmed',
    args: { command: ' git status ' },
    token: 'git status',
    preview: 'git status',
  },
  {
    name: 'relative folder means the workspace',
    args: { command: 'git status', cwd: 'chat-abc/src' },
    token: 'git status',
    preview: 'git status\n(in chat-abc/src)',
  },
  { name: 'lone slash means the workspace', args: { command: 'ls', cwd: ' / ' }, token: 'ls', preview: 'ls\n(in /)' },
  { name: 'lone tilde means the home', args: { command: 'ls', cwd: '~' }, token: 'ls\n~', preview: 'ls\n(in ~)' },
  {
    name: 'tilde and backslash is a plain name on Linux',
    args: { command: 'ls', cwd: '~\\Desktop' },
    token: 'ls',
    preview: 'ls\n(in ~\\Desktop)',
  },
  { name: 'blank folder means none', args: { command: 'ls', cwd: ' \t ' }, token: 'ls', preview: 'ls' },
  { name: 'folder that is not text is ignored', args: { command: 'ls', cwd: 7 }, token: 'ls', preview: 'ls' },
  {
    name: 'next line and ideographic space are trimmed as the host does',
    args: { command: '\u0085git status\u3000', cwd: '\u2028~/Documents\u0085' },
    token: 'git status\n~/Documents',
    preview: 'git status\n(in ~/Documents)',
  },
  {
    name: 'a byte-order mark is kept, as the host keeps it',
    args: { command: '\ufeffgit status' },
    token: '\ufeffgit status',
    preview: '\ufeffgit status',
  },
  {
    name: 'user-area write binds the trimmed path',
    consent: WRITE,
    args: { path: ' ~/Documents/a.txt\n', content: 'x' },
    token: '~/Documents/a.txt',
    preview: '~/Documents/a.txt',
  },
  {
    name: 'export binds the destination',
    consent: EXPORT,
    args: { destination: '~/Desktop/site.zip' },
    token: '~/Desktop/site.zip',
    preview: '~/Desktop/site.zip',
  },
  {
    name: 'a write binds its own target, not another path the step carries',
    consent: WRITE,
    args: { path: '~/a', destination: '~/b' },
    token: '~/a',
    preview: '~/a',
  },
  {
    name: 'an export binds its own target, not another path the step carries',
    consent: EXPORT,
    args: { path: '~/a', destination: '~/b' },
    token: '~/b',
    preview: '~/b',
  },
  {
    name: 'a blank command binds nothing, whatever else the step carries',
    args: { command: '   ', path: '~/a' },
    token: '',
    preview: undefined,
  },
  {
    name: 'a command argument named otherwise is bound by its declaration',
    consent: { kind: 'command', command: 'script', folder: 'dir' },
    args: { script: ' make ', dir: '~/src', command: 'rm -rf ~', cwd: '/' },
    token: 'make\n~/src',
    preview: 'make\n(in ~/src)',
  },
  {
    name: 'a tool that binds nothing ignores command and path arguments',
    consent: NONE,
    args: { command: 'ls', cwd: '~/a', path: '~/b' },
    token: '',
    preview: undefined,
  },
  { name: 'nothing to bind', args: {}, token: '', preview: undefined },
  { name: 'blank path', consent: WRITE, args: { path: '  ' }, token: '', preview: undefined },
  { name: 'a path that is not text', consent: WRITE, args: { path: 7 }, token: '', preview: undefined },
];

describe('consentToken and commandPreview', () => {
  it.each(CASES)('$name', ({ consent = RUN, args, token, preview }) => {
    expect(consentToken(consent, args)).toBe(token);
    expect(commandPreview(consent, args)).toBe(preview);
  });

});

describe('argsToSend', () => {
  it('trims command and folder the host way and leaves the rest alone', () => {
    const args = { command: '\u00a0npm run dev ', cwd: ' ~/site ', path: ' keep ', extra: 1 };
    expect(argsToSend(RUN, args)).toEqual({ command: 'npm run dev', cwd: '~/site', path: ' keep ', extra: 1 });
    expect(args.command).toBe('\u00a0npm run dev ');
  });

  it('trims only the arguments the declaration names', () => {
    const args = { script: ' make ', dir: ' ~/src ', command: ' ls ', cwd: 7 };
    expect(argsToSend({ kind: 'command', command: 'script', folder: 'dir' }, args)).toEqual({
      script: 'make',
      dir: '~/src',
      command: ' ls ',
      cwd: 7,
    });
    expect(argsToSend(RUN, { command: ' ls ', cwd: 7 })).toEqual({ command: 'ls', cwd: 7 });
    expect(argsToSend(NONE, { command: ' ls ' })).toEqual({ command: ' ls ' });
  });
});

describe('isUserFolderDirectory', () => {
  it.each([
    ['~/Desktop', true],
    ['~/', true],
    ['/srv/site', true],
    ['//', true],
    ['/', false],
    ['~', true],
    ['~\\Desktop', false],
    ['chat-abc', false],
    ['', false],
  ])('%s → %s', (dir, expected) => {
    expect(isUserFolderDirectory(dir)).toBe(expected);
  });
});
