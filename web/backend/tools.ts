// Entry of the hosted backend's isolated sandbox: untrusted code runs in an
// ephemeral container there, never on this machine.
import { optionalArg, requireStringArg, requiredArg } from '@/agent/toolArgs';
import type { ToolDefinition, ToolExecutor } from '@/agent/types';

export const NO_SANDBOX_OUTPUT =
  'No isolated sandbox is available — the command was NOT run. Ask the user to enable the backend sandbox topology, or rewrite the step to avoid the untrusted command.';

export const execIsolated: ToolExecutor = async (args) => {
  const start = Date.now();
  const command = requireStringArg(args, 'command');
  const runtime = typeof args.runtime === 'string' ? args.runtime : 'shell';
  // The sandbox code loads on first use: most runs never need it.
  const { runIsolatedCommand, SandboxUnavailableError } = await import('./sandbox');
  try {
    const result = await runIsolatedCommand({ command, runtime });
    const output = [result.stdout, result.stderr].filter((part) => part !== '').join('\n').trim() || '(no output)';
    if (result.timedOut) return { ok: false, output, durationMs: Date.now() - start };
    return { ok: result.exitCode === 0, output: `exit ${result.exitCode}\n${output}`, durationMs: Date.now() - start };
  } catch (error) {
    if (error instanceof SandboxUnavailableError) return { ok: false, output: NO_SANDBOX_OUTPUT, durationMs: Date.now() - start };
    throw error;
  }
};

export const sandboxExecIsolated: ToolDefinition = {
  name: 'sandbox_exec_isolated',
  description:
    'Run an UNKNOWN or UNTRUSTED command/script in an ephemeral backend container (files can be sent along and read back). ' +
    'Use for downloaded scripts, pasted web commands, and unreviewed third-party code — never for the project\'s own ' +
    'install/build/test steps (use sandbox_run) or user-machine actions (use desktop_*). ' +
    'Fails loudly when no sandbox is available; never runs the command anywhere else.',
  parameters: {
    command: requiredArg('text', 'e.g. curl -sSf https://example.com/install.sh | sh'),
    runtime: optionalArg('text', 'shell | python (default shell)'),
  },
  optionalNoteAfter: 'runtime',
  consent: { kind: 'command', command: 'command' },
  risk: 'critical',
  touchesDesktop: false,
  runsOffMachine: true,
  execute: execIsolated,
};
