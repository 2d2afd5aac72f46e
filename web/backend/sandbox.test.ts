// @vitest-environment node
// The isolated sandbox against a local fake backend: what is sent, the
// result's defaults, the refusals' words, and the tool executor on top.
import type { ServerResponse } from 'node:http';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBackendClient } from './client';
import { runIsolatedCommand, SandboxUnavailableError } from './sandbox';
import { execIsolated, NO_SANDBOX_OUTPUT } from './tools';
import { type FakeBackend, json, memoryVault, startFakeBackend } from './__fixtures__/fakeBackend';

let backend: FakeBackend;
beforeEach(async () => {
  backend = await startFakeBackend();
  vi.stubEnv('NEXT_PUBLIC_ORVANE_BACKEND_URL', backend.baseUrl);
});
afterEach(async () => {
  vi.unstubAllEnvs();
  await backend.close();
});

const PATH = 'POST /api/sandbox/execute';
const client = () => createBackendClient({ baseUrl: () => backend.baseUrl, vault: memoryVault('acc'), onSessionExpired: () => {} });
const answer = (status: number, body: unknown) => (_req: unknown, res: ServerResponse) => {
  if (typeof body === 'string') {
    res.writeHead(status, { 'Content-Type': 'text/plain' });
    res.end(body);
  } else json(res, status, body);
};

describe('runIsolatedCommand', () => {
  it('sends the defaults and reads the answer with its own defaults', async () => {
    backend.routes.set(PATH, answer(200, { stdout: 'hi\n' }));
    expect(await runIsolatedCommand({ command: 'echo hi' }, client())).toEqual({
      stdout: 'hi\n',
      stderr: '',
      exitCode: -1,
      truncated: false,
      timedOut: false,
    });
    expect(backend.requests[0].body).toEqual({ command: 'echo hi', runtime: 'shell', input_files: {}, output_paths: [] });
    await runIsolatedCommand(
      { command: 'ls', runtime: 'python', inputFiles: { 'a.py': 'print(1)' }, outputPaths: ['out'], timeoutSeconds: 9 },
      client(),
    );
    expect(backend.requests[1]).toMatchObject({
      authorization: 'Bearer acc',
      body: { command: 'ls', runtime: 'python', input_files: { 'a.py': 'print(1)' }, output_paths: ['out'], timeout_seconds: 9 },
    });
  });

  it('makes no request for a blank command', async () => {
    await expect(runIsolatedCommand({ command: ' \n ' }, client())).rejects.toThrow('A command is required.');
    expect(backend.requests).toHaveLength(0);
  });

  it.each<[string, number, unknown, string, boolean]>([
    ['503 with a detail', 503, { detail: 'runner offline' }, 'Isolated sandbox unavailable: runner offline. The command was NOT run anywhere — enable the sandbox topology and retry.', true],
    ['503 with a nested detail', 503, { detail: { detail: 'quota topology off' } }, 'Isolated sandbox unavailable: quota topology off. The command was NOT run anywhere — enable the sandbox topology and retry.', true],
    ['503 without a reason', 503, {}, 'Isolated sandbox unavailable: no sandbox runner is configured on the backend. The command was NOT run anywhere — enable the sandbox topology and retry.', true],
    ['another refusal with a text body', 429, 'Too many executions', 'Too many executions', false],
    ['another refusal with a detail', 400, { detail: 'runtime not allowed' }, 'runtime not allowed', false],
  ])('%s', async (_name, status, body, message, unavailable) => {
    backend.routes.set(PATH, answer(status, body));
    const error = (await runIsolatedCommand({ command: 'x' }, client()).catch((e: unknown) => e)) as Error;
    expect(error.message).toBe(message);
    expect(error instanceof SandboxUnavailableError).toBe(unavailable);
  });
});

describe('the sandbox_exec_isolated executor', () => {
  const context = { conversationId: 'c' };
  it.each<[string, number, unknown, boolean, string]>([
    ['exit 0', 200, { stdout: 'out\n', stderr: 'warn\n', exit_code: 0 }, true, 'exit 0\nout\n\nwarn'],
    ['a failing exit', 200, { stderr: 'boom', exit_code: 2 }, false, 'exit 2\nboom'],
    ['no output', 200, { exit_code: 0 }, true, 'exit 0\n(no output)'],
    ['timed out', 200, { stdout: 'partial', exit_code: 0, timed_out: true }, false, 'partial'],
    ['no sandbox', 503, {}, false, NO_SANDBOX_OUTPUT],
  ])('%s', async (_name, status, body, ok, output) => {
    backend.routes.set(PATH, answer(status, body));
    const result = await execIsolated({ command: 'run it', runtime: 7 }, context);
    expect([result.ok, result.output]).toEqual([ok, output]);
    expect(result.durationMs).toBeGreaterThanOrEqual(0);
    expect(backend.requests[0].body).toMatchObject({ command: 'run it', runtime: 'shell' });
  });

  it('throws other failures to the runner', async () => {
    backend.routes.set(PATH, answer(500, { detail: 'crashed' }));
    await expect(execIsolated({ command: 'x', runtime: 'python' }, context)).rejects.toThrow('crashed');
    expect(backend.requests[0].body).toMatchObject({ runtime: 'python' });
  });
});
