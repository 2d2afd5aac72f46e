import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';
import type { RunModeState, RunModeStore } from '@/backend/runMode';
import type { LLMConfig } from '@/llm';
import { installMemoryHost } from '@/memory/__fixtures__/memoryHost';
import type { BackfillOptions, BackfillProgress } from '@/memory/backfill';
import { ChatMemoryLine, type MemoryNotice } from './ChatMemoryLine';
import { chatMemoryLineText, indexedNoticeText } from '@/memory/chatMemoryLine';

const OLLAMA: LLMConfig = { provider: 'ollama' };
const OPENAI: LLMConfig = { provider: 'openai', apiKey: 'sk-test' };

function runModeWith(llmConfig: LLMConfig | null): RunModeStore {
  return createStore<RunModeState>()(() => ({
    mode: 'local',
    preference: 'local',
    backendReachable: null,
    detecting: false,
    llmConfig,
    llmAvailable: llmConfig !== null,
    keys: [],
    error: null,
    localServerUp: null,
    detect: async () => {},
    checkStatus: async () => {},
    checkLocalServer: async () => {},
    setMode: () => {},
    refreshKeys: async () => {},
    selectKey: async () => {},
  }));
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('chatMemoryLineText', () => {
  it.each([
    [
      'pending turns with Ollama',
      { messageCount: 40, chunkCount: 30, pendingCount: 10 },
      OLLAMA,
      'Chat memory: 30/40 turns indexed (10 pending). Embeddings: Ollama local (nomic-embed-text).',
      null,
    ],
    [
      'Ollama that answers no embedding',
      { messageCount: 4, chunkCount: 0, pendingCount: 4 },
      OLLAMA,
      'Chat memory: 0/4 turns indexed (4 pending). Embeddings: unavailable — the local server gave no nomic-embed-text ' +
        'embeddings (ollama pull nomic-embed-text); past chats are found by keywords.',
      false,
    ],
    [
      'Ollama that answers embeddings',
      { messageCount: 4, chunkCount: 4, pendingCount: 0 },
      OLLAMA,
      'Chat memory: 4/4 turns indexed — fully indexed. Embeddings: Ollama local (nomic-embed-text).',
      true,
    ],
    [
      'a full index with a provider API',
      { messageCount: 40, chunkCount: 40, pendingCount: 0 },
      OPENAI,
      'Chat memory: 40/40 turns indexed — fully indexed. Embeddings: provider API (text-embedding-3-small).',
      false,
    ],
    [
      'no status and no model',
      null,
      null,
      'Chat memory: index status unavailable off-device. Embeddings: unavailable (no model configured).',
      null,
    ],
  ])('reads for %s', (_name, status, config, text, present) => {
    expect(chatMemoryLineText(status, config, present)).toBe(text);
  });

  it('words the notification by how many turns were indexed', () => {
    expect(indexedNoticeText(12)).toBe('Indexed 12 past turns for grounded replies.');
    expect(indexedNoticeText(0)).toBe('Past chats are already indexed.');
  });
});

describe('ChatMemoryLine', () => {
  const button = () => screen.getByRole('button', { name: /Index now|Indexing…/ }) as HTMLButtonElement;

  async function mount(props: Parameters<typeof ChatMemoryLine>[0]) {
    render(<ChatMemoryLine {...props} />);
    await act(async () => {});
  }

  it('reads the status from the host on opening', async () => {
    const host = installMemoryHost();
    host.conversations.set('c1', { id: 'c1', title: 't', model: '', provider: '', created_at: 0 });
    host.seedMessage({ id: 'c1-a', conversation_id: 'c1', content: 'Hello there' });
    await mount({ store: runModeWith(OLLAMA), embeddingsAnswer: async () => true });
    expect(screen.getByText('Chat memory: 0/1 turns indexed (1 pending). Embeddings: Ollama local (nomic-embed-text).')).toBeTruthy();
    expect(button().disabled).toBe(false);
  });

  it('says so when the local server answers no embedding', async () => {
    const asked: Array<LLMConfig | null> = [];
    await mount({
      store: runModeWith(OLLAMA),
      loadStatus: async () => ({ messageCount: 2, chunkCount: 0, pendingCount: 2 }),
      embeddingsAnswer: async (config) => {
        asked.push(config);
        return false;
      },
    });
    expect(asked).toEqual([OLLAMA]);
    expect(screen.getByText(/Embeddings: unavailable — the local server gave no nomic-embed-text embeddings/)).toBeTruthy();
  });

  it.each([
    ['off-device', null, OPENAI],
    ['with nothing pending', { messageCount: 3, chunkCount: 3, pendingCount: 0 }, OPENAI],
    ['without a model', { messageCount: 3, chunkCount: 1, pendingCount: 2 }, null],
  ])('keeps "Index now" disabled %s', async (_name, status, config) => {
    await mount({ store: runModeWith(config), loadStatus: async () => status });
    expect(button().disabled).toBe(true);
  });

  it('indexes, following each report, then notifies and reads the status again', async () => {
    const statuses = [
      { messageCount: 50, chunkCount: 10, pendingCount: 40 },
      { messageCount: 50, chunkCount: 50, pendingCount: 0 },
    ];
    const loadStatus = vi.fn(async () => statuses.shift() ?? null);
    let report: ((p: BackfillProgress) => void) | undefined;
    let finish: ((p: BackfillProgress) => void) | undefined;
    const backfill = vi.fn(
      (_config: LLMConfig, options: BackfillOptions) =>
        new Promise<BackfillProgress>((resolve) => {
          report = options.onProgress;
          finish = resolve;
        }),
    );
    const notices: MemoryNotice[] = [];
    await mount({ store: runModeWith(OPENAI), loadStatus, backfill, notify: (n) => notices.push(n) });

    fireEvent.click(button());
    expect(button().textContent).toBe('Indexing…');
    expect(button().disabled).toBe(true);
    expect(backfill).toHaveBeenCalledWith(OPENAI, expect.objectContaining({ signal: expect.any(AbortSignal) }));

    act(() => report!({ messageCount: 50, chunkCount: 35, pendingCount: 15, indexedThisRun: 25 }));
    expect(screen.getByText(/Chat memory: 35\/50 turns indexed \(15 pending\)/)).toBeTruthy();

    await act(async () => finish!({ messageCount: 50, chunkCount: 50, pendingCount: 0, indexedThisRun: 40 }));
    expect(notices).toEqual([{ kind: 'success', text: 'Indexed 40 past turns for grounded replies.' }]);
    expect(loadStatus).toHaveBeenCalledTimes(2);
    expect(screen.getByText(/Chat memory: 50\/50 turns indexed — fully indexed/)).toBeTruthy();
    expect(button().textContent).toBe('Index now');
  });

  it('shows the failure notice under the line when no notifier is given', async () => {
    const status = { messageCount: 5, chunkCount: 0, pendingCount: 5 };
    const backfill = vi.fn(async () => {
      throw new Error('boom');
    });
    await mount({ store: runModeWith(OLLAMA), loadStatus: async () => status, backfill });
    await act(async () => fireEvent.click(button()));
    expect(screen.getByRole('alert').textContent).toBe('Indexing failed — keyword search still covers past chats.');
    expect(button().disabled).toBe(false);
  });

  it('aborts a running backfill when the page closes', async () => {
    let signal: AbortSignal | undefined;
    const backfill = vi.fn((_c: LLMConfig, options: BackfillOptions) => {
      signal = options.signal;
      return new Promise<BackfillProgress>(() => {});
    });
    const status = { messageCount: 5, chunkCount: 0, pendingCount: 5 };
    const { unmount } = render(
      <ChatMemoryLine store={runModeWith(OLLAMA)} loadStatus={async () => status} backfill={backfill} />,
    );
    await act(async () => {});
    fireEvent.click(button());
    expect(signal?.aborted).toBe(false);
    unmount();
    expect(signal?.aborted).toBe(true);
  });
});
