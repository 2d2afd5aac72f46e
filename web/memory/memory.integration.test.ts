// @vitest-environment node
// The conversation memory end to end: the saver stores a chat, each turn is
// embedded by a local fake Ollama and stored as a chunk, and a later chat
// recalls it by meaning and by words.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { LLMConfig } from '@/llm';
import { startFakeProvider, type FakeProvider } from '@/test/fakes/fakeProviders';
import { installMemoryHost } from './__fixtures__/memoryHost';
import { backfillMemoryIndex } from './backfill';
import { recallForTurn } from './conversationMemory';
import { listPendingMessages, memoryStatus } from './database';
import { createConversationSaver } from './saver';

/** A vector by topic: hosting on Vercel, on Render, package managers. */
function topicVector(text: string): number[] {
  const t = text.toLowerCase();
  return [t.includes('vercel') ? 1 : 0, t.includes('render') ? 1 : 0, t.includes('pnpm') ? 1 : 0, 0.05];
}

let provider: FakeProvider | null = null;
afterEach(async () => {
  await provider?.close();
  provider = null;
});

async function ollama(): Promise<LLMConfig> {
  provider = await startFakeProvider({ format: 'ollama', embed: topicVector });
  return { provider: 'ollama', baseUrl: provider.baseUrl, model: 'llama3.1' };
}

describe('conversation memory end to end', () => {
  it('indexes each saved turn, leaves none pending, and recalls it in a later chat', async () => {
    const config = await ollama();
    const host = installMemoryHost();
    const saver = createConversationSaver();
    await saver.sync({
      chatSessionId: 's1',
      messages: [
        { id: 'user-1', role: 'user', text: 'We deploy the blog on Vercel' },
        { id: 'chat-2', role: 'assistant', text: 'Noted.' },
        { id: 'user-3', role: 'user', text: 'The API runs on Render with pnpm' },
      ],
      busy: false,
      config,
    });
    await vi.waitFor(() => expect(host.chunks).toHaveLength(3));

    expect(host.chunks.map((c) => [c.id, c.message_id, c.conversation_id])).toEqual([
      ['msg:s1-user-1', 's1-user-1', 's1'],
      ['msg:s1-chat-2', 's1-chat-2', 's1'],
      ['msg:s1-user-3', 's1-user-3', 's1'],
    ]);
    expect(provider!.requests.map((r) => r.json)).toContainEqual({ model: 'nomic-embed-text', prompt: 'Noted.' });
    expect(await memoryStatus()).toEqual({ messageCount: 3, chunkCount: 3, pendingCount: 0 });
    expect(await listPendingMessages()).toEqual([]);

    const recalled = await recallForTurn(config, [
      { role: 'user', content: 'Hi' },
      { role: 'assistant', content: 'Hello!' },
      { role: 'user', content: 'Where do we host things on Vercel?' },
    ]);
    expect(recalled[0]).toMatchObject({ id: 's1-user-1', kind: 'fact', content: 'We deploy the blog on Vercel', scope: 's1' });
  });

  it('backfills messages saved before embeddings were available', async () => {
    const config = await ollama();
    const host = installMemoryHost();
    host.conversations.set('old', { id: 'old', title: 'Old', model: '', provider: '', created_at: 0 });
    host.seedMessage({ id: 'old-1', conversation_id: 'old', content: 'Staging runs on Render' });
    host.seedMessage({ id: 'old-2', conversation_id: 'old', role: 'tool', content: '{"exit":0}' });
    host.seedMessage({ id: 'old-3', conversation_id: 'old', role: 'assistant', content: 'Production is on Vercel' });

    const result = await backfillMemoryIndex(config);
    expect(result).toEqual({ messageCount: 3, chunkCount: 2, pendingCount: 1, indexedThisRun: 2 });
    // The vectors cross as 32-bit floats.
    expect(host.chunks.map((c) => [c.id, c.embedding])).toEqual([
      ['msg:old-1', [0, 1, 0, Math.fround(0.05)]],
      ['msg:old-3', [1, 0, 0, Math.fround(0.05)]],
    ]);
  });
});
