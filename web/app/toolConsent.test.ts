// What each installed tool binds its approval to, what it hands the host's
// command grade, and that a tool which runs a program or writes a user file
// on this machine says so in its declaration.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApprovalPolicy } from '@/agent/approvalPolicy';
import { validateSteps } from '@/agent/planner';
import { executeTool, findTool, registeredTools } from '@/agent/registry';
import type { ArgumentType, ToolArgs } from '@/agent/types';
import { installFakeBridge } from '@/test/fakeBridge';

const names = [...new Set(registeredTools().map((t) => t.name))];

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// What approving each tool's step binds, and which text goes to the host's
// command grade, with every argument the tool lists set to " ~/<key> ".
const BINDINGS: Readonly<Record<string, { token: string; graded?: string }>> = {
  sandbox_write_file: { token: '~/path' },
  sandbox_read_file: { token: '~/path' },
  sandbox_run: { token: '~/command', graded: ' ~/command ' },
  sandbox_exec_isolated: { token: '~/command' },
  desktop_run: { token: '~/command\n~/cwd', graded: ' ~/command ' },
  desktop_write_file: { token: '~/path' },
  workspace_export: { token: '~/destination' },
  document_export: { token: '~/destination' },
};

describe('consent token and command grade of every tool', () => {
  it.each(names)('%s', async (name) => {
    const graded: unknown[] = [];
    installFakeBridge({
      assess_command: (args) => {
        graded.push(args?.command);
        return { risk: 'low', requires_consent: false, reason: 'fine' };
      },
    });
    const keys = Object.keys(findTool(name)!.parameters);
    const args = Object.fromEntries(keys.map((key) => [key, ` ~/${key} `]));
    const [step] = await validateSteps([{ tool: name, description: 'd', args }]);
    const approveAll = { request: async () => ({ kind: 'approve' as const }) };
    const { consentToken } = await new ApprovalPolicy(approveAll, true, 'trusting').authorize(step);
    const expected = BINDINGS[name] ?? { token: '' };
    expect(consentToken).toBe(expected.token);
    expect(graded).toEqual(expected.graded === undefined ? [] : [expected.graded]);
  });
});

// Host commands that run a program on this machine, and those that write
// where the user keeps files; each checks the step's consent token.
const RUNS_A_PROGRAM = new Set(['run_shell_command']);
const WRITES_A_USER_FILE = new Set(['write_user_file', 'write_user_file_bytes', 'export_workspace']);

const SAMPLE_OF: Record<ArgumentType, unknown> = { text: 'sample', number: 1, boolean: true, list: ['a'] };
// Values an executor checks before it reaches the host.
const SAMPLE_ARGS: Readonly<Record<string, ToolArgs>> = {
  sandbox_run: { command: 'ls' },
  desktop_run: { command: 'ls', cwd: '~/Documents' },
  desktop_write_file: { path: '~/notes.txt', content: 'hi' },
  workspace_export: { destination: '~/site.zip' },
  document_export: { format: 'pdf', title: 'T', markdown: '# T', destination: '~/t.pdf' },
};

describe('a tool that acts on this machine declares it', () => {
  it.each(names)('%s', async (name) => {
    const tool = findTool(name)!;
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    // No tool may reach a real browser or server from here.
    vi.stubGlobal('fetch', () => Promise.reject(new TypeError('no network in this test')));
    vi.stubGlobal('WebSocket', undefined);
    const bridge = installFakeBridge({
      get_workspace_root: () => '/tmp/orvane-test-workspaces',
      write_file_content: () => null,
      run_shell_command: () => ({ stdout: '', stderr: '', exit_code: 0, timed_out: false }),
    });
    const declared = Object.entries(tool.parameters).map(([key, { type }]) => [key, SAMPLE_OF[type]]);
    const args = { ...Object.fromEntries(declared), ...SAMPLE_ARGS[name] };
    await executeTool({ name, args }, { conversationId: 'conv-1', consentToken: 'token', consented: true });

    const called = new Set(bridge.calls.map((call) => call.cmd));
    const runs = [...called].some((cmd) => RUNS_A_PROGRAM.has(cmd));
    const writes = [...called].some((cmd) => WRITES_A_USER_FILE.has(cmd));
    if (runs) expect(tool.consent.kind).toBe('command');
    if (writes) expect(tool.consent.kind).toBe('target');
    // A declared command on this machine is one that runs.
    if (tool.consent.kind === 'command' && !tool.runsOffMachine) expect(runs).toBe(true);
  });
});
