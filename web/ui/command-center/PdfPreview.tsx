'use client';

// Page-by-page preview of a PDF the reader read lately (its bytes are kept in
// memory for the last few only), drawn onto a canvas by pdf.js.
import { useEffect, useRef, useState } from 'react';
import { openPdf, pdfBytesCache } from '@/research/documents';

type PdfDocument = Awaited<ReturnType<typeof openPdf>>;

export const PREVIEW_TEXTS = {
  openFailed: 'This PDF could not be rendered — the extracted text below still applies.',
  noCanvas: 'Canvas is unavailable — the extracted text below still applies.',
  pageFailed: 'This page failed to render.',
  loading: 'Loading pages…',
} as const;

const SCALE = 1.5;

export interface PdfPreviewProps {
  readKey: string;
  title: string;
}

export function PdfPreview({ readKey, title }: PdfPreviewProps) {
  const bytes = pdfBytesCache.get(readKey);
  const [doc, setDoc] = useState<PdfDocument | null>(null);
  const [count, setCount] = useState<number | null>(null);
  const [page, setPage] = useState(1);
  const [error, setError] = useState<string | null>(null);
  const canvas = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    if (!bytes) return;
    let live = true;
    let opened: PdfDocument | null = null;
    setDoc(null);
    setCount(null);
    setPage(1);
    setError(null);
    openPdf(bytes).then(
      (d) => {
        opened = d;
        if (!live) {
          void d.destroy();
          return;
        }
        setDoc(d);
        setCount(d.numPages);
      },
      () => {
        if (live) setError(PREVIEW_TEXTS.openFailed);
      },
    );
    return () => {
      live = false;
      void opened?.destroy();
    };
    // The bytes belong to the key: a new key opens a new document.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [readKey]);

  const shown = count === null ? 1 : Math.min(Math.max(1, page), count);

  useEffect(() => {
    if (!doc || !canvas.current) return;
    let live = true;
    const target = canvas.current;
    let task: { cancel(): void } | null = null;
    (async () => {
      try {
        const p = await doc.getPage(shown);
        if (!live) return;
        const viewport = p.getViewport({ scale: SCALE });
        target.width = viewport.width;
        target.height = viewport.height;
        const context = target.getContext('2d');
        if (!context) {
          setError(PREVIEW_TEXTS.noCanvas);
          return;
        }
        const render = p.render({ canvasContext: context, canvas: target, viewport });
        task = render;
        await render.promise;
      } catch {
        if (live) setError(PREVIEW_TEXTS.pageFailed);
      }
    })();
    return () => {
      live = false;
      task?.cancel();
    };
  }, [doc, shown]);

  if (!bytes) return null;
  return (
    <section aria-label={`Preview of ${title}`} className="space-y-2 rounded-md border border-slate-800 p-2">
      {error && (
        <p role="note" className="text-sm text-amber-200">
          {error}
        </p>
      )}
      {count === null && !error && (
        <p role="status" className="flex items-center gap-2 text-sm text-slate-400">
          <span className="h-3 w-3 animate-spin rounded-full border-2 border-slate-500 border-t-transparent" />
          {PREVIEW_TEXTS.loading}
        </p>
      )}
      {count !== null && (
        <>
          <canvas ref={canvas} aria-label={`${title}, page ${shown}`} className="max-w-full" />
          <div className="flex items-center gap-2 text-xs text-slate-300">
            <button
              type="button"
              disabled={shown <= 1}
              onClick={() => setPage(shown - 1)}
              className="rounded border border-slate-600 px-2 py-1 disabled:opacity-40"
            >
              Previous page
            </button>
            <span>
              Page {shown} of {count}
            </span>
            <button
              type="button"
              disabled={shown >= count}
              onClick={() => setPage(shown + 1)}
              className="rounded border border-slate-600 px-2 py-1 disabled:opacity-40"
            >
              Next page
            </button>
          </div>
        </>
      )}
    </section>
  );
}
