// The Markdown renderer is the page's largest library and no part of the first
// screen: it loads on first use (or when the page prefetches it after the first
// screen), and text shows plain until it is in.
import { useEffect, useState } from 'react';

export type MarkdownModule = typeof import('./markdownModule');

let loaded: MarkdownModule | null = null;
let loading: Promise<MarkdownModule> | null = null;

/** Loads the renderer once; a failed load is tried again on the next call. */
export function loadMarkdown(): Promise<MarkdownModule> {
  loading ??= import('./markdownModule').then(
    (module) => (loaded = module),
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

/** The renderer once loaded, else null; asks for it on first use. */
export function useMarkdown(): MarkdownModule | null {
  const [module, setModule] = useState(loaded);
  useEffect(() => {
    if (module) return;
    let live = true;
    loadMarkdown().then(
      (ready) => live && setModule(ready),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [module]);
  return module;
}
