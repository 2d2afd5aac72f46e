// The project workspace against a fake host: folder naming, page-side path
// checks, the host commands each member sends, previews, the file tree and
// the command runner's reply mapping.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import { installFakeBridge, type FakeBridge } from '@/test/fakeBridge';
import { TEST_ROOT, createTestDisk, type TestDisk } from './__fixtures__/testDisk';
import {
  CONVERSATION_ID_REQUIRED,
  FILE_PATH_REQUIRED,
  NULL_BYTE_IN_PATH,
  PREVIEW_LIMIT,
  ProjectWorkspace,
  getWorkspace,
  workspacePrefix,
} from './workspace';

let disk: TestDisk;
let bridge: FakeBridge;

beforeEach(() => {
  disk = createTestDisk();
  bridge = installFakeBridge(disk.handlers);
});

afterEach(() => {
  vi.restoreAllMocks();
});

const sentCommands = () => bridge.calls.map((c) => c.cmd);

describe('workspacePrefix', () => {
  it.each([
    ['chat/7 ü', 'chat-chat7'],
    ['conv_1-A', 'chat-conv_1-A'],
    ['a'.repeat(70), `chat-${'a'.repeat(64)}`],
    [`${'.'.repeat(10)}${'b'.repeat(64)}x`, `chat-${'b'.repeat(64)}`],
  ])('%j → %j', (id, prefix) => {
    expect(workspacePrefix(id)).toBe(prefix);
    expect(new ProjectWorkspace(id).prefix).toBe(prefix);
  });

  it.each(['', '!?/.. ü'])('throws for %j, which keeps no character', (id) => {
    expect(() => new ProjectWorkspace(id)).toThrow(CONVERSATION_ID_REQUIRED);
  });
});

describe('getWorkspace', () => {
  it('hands out one object per exact id', () => {
    const first = getWorkspace('cache-test-1');
    expect(getWorkspace('cache-test-1')).toBe(first);
    expect(first.conversationId).toBe('cache-test-1');
    // Ids that sanitise alike get their own objects over one shared folder.
    const twin = getWorkspace('cache-test-1!');
    expect(twin).not.toBe(first);
    expect(twin.prefix).toBe(first.prefix);
  });
});

describe('scoped', () => {
  const workspace = new ProjectWorkspace('abc');

  it.each([
    ['src/index.html', 'chat-abc/src/index.html'],
    ['src\\index.html', 'chat-abc/src/index.html'],
    ['  notes.md\t', 'chat-abc/notes.md'],
    // Empty and "." segments are the host's to judge.
    ['./a//b', 'chat-abc/./a//b'],
    ['..a/b..', 'chat-abc/..a/b..'],
    ['\u00a0a.txt\u3000', 'chat-abc/a.txt'],
  ])('%j → %j', (path, host) => {
    expect(workspace.scoped(path)).toBe(host);
  });

  it.each([
    ['', FILE_PATH_REQUIRED],
    [' \u2003 ', FILE_PATH_REQUIRED],
    ['a\0b', NULL_BYTE_IN_PATH],
    ['C:\\x', 'Absolute paths are not allowed in the sandbox: "C:\\x"'],
    ['\\x', 'Absolute paths are not allowed in the sandbox: "\\x"'],
    ['/x', 'Absolute paths are not allowed in the sandbox: "/x"'],
    [' /etc/passwd', 'Absolute paths are not allowed in the sandbox: " /etc/passwd"'],
    ['d:relative', 'Absolute paths are not allowed in the sandbox: "d:relative"'],
    ['a/../b', 'Paths cannot traverse outside the sandbox: "a/../b"'],
    ['..\\b', 'Paths cannot traverse outside the sandbox: "..\\b"'],
    ['a/..', 'Paths cannot traverse outside the sandbox: "a/.."'],
  ])('refuses %j', (path, message) => {
    expect(() => workspace.scoped(path)).toThrow(message);
  });

  it('fails on the page before any command is sent', async () => {
    await expect(workspace.writeFile('../escape.sh', 'x')).rejects.toThrow('Paths cannot traverse outside the sandbox');
    await expect(workspace.readFile('/etc/passwd')).rejects.toThrow('Absolute paths are not allowed');
    await expect(workspace.run('ls', '', '../up')).rejects.toThrow('Paths cannot traverse outside the sandbox');
    expect(bridge.calls).toEqual([]);
  });
});

describe('absoluteRoot and ensure', () => {
  it('asks the host for the root once and appends the folder name', async () => {
    const workspace = new ProjectWorkspace('abc');
    await expect(workspace.absoluteRoot()).resolves.toBe(`${TEST_ROOT}/chat-abc`);
    await expect(workspace.absoluteRoot()).resolves.toBe(`${TEST_ROOT}/chat-abc`);
    expect(sentCommands()).toEqual(['get_workspace_root']);
  });

  it('rewrites the marker file with the id and a fresh UTC time on every call', async () => {
    vi.useFakeTimers({ now: new Date('2025-03-04T05:06:07.089Z'), toFake: ['Date'] });
    try {
      const workspace = new ProjectWorkspace('chat/7 ü');
      await expect(workspace.ensure()).resolves.toBe(`${TEST_ROOT}/chat-chat7`);
      expect(disk.files.get('chat-chat7/.orvane-workspace')).toBe(
        'conversation: chat/7 ü\ncreated: 2025-03-04T05:06:07.089Z\n',
      );
      vi.setSystemTime(new Date('2025-03-05T00:00:00.000Z'));
      await workspace.ensure();
      expect(disk.files.get('chat-chat7/.orvane-workspace')).toBe(
        'conversation: chat/7 ü\ncreated: 2025-03-05T00:00:00.000Z\n',
      );
    } finally {
      vi.useRealTimers();
    }
  });

  it('passes a host refusal on as its sentence', async () => {
    bridge.handlers.get_workspace_root = () => {
      throw 'Invalid request: no local data directory on this system';
    };
    await expect(new ProjectWorkspace('abc').ensure()).rejects.toBe(
      'Invalid request: no local data directory on this system',
    );
  });
});

describe('files', () => {
  it('writes through write_file_content and logs the size', async () => {
    const debug = vi.spyOn(logger, 'debug').mockImplementation(() => {});
    await new ProjectWorkspace('abc').writeFile('src\\app.ts', 'export {};');
    expect(bridge.calls).toEqual([
      { cmd: 'write_file_content', args: { path: 'chat-abc/src/app.ts', content: 'export {};' } },
    ]);
    expect(debug).toHaveBeenCalledWith('sandbox.write', { path: 'chat-abc/src/app.ts', bytes: 10 });
  });

  it.each([
    ['a short file', 'hello', 'hello', false],
    ['a file of exactly the limit', 'x'.repeat(PREVIEW_LIMIT), 'x'.repeat(PREVIEW_LIMIT), false],
    ['a 300,000-character file', 'y'.repeat(300_000), 'y'.repeat(PREVIEW_LIMIT), true],
    // Cutting between the halves of 😀 would send half a character.
    ['a cut inside a character', `${'z'.repeat(PREVIEW_LIMIT - 1)}😀tail`, 'z'.repeat(PREVIEW_LIMIT - 1), true],
  ])('previews %s', async (_name, content, shown, truncated) => {
    disk.files.set('chat-abc/f.txt', content);
    await expect(new ProjectWorkspace('abc').readForPreview('f.txt')).resolves.toEqual({ content: shown, truncated });
  });

  it('lists a folder in the host order, the workspace folder for an empty path', async () => {
    disk.files.set('chat-abc/b.txt', 'bb');
    disk.files.set('chat-abc/a/x.txt', 'x');
    const workspace = new ProjectWorkspace('abc');
    await expect(workspace.list()).resolves.toEqual([
      { name: 'a', isDirectory: true, sizeBytes: 4096 },
      { name: 'b.txt', isDirectory: false, sizeBytes: 2 },
    ]);
    await expect(workspace.list('a')).resolves.toEqual([{ name: 'x.txt', isDirectory: false, sizeBytes: 1 }]);
    expect(bridge.calls.map((c) => c.args)).toEqual([{ path: 'chat-abc' }, { path: 'chat-abc/a' }]);
  });

  it('reads a null listing as no entries', async () => {
    bridge.handlers.list_directory = () => null;
    await expect(new ProjectWorkspace('abc').list()).resolves.toEqual([]);
  });
});

describe('tree', () => {
  const paths = (files: string[]) => Object.fromEntries(files.map((f) => [`chat-abc/${f}`, f]));

  it('finds files at most four folders deep and never enters dependency or build folders', async () => {
    disk = createTestDisk(
      paths([
        'a/b/c/d/f.txt',
        'a/b/c/d/e/f.txt',
        'node_modules/x/index.js',
        'src/node_modules/y.js',
        'src/.git/HEAD',
        'dist/out.js',
        'web/.next/b.js',
        'rs/target/debug/app',
        'py/__pycache__/m.pyc',
        'src/main.ts',
        'README.md',
        '.env.example',
        'Z.txt',
        'dist.txt',
      ]),
    );
    installFakeBridge(disk.handlers);
    await expect(new ProjectWorkspace('abc').tree()).resolves.toEqual([
      '.env.example',
      'README.md',
      'Z.txt',
      'a/b/c/d/f.txt',
      'dist.txt',
      'src/main.ts',
    ]);
  });

  it('honours a smaller depth and skips folders it cannot list', async () => {
    disk = createTestDisk(paths(['top.txt', 'one/two.txt', 'one/deeper/three.txt', 'locked/secret.txt']));
    disk.unreadable.add('chat-abc/locked');
    installFakeBridge(disk.handlers);
    const workspace = new ProjectWorkspace('abc');
    await expect(workspace.tree(1)).resolves.toEqual(['one/two.txt', 'top.txt']);
    await expect(workspace.tree(0)).resolves.toEqual(['top.txt']);
  });

  it('is empty for a workspace folder that does not exist yet', async () => {
    await expect(new ProjectWorkspace('abc').tree()).resolves.toEqual([]);
  });
});

describe('run', () => {
  const reply = { stdout: 'built\n', stderr: '', exit_code: 0, truncated: true, timed_out: false };

  it.each<[string, [string, string, string?, string?, boolean?], string]>([
    ['the workspace folder by default', ['npm test', 'npm test'], 'chat-abc'],
    ['a folder inside it', ['npm test', '', 'web\\app'], 'chat-abc/web/app'],
    ['an absolute folder as given', ['git push', 'git push\n~/Desktop/app', '', '~/Desktop/app'], '~/Desktop/app'],
    ['an absolute folder over a relative one', ['ls', '', 'web', '/home/user/Documents'], '/home/user/Documents'],
    ['the workspace folder, asking for the network', ['pip install x', 'pip install x', '', undefined, true], 'chat-abc'],
  ])('runs in %s', async (_name, [command, token, relative, absolute, network], workingDirectory) => {
    bridge.handlers.run_shell_command = () => reply;
    const output = await new ProjectWorkspace('abc').run(command, token, relative, absolute, undefined, { network });
    expect(bridge.calls).toEqual([
      { cmd: 'run_shell_command', args: { command, consentToken: token, workingDirectory, network: network === true } },
    ]);
    expect(output).toEqual({ stdout: 'built\n', stderr: '', exitCode: 0, truncated: true, timedOut: false });
  });

  it('on Stop asks the host to end the run it named, and lets go of the signal afterwards', async () => {
    let finish: (value: unknown) => void = () => undefined;
    bridge.handlers.run_shell_command = () => new Promise((resolve) => (finish = resolve));
    bridge.handlers.cancel_shell_command = () => {
      finish({ stdout: '', stderr: 'The command was stopped before it finished.', exit_code: -1, truncated: false, timed_out: false });
      return null;
    };
    const controller = new AbortController();
    const running = new ProjectWorkspace('abc').run('sleep 60', 'sleep 60', '', undefined, controller.signal);
    await vi.waitFor(() => expect(sentCommands()).toEqual(['run_shell_command']));
    controller.abort();
    await expect(running).resolves.toMatchObject({ exitCode: -1, timedOut: false });
    const [run, cancel] = bridge.calls;
    expect(run.args).toMatchObject({ command: 'sleep 60', workingDirectory: 'chat-abc' });
    expect(typeof (run.args as { runId?: unknown }).runId).toBe('string');
    expect(cancel).toEqual({ cmd: 'cancel_shell_command', args: { runId: (run.args as { runId: string }).runId } });
    // A second run on the same signal gets its own id; a signal already fired stops it at once.
    bridge.handlers.run_shell_command = () => reply;
    await new ProjectWorkspace('abc').run('ls', '', '', undefined, controller.signal);
    const ids = bridge.calls.filter((c) => c.cmd !== 'list_directory').map((c) => (c.args as { runId: string }).runId);
    expect(ids).toHaveLength(4);
    expect(ids[2]).not.toBe(ids[0]);
    expect(ids[3]).toBe(ids[2]);
  });

  it('maps a time-out and a negative exit code', async () => {
    bridge.handlers.run_shell_command = () => ({
      stdout: '',
      stderr: 'Command exceeded the 180s limit and was terminated.',
      exit_code: -1,
      truncated: false,
      timed_out: true,
    });
    await expect(new ProjectWorkspace('abc').run('sleep 999', '')).resolves.toEqual({
      stdout: '',
      stderr: 'Command exceeded the 180s limit and was terminated.',
      exitCode: -1,
      truncated: false,
      timedOut: true,
    });
  });
});
