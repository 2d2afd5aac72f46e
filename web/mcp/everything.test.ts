// Against a real MCP server that nobody here wrote: npm's reference
// "everything" server over Streamable HTTP on 127.0.0.1. It answers with event
// streams and a session id, so this fails unless the client speaks the
// transport as real servers do.
import { spawn, type ChildProcess } from 'node:child_process';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { McpClient } from './client';
import { mcpCallExecutor, mcpListToolsExecutor } from './executors';
import { saveServer } from './servers';

const BIN = path.resolve(__dirname, '../node_modules/.bin/mcp-server-everything');
let child: ChildProcess | undefined;
let url = '';

async function freePort(): Promise<number> {
  const server = http.createServer();
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return port;
}

beforeAll(async () => {
  const port = await freePort();
  const started = spawn(BIN, ['streamableHttp'], {
    env: { ...process.env, PORT: String(port) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child = started;
  let output = '';
  await new Promise<void>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the server did not start:\n${output}`)), 50_000);
    const onData = (data: Buffer) => {
      output += data.toString();
      if (output.includes(`listening on port ${port}`)) {
        clearTimeout(timer);
        resolve();
      }
    };
    started.stdout?.on('data', onData);
    started.stderr?.on('data', onData);
    started.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the server exited with ${code}:\n${output}`));
    });
  });
  url = `http://127.0.0.1:${port}/mcp`;
}, 60_000);

afterAll(() => {
  child?.kill('SIGTERM');
  localStorage.clear();
});

// A real server started cold on a busy machine answers its first requests slowly.
describe('the reference MCP server', { timeout: 30_000 }, () => {
  it('lists its tools and echoes a message through one session', async () => {
    const client = new McpClient({ url });
    const tools = await client.listTools();
    const echo = tools.find((tool) => tool.name === 'echo');
    expect(echo?.description).toEqual(expect.any(String));
    expect(tools.length).toBeGreaterThan(3);
    expect(await client.callTool('echo', { message: 'hello from the page' })).toBe('Echo: hello from the page');
    // A second tool on the same session, with a number result.
    expect(await client.callTool('get-sum', { a: 2, b: 40 })).toContain('42');
  });

  it('reports a tool result flagged as an error as a failed tool', async () => {
    const client = new McpClient({ url });
    await expect(client.callTool('get-sum', { a: 'two' })).rejects.toMatchObject({
      name: 'McpError',
      code: 'tool_failed',
      message: expect.stringContaining('Invalid arguments for tool get-sum'),
    });
  });

  it('is reached through the agent executors', async () => {
    saveServer({ id: 'everything', name: 'Everything', url, enabled: true });
    const listed = await mcpListToolsExecutor({}, { conversationId: 'c' });
    expect(listed.ok).toBe(true);
    expect(listed.output.split('\n')).toContainEqual(expect.stringMatching(/^Everything\.echo: .+/));
    const called = await mcpCallExecutor(
      { server: 'everything', tool: 'echo', arguments: '{"message":"via the executor"}' },
      { conversationId: 'c' },
    );
    expect(called).toMatchObject({ ok: true, output: 'Echo: via the executor' });
  });
});
