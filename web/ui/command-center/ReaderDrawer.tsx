'use client';

// The reader drawer: a read link or document from the right, as Markdown.
// Closed by its button, Escape, or a click outside it.
import { useEffect, type ReactNode } from 'react';
import { ChatMarkdown } from './ChatMarkdown';
import { TEXTS } from '@/conversation/texts';
import type { ResearchDocument } from '@/research/reader';
import { trimWhiteSpace } from '@/core/whiteSpace';

/** Renders the preview of a cached PDF; the research reader supplies it. */
export type PdfPreviewRenderer = (readKey: string, title: string) => ReactNode;

export interface ReaderDrawerProps {
  document: ResearchDocument;
  onClose: () => void;
  renderPdfPreview?: PdfPreviewRenderer;
}

export function ReaderDrawer({ document: doc, onClose, renderPdfPreview }: ReaderDrawerProps) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  const meta = [doc.sourceUrl, doc.author, doc.published].filter((part) => trimWhiteSpace(part) !== '').join(' · ');
  const hasText = trimWhiteSpace(doc.markdown) !== '';

  return (
    <div className="fixed inset-0 z-40 flex justify-end bg-black/40" onMouseDown={onClose}>
      <aside
        role="dialog"
        aria-label={`Reading: ${doc.title}`}
        onMouseDown={(event) => event.stopPropagation()}
        className="flex h-full w-full max-w-[560px] flex-col border-l border-slate-800 bg-slate-900 shadow-xl"
      >
        <header className="flex items-start gap-3 border-b border-slate-800 p-4">
          <div className="min-w-0 flex-1">
            <h2 className="text-base font-semibold text-slate-100">{doc.title}</h2>
            {meta && <p className="truncate text-xs text-slate-400">{meta}</p>}
          </div>
          <button
            type="button"
            onClick={onClose}
            className="rounded-md border border-slate-600 px-2 py-1 text-xs text-slate-200 hover:bg-slate-800"
          >
            Close reader
          </button>
        </header>
        <div className="flex-1 space-y-3 overflow-y-auto p-4">
          {doc.kind === 'fallback' && (
            <p role="note" className="rounded-md border border-amber-800 bg-amber-950 p-2 text-sm text-amber-200">
              {trimWhiteSpace(doc.excerpt) || TEXTS.readerFallback}
            </p>
          )}
          {doc.kind === 'pdf' && renderPdfPreview?.(doc.key, doc.title)}
          {hasText ? <ChatMarkdown text={doc.markdown} /> : <p className="text-sm text-slate-400">{TEXTS.readerEmpty}</p>}
        </div>
      </aside>
    </div>
  );
}
