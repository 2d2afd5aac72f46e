'use client';

// The chat-memory line of Settings → Local Mode: how much of the saved chat
// history is indexed for recall, and "Index now" to embed what is pending.
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { runModeStore, type RunModeStore } from '@/backend/runMode';
import type { LLMConfig } from '@/llm';
import { backfillMemoryIndex, type BackfillOptions, type BackfillProgress } from '@/memory/backfill';
import {
  INDEXING_FAILED_TEXT,
  canIndexNow,
  chatMemoryLineText,
  indexedNoticeText,
  loadIndexStatus,
  localEmbeddingsAnswer,
} from '@/memory/chatMemoryLine';
import type { MemoryIndexStatus } from '@/memory/types';

export interface MemoryNotice {
  kind: 'success' | 'error';
  text: string;
}

export interface ChatMemoryLineProps {
  /** The run-mode store whose resolved configuration embeds; the page's own by default. */
  store?: RunModeStore;
  /** Shows a notification; without one the last notice is shown under the line. */
  notify?: (notice: MemoryNotice) => void;
  loadStatus?: () => Promise<MemoryIndexStatus | null>;
  backfill?: (config: LLMConfig, options: BackfillOptions) => Promise<BackfillProgress>;
  /** Whether the local server answers an embedding request (null: not known). */
  embeddingsAnswer?: (config: LLMConfig | null) => Promise<boolean | null>;
}

export function ChatMemoryLine({
  store = runModeStore,
  notify,
  loadStatus = () => loadIndexStatus(),
  backfill = backfillMemoryIndex,
  embeddingsAnswer = (config) => localEmbeddingsAnswer(config),
}: ChatMemoryLineProps) {
  const config = useStore(store, (s) => s.llmConfig);
  const [localEmbeddings, setLocalEmbeddings] = useState<boolean | null>(null);
  const [status, setStatus] = useState<MemoryIndexStatus | null>(null);
  const [running, setRunning] = useState(false);
  const [notice, setNotice] = useState<MemoryNotice | null>(null);
  const mounted = useRef(true);
  const abort = useRef<AbortController | null>(null);

  useEffect(() => {
    mounted.current = true;
    void loadStatus().then((s) => mounted.current && setStatus(s));
    return () => {
      mounted.current = false;
      abort.current?.abort();
    };
    // Read once, on opening the page.
  }, []);

  // The line names the model that embeds; a local server that answers no embedding is said to.
  useEffect(() => {
    let live = true;
    setLocalEmbeddings(null);
    void embeddingsAnswer(config).then(
      (answered) => live && setLocalEmbeddings(answered),
      () => {},
    );
    return () => {
      live = false;
    };
    // Asked again only when the configuration changes.
  }, [config]);

  function show(next: MemoryNotice) {
    if (notify) notify(next);
    else if (mounted.current) setNotice(next);
  }

  async function indexNow() {
    if (!config || !canIndexNow(running, config, status)) return;
    const controller = new AbortController();
    abort.current = controller;
    setRunning(true);
    setNotice(null);
    try {
      const result = await backfill(config, {
        signal: controller.signal,
        onProgress: ({ messageCount, chunkCount, pendingCount }) => {
          if (mounted.current) setStatus({ messageCount, chunkCount, pendingCount });
        },
      });
      show({ kind: 'success', text: indexedNoticeText(result.indexedThisRun) });
    } catch {
      show({ kind: 'error', text: INDEXING_FAILED_TEXT });
    } finally {
      abort.current = null;
      const latest = await loadStatus().catch(() => null);
      if (mounted.current) {
        setRunning(false);
        setStatus(latest);
      }
    }
  }

  return (
    <div className="space-y-1">
      <div className="flex flex-wrap items-center gap-3">
        <p className="flex-1 text-sm text-slate-300">{chatMemoryLineText(status, config, localEmbeddings)}</p>
        <button
          type="button"
          className="rounded-md border border-slate-600 px-3 py-1.5 text-sm text-slate-100 hover:bg-slate-800 disabled:opacity-50"
          disabled={!canIndexNow(running, config, status)}
          onClick={() => void indexNow()}
        >
          {running ? 'Indexing…' : 'Index now'}
        </button>
      </div>
      {notice && (
        <p
          role={notice.kind === 'error' ? 'alert' : 'status'}
          className={`text-sm ${notice.kind === 'error' ? 'text-red-300' : 'text-emerald-300'}`}
        >
          {notice.text}
        </p>
      )}
    </div>
  );
}
