// @vitest-environment node
// The fake providers' own contract: scripted replies in order, recording, key
// checks and the fallbacks later page tests rely on.
import { afterEach, describe, expect, it } from 'vitest';
import { chat } from '@/llm/client';
import type { LLMConfig } from '@/llm/types';
import { NO_SCRIPTED_REPLY, startFakeProvider, type FakeProvider } from './fakeProviders';

let server: FakeProvider | undefined;
afterEach(async () => {
  await server?.close();
  server = undefined;
});

const ask = (config: LLMConfig, content: string) => chat(config, [{ role: 'user', content }]);

describe('startFakeProvider', () => {
  it('replays queued replies in order and records each request', async () => {
    server = await startFakeProvider({ format: 'anthropic' });
    server.enqueue('first plan', { text: 'second plan', splitBytes: 1 });
    const config: LLMConfig = { provider: 'anthropic', apiKey: 'k', baseUrl: server.baseUrl };
    expect(server.pending).toBe(2);
    expect(await ask(config, 'one')).toBe('first plan');
    expect(await ask(config, 'two')).toBe('second plan');
    expect(server.pending).toBe(0);
    expect(server.requests.map((r) => (r.json as { messages: Array<{ content: string }> }).messages[0].content)).toEqual([
      'one',
      'two',
    ]);
  });

  it('fails loudly once the script runs out, unless a default reply is set', async () => {
    server = await startFakeProvider({ format: 'openai' });
    const config: LLMConfig = { provider: 'openai', apiKey: 'k', baseUrl: server.baseUrl };
    await expect(ask(config, 'x')).rejects.toMatchObject({ status: 500 });
    await server.close();

    server = await startFakeProvider({
      format: 'ollama',
      reply: (request) => `echo ${(request.json as { messages: Array<{ content: string }> }).messages[0].content}`,
    });
    await expect(ask({ provider: 'ollama', baseUrl: server.baseUrl }, 'ping')).resolves.toBe('echo ping');
  });

  it('names the empty script in its error body', async () => {
    server = await startFakeProvider({ format: 'openai' });
    const response = await fetch(`${server.baseUrl}/chat/completions`, { method: 'POST', body: '{"model":"m"}' });
    expect(response.status).toBe(500);
    expect(await response.json()).toEqual({ error: { message: NO_SCRIPTED_REPLY, type: 'invalid_request_error', code: null } });
  });

  it.each([
    ['openai', 'openai'],
    ['anthropic', 'anthropic'],
    ['google', 'google'],
  ] as const)('%s: refuses a wrong key with 401 and keeps the script', async (provider, format) => {
    server = await startFakeProvider({ format, apiKey: 'right-key' });
    server.enqueue('hello');
    const base = { provider, baseUrl: server.baseUrl };
    await expect(ask({ ...base, apiKey: 'wrong-key' }, 'x')).rejects.toMatchObject({ code: 'invalid_key' });
    await expect(ask({ ...base, apiKey: 'right-key' }, 'x')).resolves.toBe('hello');
  });

  it('answers 404 for a path the format does not have', async () => {
    server = await startFakeProvider({ format: 'google' });
    const response = await fetch(`${server.baseUrl}/chat/completions`, { method: 'POST', body: '{}' });
    expect(response.status).toBe(404);
    expect(server.requests[0]).toMatchObject({ method: 'POST', path: '/v1beta/chat/completions', json: {} });
  });
});
