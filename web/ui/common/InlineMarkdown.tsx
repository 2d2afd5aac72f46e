'use client';

// A one-line message (an error sentence, a status) with its inline Markdown
// rendered: code spans such as `ollama serve`, bold and emphasis. Anything
// else shows as its text, as does all of it until the renderer has loaded.
import type { Components } from 'react-markdown';
import { useMarkdown } from './markdownLoader';

const INLINE_ELEMENTS = ['p', 'code', 'strong', 'em'];
const components: Components = {
  code: ({ children }) => <code className="rounded bg-black/30 px-1 py-0.5 font-mono text-[0.9em]">{children}</code>,
  p: ({ children }) => <>{children}</>,
};

export function InlineMarkdown({ text }: { text: string }) {
  const markdown = useMarkdown();
  if (!markdown) return <>{text}</>;
  return (
    <markdown.Markdown allowedElements={INLINE_ELEMENTS} unwrapDisallowed components={components}>
      {text}
    </markdown.Markdown>
  );
}
