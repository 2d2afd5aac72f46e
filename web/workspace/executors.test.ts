// The six wired tools through the registry's door and a fake host: what each
// sends, and how host replies and refusals become tool results.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { executeTool, findTool } from '@/agent/registry';
import type { ToolArgs, ToolResult } from '@/agent/types';
import { installFakeBridge, type FakeBridge } from '@/test/fakeBridge';
import { createTestDisk, type TestDisk } from './__fixtures__/testDisk';
import { PREVIEW_LIMIT } from './workspace';
import { NO_NETWORK_NOTE } from './executors';

const TIME_LIMIT = 'Command exceeded the 180s limit and was terminated.';
const CONVERSATION = 'conv-42';
const FOLDER = 'chat-conv-42';

let disk: TestDisk;
let bridge: FakeBridge;

beforeEach(() => {
  disk = createTestDisk();
  bridge = installFakeBridge(disk.handlers);
  // executeTool logs thrown failures; keep the test output clean.
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

function run(name: string, args: ToolArgs, consentToken?: string): Promise<ToolResult> {
  return executeTool(
    { name, args },
    consentToken === undefined ? { conversationId: CONVERSATION } : { conversationId: CONVERSATION, consentToken },
  );
}

function shellReply(stdout: string, stderr: string, exitCode: number, timedOut = false, truncated = false) {
  return () => ({ stdout, stderr, exit_code: exitCode, truncated, timed_out: timedOut });
}

const shellCalls = () => bridge.calls.filter((c) => c.cmd === 'run_shell_command').map((c) => c.args);

describe('wiring', () => {
  it.each([
    'sandbox_write_file',
    'sandbox_read_file',
    'sandbox_list_files',
    'sandbox_run',
    'desktop_run',
    'desktop_write_file',
    'workspace_export',
    'document_export',
  ])(
    '%s has a real executor',
    async (name) => {
      const result = await run(name, {});
      expect(result.output).not.toBe('This tool is not available in this build yet.');
    },
    60_000, // document_export loads its three writers on first use
  );

  it('never promises isolation in the texts the model reads', () => {
    for (const name of ['sandbox_write_file', 'sandbox_read_file', 'sandbox_list_files', 'sandbox_run']) {
      expect(findTool(name)?.description).not.toMatch(/isolated project|cannot touch|cannot affect/i);
    }
    expect(findTool('sandbox_run')?.description).toBe(
      'Run a build or test command in the project workspace folder, in a sandbox: it sees the system and the ' +
        "user's ordinary folders read-only, writes only this folder, and reaches the internet only when the user allows it.",
    );
  });
});

describe('sandbox_write_file', () => {
  it.each<[string, ToolArgs, string, string]>([
    ['content', { path: 'src/index.html', content: '<p>é</p>' }, '<p>é</p>', 'Wrote 8 bytes to src/index.html'],
    ['no content', { path: 'empty.txt' }, '', 'Wrote 0 bytes to empty.txt'],
    ['content that is not text', { path: 'n.json', content: 42 }, '', 'Wrote 0 bytes to n.json'],
  ])('writes %s', async (_name, args, written, output) => {
    const result = await run('sandbox_write_file', args);
    expect(result).toMatchObject({ ok: true, output });
    expect(result.durationMs).toBeGreaterThanOrEqual(0);
    expect(disk.files.get(`${FOLDER}/${String(args.path)}`)).toBe(written);
  });

  it.each<[string, ToolArgs, string]>([
    ['a missing path', { content: 'x' }, 'Tool argument "path" must be a non-empty string.'],
    ['an absolute path', { path: '/etc/hosts', content: 'x' }, 'Absolute paths are not allowed in the sandbox: "/etc/hosts"'],
    ['a climbing path', { path: '../x', content: 'x' }, 'Paths cannot traverse outside the sandbox: "../x"'],
  ])('fails for %s before the host is asked', async (_name, args, output) => {
    await expect(run('sandbox_write_file', args)).resolves.toMatchObject({ ok: false, output });
    expect(bridge.calls).toEqual([]);
  });

  it('answers a host failure with its sentence', async () => {
    bridge.handlers.write_file_content = () => {
      throw "Could not write 'a.txt': No space left on device (os error 28)";
    };
    await expect(run('sandbox_write_file', { path: 'a.txt', content: 'x' })).resolves.toMatchObject({
      ok: false,
      output: "Could not write 'a.txt': No space left on device (os error 28)",
    });
  });
});

describe('sandbox_read_file', () => {
  it.each([
    ['a whole file', 'hello\nworld', 'hello\nworld'],
    ['an empty file', '', ''],
    ['a 300,000-character file', 'q'.repeat(300_000), `${'q'.repeat(PREVIEW_LIMIT)}\n\n[truncated]`],
  ])('answers %s', async (_name, content, output) => {
    disk.files.set(`${FOLDER}/notes.md`, content);
    await expect(run('sandbox_read_file', { path: 'notes.md' })).resolves.toMatchObject({ ok: true, output });
    expect(bridge.calls[0].args).toEqual({ path: `${FOLDER}/notes.md` });
  });

  it('answers the host refusal of a large file', async () => {
    bridge.handlers.read_file = () => {
      throw "'big.bin' is 3000000 bytes, above the 2097152 byte limit.";
    };
    await expect(run('sandbox_read_file', { path: 'big.bin' })).resolves.toMatchObject({
      ok: false,
      output: "'big.bin' is 3000000 bytes, above the 2097152 byte limit.",
    });
  });
});

describe('sandbox_list_files', () => {
  it('lists every file one per line', async () => {
    for (const file of ['a/b/c/d/f.txt', 'a/b/c/d/e/f.txt', 'node_modules/x.js', 'lib/node_modules/y.js', 'index.html']) {
      disk.files.set(`${FOLDER}/${file}`, '');
    }
    await expect(run('sandbox_list_files', {})).resolves.toMatchObject({
      ok: true,
      output: 'a/b/c/d/f.txt\nindex.html',
    });
  });

  it('says so when the workspace is empty or missing', async () => {
    await expect(run('sandbox_list_files', {})).resolves.toMatchObject({ ok: true, output: '(workspace is empty)' });
  });
});

const NO_NETWORK = NO_NETWORK_NOTE;
const HIDDEN_KEY =
  'The sandbox hides ~/.ssh/id_rsa from this step, so it reads as missing or empty; approve a run in one of your ' +
  'folders whose command names it to let the step use it.';

describe('sandbox_run', () => {
  it.each<[string, () => unknown, boolean, string]>([
    ['a clean exit without output', shellReply('', '', 0), true, 'exit 0\n(no output)'],
    ['output on both streams', shellReply('compiled\n', 'warning: x\n', 0), true, 'exit 0\ncompiled\n\nwarning: x'],
    ['only blanks', shellReply('  \n', '\t', 0), true, 'exit 0\n(no output)'],
    ['a failing exit', shellReply('', 'error TS2304\n', 2), false, 'exit 2\nerror TS2304'],
    ['a negative exit code', shellReply('', '', -1073741819), false, 'exit -1073741819\n(no output)'],
    ['truncated output', shellReply('x'.repeat(65_536), '', 0, false, true), true, `exit 0\n${'x'.repeat(65_536)}`],
    ['a time-out', shellReply('', TIME_LIMIT, -1, true), false, TIME_LIMIT],
    [
      'the sandbox saying the step has no network, after a long output',
      shellReply('Collecting x\n'.repeat(400), `${NO_NETWORK}\nERROR: No matching distribution found for x\n`, 1),
      false,
      `${NO_NETWORK}\nexit 1\n${'Collecting x\n'.repeat(400)}\nERROR: No matching distribution found for x`,
    ],
    [
      'the sandbox naming a hidden place',
      shellReply('', `${HIDDEN_KEY}\ncat: /home/u/.ssh/id_rsa: No such file or directory\n`, 1),
      false,
      `${HIDDEN_KEY}\nexit 1\ncat: /home/u/.ssh/id_rsa: No such file or directory`,
    ],
    [
      'a program printing a look-alike line after its own output',
      shellReply('', `oops\n${NO_NETWORK}\n`, 1),
      false,
      `exit 1\noops\n${NO_NETWORK}`,
    ],
  ])('answers %s', async (name, reply, ok, output) => {
    bridge.handlers.run_shell_command = reply;
    const result = await run('sandbox_run', { command: 'npm run build' }, 'npm run build');
    expect(result).toMatchObject({ ok, output });
    // Only the host's own line, first, says the step failed for want of the network.
    expect(result.neededNetwork === true).toBe(name.startsWith('the sandbox saying the step has no network'));
  });

  it('runs the trimmed command in the workspace folder with the consent token', async () => {
    bridge.handlers.run_shell_command = shellReply('', '', 0);
    await run('sandbox_run', { command: '\u00a0npm test\n', cwd: '~/Desktop' }, 'npm test');
    await run('sandbox_run', { command: 'ls' });
    expect(shellCalls()).toEqual([
      { command: 'npm test', consentToken: 'npm test', workingDirectory: FOLDER, network: false },
      { command: 'ls', consentToken: '', workingDirectory: FOLDER, network: false },
    ]);
  });

  it('sends every command its token, and asks for the network only for a workspace step the user allowed', async () => {
    bridge.handlers.run_shell_command = shellReply('', '', 0);
    const context = (consented?: boolean) => ({
      conversationId: CONVERSATION,
      consentToken: 'python3 rd.py',
      ...(consented === undefined ? {} : { consented }),
    });
    for (const tool of ['sandbox_run', 'desktop_run']) {
      for (const consented of [false, undefined, true]) {
        await executeTool({ name: tool, args: { command: 'python3 rd.py' } }, context(consented));
      }
    }
    // A run on the real machine has the user's own network whatever its consent.
    expect(shellCalls().map((c) => [c?.consentToken, c?.network])).toEqual([
      ['python3 rd.py', false],
      ['python3 rd.py', false],
      ['python3 rd.py', true],
      ['python3 rd.py', undefined],
      ['python3 rd.py', undefined],
      ['python3 rd.py', undefined],
    ]);
  });

  it.each<[string, ToolArgs]>([
    ['a missing command', {}],
    ['a blank command', { command: ' \u2003 ' }],
  ])('refuses %s without running anything', async (_name, args) => {
    await expect(run('sandbox_run', args)).resolves.toMatchObject({
      ok: false,
      output: 'Tool argument "command" must be a non-empty string.',
    });
    expect(shellCalls()).toEqual([]);
  });

  it('answers a host refusal with its sentence', async () => {
    const refusal =
      'Consent required: this command was not approved by the user. Reason: Changes version control state, which may publish your code.';
    bridge.handlers.run_shell_command = () => {
      throw refusal;
    };
    await expect(run('sandbox_run', { command: 'git push' }, 'git push ')).resolves.toMatchObject({
      ok: false,
      output: refusal,
    });
  });
});

describe('desktop_run', () => {
  it.each<[string, () => unknown, boolean, string]>([
    ['a clean exit', shellReply('v20.11.0\n', '', 0), true, 'exit 0\nv20.11.0'],
    ['a failing exit', shellReply('', 'fatal: not a git repository\n', 128), false, 'exit 128\nfatal: not a git repository'],
    ['a time-out', shellReply('', TIME_LIMIT, -1, true), false, `exit -1\n${TIME_LIMIT}`],
    // A time-out reported with exit 0 still failed.
    ['a time-out with exit 0', shellReply('', TIME_LIMIT, 0, true), false, `exit 0\n${TIME_LIMIT}`],
  ])('answers %s', async (_name, reply, ok, output) => {
    bridge.handlers.run_shell_command = reply;
    await expect(run('desktop_run', { command: 'node --version' }, 'node --version')).resolves.toMatchObject({
      ok,
      output,
    });
  });

  it.each<[string, unknown, string]>([
    ['no cwd', undefined, FOLDER],
    ['a blank cwd', ' \u3000 ', FOLDER],
    ['a cwd that is not text', 7, FOLDER],
    ['a home cwd', '~/Desktop/app', '~/Desktop/app'],
    ['the home itself', '~', '~'],
    ['a padded cwd', '\t~/Desktop/app\u00a0', '~/Desktop/app'],
    ['an absolute cwd', '/srv/site', '/srv/site'],
    // Any other folder lies in this conversation's own folder, never in another's.
    ['a relative cwd', 'src', `${FOLDER}/src`],
    ["another conversation's folder by name", 'chat-other/src', `${FOLDER}/chat-other/src`],
  ])('runs with %s', async (_name, cwd, workingDirectory) => {
    bridge.handlers.run_shell_command = shellReply('', '', 0);
    const args: ToolArgs = cwd === undefined ? { command: 'git status' } : { command: 'git status', cwd };
    await run('desktop_run', args, 'token');
    // Wherever it runs, it runs on the real machine.
    expect(shellCalls()).toEqual([{ command: 'git status', consentToken: 'token', workingDirectory, onRealMachine: true }]);
  });

  it('refuses a relative cwd that climbs out of the conversation, without running anything', async () => {
    await expect(run('desktop_run', { command: 'ls', cwd: '../chat-other' }, 'token')).resolves.toMatchObject({
      ok: false,
      output: 'Paths cannot traverse outside the sandbox: "../chat-other"',
    });
    expect(shellCalls()).toEqual([]);
  });
});

describe('desktop_write_file', () => {
  it('writes through write_user_file with the consent token', async () => {
    bridge.handlers.write_user_file = () => null;
    await expect(
      run('desktop_write_file', { path: '~/Documents/a.txt', content: 'hello' }, '~/Documents/a.txt'),
    ).resolves.toMatchObject({ ok: true, output: 'Wrote 5 bytes to ~/Documents/a.txt' });
    expect(bridge.calls).toEqual([
      {
        cmd: 'write_user_file',
        args: { path: '~/Documents/a.txt', content: 'hello', consentToken: '~/Documents/a.txt' },
      },
    ]);
  });

  it('sends an empty token without approval and answers the host refusal', async () => {
    bridge.handlers.write_user_file = (args) => {
      if (args?.consentToken === '') throw 'Invalid request: this write was never approved by the user';
      return null;
    };
    await expect(run('desktop_write_file', { path: '~/Desktop/x.txt' })).resolves.toMatchObject({
      ok: false,
      output: 'Invalid request: this write was never approved by the user',
    });
    expect(bridge.calls[0].args).toEqual({ path: '~/Desktop/x.txt', content: '', consentToken: '' });
  });
});
