// Untrusted commands run in an ephemeral container of the hosted backend,
// never on this machine: without a sandbox the call fails loudly instead.
import { BackendRequestError, type BackendClient, backendClient } from './client';

export class SandboxUnavailableError extends Error {
  override name = 'SandboxUnavailableError';
}

export interface IsolatedCommand {
  command: string;
  runtime?: string;
  inputFiles?: Record<string, string>;
  outputPaths?: string[];
  timeoutSeconds?: number;
}

export interface IsolatedCommandResult {
  stdout: string;
  stderr: string;
  exitCode: number;
  truncated: false;
  timedOut: boolean;
}

const NO_RUNNER = 'no sandbox runner is configured on the backend';

const text = (value: unknown): string | undefined => (typeof value === 'string' && value.trim() !== '' ? value : undefined);

/** What the backend said about a refusal: the body when it is text, its `detail`, or the `detail` inside it. */
function answerReason(error: unknown): string | undefined {
  if (!(error instanceof BackendRequestError)) return undefined;
  const body = error.body as { detail?: unknown } | string | undefined;
  if (typeof body === 'string') return text(body);
  const detail = body?.detail;
  return text(detail) ?? text((detail as { detail?: unknown } | undefined)?.detail);
}

export async function runIsolatedCommand(
  request: IsolatedCommand,
  client: BackendClient = backendClient(),
): Promise<IsolatedCommandResult> {
  if (request.command.trim() === '') throw new Error('A command is required.');
  const body: Record<string, unknown> = {
    command: request.command,
    runtime: request.runtime ?? 'shell',
    input_files: request.inputFiles ?? {},
    output_paths: request.outputPaths ?? [],
  };
  if (request.timeoutSeconds !== undefined) body.timeout_seconds = request.timeoutSeconds;
  try {
    const answer = (await client.sandboxExecute(body)) ?? {};
    return {
      stdout: answer.stdout ?? '',
      stderr: answer.stderr ?? '',
      exitCode: typeof answer.exit_code === 'number' ? answer.exit_code : -1,
      truncated: false,
      timedOut: answer.timed_out ?? false,
    };
  } catch (error) {
    if (error instanceof BackendRequestError && error.status === 503) {
      throw new SandboxUnavailableError(
        `Isolated sandbox unavailable: ${answerReason(error) ?? NO_RUNNER}. The command was NOT run anywhere — enable the sandbox topology and retry.`,
      );
    }
    const reason = answerReason(error) ?? (error instanceof Error ? text(error.message) : undefined);
    throw new Error(reason ?? 'Isolated execution failed.');
  }
}
