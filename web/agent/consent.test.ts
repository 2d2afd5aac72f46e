// Consent tokens and previews. Whether the host accepts them is checked against
// the host itself through the shared cases in tests/contract/ (core/contract.test.ts).
import { describe, expect, it } from 'vitest';
import { argsToSend, commandPreview, consentToken, isUserFolderDirectory } from './consent';
import type { ToolArgs } from './types';

const CASES: Array<{ name: string; args: ToolArgs; token: string; preview: string | undefined }> = [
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
  { name: 'lone tilde means the workspace', args: { command: 'ls', cwd: '~' }, token: 'ls', preview: 'ls\n(in ~)' },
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
    args: { path: ' ~/Documents/a.txt\n', content: 'x' },
    token: '~/Documents/a.txt',
    preview: '~/Documents/a.txt',
  },
  {
    name: 'export binds the destination',
    args: { destination: '~/Desktop/site.zip' },
    token: '~/Desktop/site.zip',
    preview: '~/Desktop/site.zip',
  },
  { name: 'path wins over destination', args: { path: '~/a', destination: '~/b' }, token: '~/a', preview: '~/a' },
  { name: 'blank command falls back to the path', args: { command: '   ', path: '~/a' }, token: '~/a', preview: '~/a' },
  { name: 'nothing to bind', args: {}, token: '', preview: undefined },
  { name: 'blank path', args: { path: '  ' }, token: '', preview: undefined },
];

describe('consentToken and commandPreview', () => {
  it.each(CASES)('$name', ({ args, token, preview }) => {
    expect(consentToken(args)).toBe(token);
    expect(commandPreview(args)).toBe(preview);
  });

});

describe('argsToSend', () => {
  it('trims command and folder the host way and leaves the rest alone', () => {
    const args = { command: '\u00a0npm run dev ', cwd: ' ~/site ', path: ' keep ', extra: 1 };
    expect(argsToSend(args)).toEqual({ command: 'npm run dev', cwd: '~/site', path: ' keep ', extra: 1 });
    expect(args.command).toBe('\u00a0npm run dev ');
  });
});

describe('isUserFolderDirectory', () => {
  it.each([
    ['~/Desktop', true],
    ['~/', true],
    ['/srv/site', true],
    ['//', true],
    ['/', false],
    ['~', false],
    ['~\\Desktop', false],
    ['chat-abc', false],
    ['', false],
  ])('%s → %s', (dir, expected) => {
    expect(isUserFolderDirectory(dir)).toBe(expected);
  });
});
