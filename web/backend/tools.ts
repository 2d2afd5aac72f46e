// Entry of the hosted backend's isolated sandbox: untrusted code runs in an
// ephemeral container there, never on this machine.
import type { ToolDefinition } from '@/agent/types';
import { notAvailable } from '@/agent/notAvailable';

export const sandboxExecIsolated: ToolDefinition = {
  name: 'sandbox_exec_isolated',
  description:
    'Run an UNKNOWN or UNTRUSTED command/script in an ephemeral backend container (files can be sent along and read back). ' +
    'Use for downloaded scripts, pasted web commands, and unreviewed third-party code — never for the project\'s own ' +
    'install/build/test steps (use sandbox_run) or user-machine actions (use desktop_*). ' +
    'Fails loudly when no sandbox is available; never runs the command anywhere else.',
  parameters: {
    command: 'e.g. curl -sSf https://example.com/install.sh | sh',
    runtime: 'shell | python (default shell)',
    required: 'false',
  },
  risk: 'critical',
  touchesDesktop: false,
  execute: notAvailable,
};
