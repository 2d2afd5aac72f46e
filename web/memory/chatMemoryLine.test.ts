// @vitest-environment node
// Whether Settings says local embeddings work: asked of a local fake server
// the way chat turns ask it, whatever its model list shows.
import { describe, expect, it } from 'vitest';
import type { LLMConfig } from '@/llm';
import { startFakeProvider } from '@/test/fakes/fakeProviders';
import { closedAfterEach } from '@/test/fakes/closedAfterEach';
import { localEmbeddingsAnswer } from './chatMemoryLine';

const fake = closedAfterEach(startFakeProvider);
const NETWORK = { timeout: 20_000 };

describe('localEmbeddingsAnswer', NETWORK, () => {
  it('is yes when the server embeds, though its model list has no embedding model', async () => {
    const server = await fake({ format: 'ollama', models: ['llama3.1:8b'] });
    const config: LLMConfig = { provider: 'ollama', baseUrl: server.baseUrl, model: 'llama3.1:8b' };
    await expect(localEmbeddingsAnswer(config)).resolves.toBe(true);
    const asked = server.requests.filter((r) => r.path === '/api/embeddings').map((r) => (r.json as { model?: string }).model);
    expect(asked).toEqual(['nomic-embed-text']);
    expect(server.requests.some((r) => r.path === '/api/tags')).toBe(false);
  });

  it.each<[string, { status: number; body: unknown } | { embedding: unknown }]>([
    ['a missing model (404)', { status: 404, body: { error: 'model "nomic-embed-text" not found, try pulling it first' } }],
    ['an empty vector', { embedding: [] }],
    ['no vector', { embedding: 'none' }],
  ])('is no when the server answers %s', async (_name, answer) => {
    const server = await fake({
      format: 'ollama',
      respond: (req) =>
        req.path !== '/api/embeddings'
          ? undefined
          : 'status' in answer
            ? { status: answer.status, body: JSON.stringify(answer.body) }
            : { status: 200, body: JSON.stringify(answer) },
    });
    await expect(localEmbeddingsAnswer({ provider: 'ollama', baseUrl: server.baseUrl })).resolves.toBe(false);
  });

  it('is unknown for a configuration that is not a local server, and asks nothing', async () => {
    let asked = 0;
    const embed = async () => {
      asked++;
      return [Float32Array.of(1)];
    };
    await expect(localEmbeddingsAnswer(null, embed)).resolves.toBeNull();
    await expect(localEmbeddingsAnswer({ provider: 'openai', apiKey: 'sk-x' }, embed)).resolves.toBeNull();
    expect(asked).toBe(0);
  });
});
