'use client';

// An assistant message as GitHub-flavoured Markdown. Links leave the app (the
// desktop window never navigates away, so they go to the system browser);
// fenced code sits in a block headed by its language with a Copy button.
// Until the renderer has loaded the text shows as it is.
import { Children, isValidElement, useEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import type { Components } from 'react-markdown';
import { isDesktop, openWithSystem } from '@/core/host';
import { logger } from '@/core/logger';
import { useMarkdown } from '../common/markdownLoader';

export const COPIED_MS = 1500;

export function CodeBlock({ language, code }: { language: string; code: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  async function copy() {
    try {
      await navigator.clipboard.writeText(code);
    } catch {
      return;
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  }

  return (
    <div className="my-2 overflow-hidden rounded-md border border-slate-700 bg-slate-950">
      <div className="flex items-center justify-between border-b border-slate-800 px-3 py-1 text-xs text-slate-400">
        <span>{language}</span>
        <button type="button" onClick={copy} className="rounded px-1.5 py-0.5 hover:bg-slate-800 hover:text-slate-200">
          {copied ? 'Copied' : 'Copy'}
        </button>
      </div>
      <pre className="overflow-x-auto p-3 font-mono text-sm text-slate-100">
        <code>{code}</code>
      </pre>
    </div>
  );
}

function openLink(event: MouseEvent<HTMLAnchorElement>, href: string | undefined) {
  if (!href || !isDesktop()) return;
  event.preventDefault();
  openWithSystem(href).catch((reason: unknown) => logger.warn('Could not open the link', { reason: String(reason) }));
}

const components: Components = {
  a: ({ href, children }) => (
    <a
      href={href}
      target="_blank"
      rel="noopener noreferrer"
      onClick={(event) => openLink(event, href)}
      className="text-indigo-300 underline hover:text-indigo-200"
    >
      {children}
    </a>
  ),
  pre: ({ children }) => {
    const child = Children.toArray(children)[0];
    if (isValidElement<{ className?: string; children?: ReactNode }>(child)) {
      const language = /language-(\S+)/.exec(child.props.className ?? '')?.[1] ?? 'code';
      const code = String(child.props.children ?? '').replace(/\n$/, '');
      return <CodeBlock language={language} code={code} />;
    }
    return <pre>{children}</pre>;
  },
  code: ({ children }) => <code className="rounded bg-slate-800 px-1 py-0.5 font-mono text-[0.9em]">{children}</code>,
  table: ({ children }) => (
    <div className="my-2 overflow-x-auto">
      <table className="border-collapse text-sm">{children}</table>
    </div>
  ),
  th: ({ children }) => <th className="border border-slate-700 px-2 py-1 text-left">{children}</th>,
  td: ({ children }) => <td className="border border-slate-700 px-2 py-1">{children}</td>,
  ul: ({ children }) => <ul className="my-2 list-disc pl-5">{children}</ul>,
  ol: ({ children }) => <ol className="my-2 list-decimal pl-5">{children}</ol>,
  p: ({ children }) => <p className="my-2 first:mt-0 last:mb-0">{children}</p>,
  // Headings stand out from the body text (the base styles give them its size).
  h1: ({ children }) => <h1 className="mb-2 mt-4 text-xl font-semibold first:mt-0">{children}</h1>,
  h2: ({ children }) => <h2 className="mb-2 mt-4 text-lg font-semibold first:mt-0">{children}</h2>,
  h3: ({ children }) => <h3 className="mb-1 mt-3 text-base font-semibold first:mt-0">{children}</h3>,
  h4: ({ children }) => <h4 className="mb-1 mt-3 font-semibold first:mt-0">{children}</h4>,
  h5: ({ children }) => <h5 className="mb-1 mt-3 font-semibold first:mt-0">{children}</h5>,
  h6: ({ children }) => <h6 className="mb-1 mt-3 font-semibold first:mt-0">{children}</h6>,
};

export function ChatMarkdown({ text }: { text: string }) {
  const markdown = useMarkdown();
  return (
    <div className="break-words text-sm leading-relaxed text-slate-100">
      {markdown ? (
        <markdown.Markdown remarkPlugins={[markdown.remarkGfm]} components={components}>
          {text}
        </markdown.Markdown>
      ) : (
        <p className="my-2 whitespace-pre-wrap first:mt-0 last:mb-0">{text}</p>
      )}
    </div>
  );
}
