// The first screen loads only what it shows: the shell, the login gate and the
// Command Center. The engine, the tools, the Markdown renderer, the readers
// and the other tabs load after it.
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { packageOf, staticClosure, staticImportsOf } from './firstScreen';

describe('staticImportsOf', () => {
  it('keeps what stays in the built script and drops what does not', () => {
    const source = [
      "import { a } from '@/core/host';",
      "import type { B } from './types';",
      "import { type C, type D } from './shapes';",
      "import { type E, f } from './mixed';",
      "import './globals.css';",
      "import Markdown from 'react-markdown';",
      "export { g } from '@/llm';",
      "export type { H } from './h';",
      "export * from './all';",
      "const later = () => import('@/agent/runner');",
      "type Module = typeof import('./agentRuntime');",
    ].join('\n');
    expect(staticImportsOf(source)).toEqual(['@/core/host', './mixed', './globals.css', 'react-markdown', '@/llm', './all']);
  });

  it.each([
    ['react-markdown', 'react-markdown'],
    ['@mozilla/readability', '@mozilla/readability'],
    ['pdfjs-dist/legacy/build/pdf.mjs', 'pdfjs-dist'],
    ['@/agent/runner', undefined],
    ['./compose', undefined],
  ])('names the package of %s', (spec, name) => {
    expect(packageOf(spec)).toBe(name);
  });
});

describe('the first screen', () => {
  const { files, packages } = staticClosure(path.resolve(__dirname, '..'), ['app/page.tsx', 'app/layout.tsx']);

  it('loads the shell, the login gate and the Command Center', () => {
    for (const file of ['ui/shell/AppShell.tsx', 'ui/login/LoginGate.tsx', 'ui/command-center/CommandCenter.tsx', 'app/compose.ts']) {
      expect(files).toContain(file);
    }
  });

  it.each([
    'app/agentRuntime.ts',
    'app/toolbox.ts',
    'agent/runner.ts',
    'agent/planner.ts',
    'agent/chatTurn.ts',
    'agent/routeMessage.ts',
    'browser/executors.ts',
    'browser/paneControl.ts',
    'research/read.ts',
    'memory/keywordMemory.ts',
    'ui/common/markdownModule.ts',
    'ui/settings/SettingsPage.tsx',
    'ui/settings/KeyManager.tsx',
    'ui/chats/ChatsView.tsx',
    'ui/activity/ActivityView.tsx',
    'ui/integrations/IntegrationsScreen.tsx',
    'ui/browser/RemoteBrowserPane.tsx',
    'ui/command-center/PdfPreview.tsx',
  ])('leaves %s for later', (file) => {
    expect(files).not.toContain(file);
  });

  it('leaves the Markdown, article and document libraries for later', () => {
    for (const name of ['react-markdown', 'remark-gfm', '@mozilla/readability', 'pdfjs-dist', 'mammoth', '@e965/xlsx', 'jszip', 'docx', 'pdf-lib']) {
      expect(packages).not.toContain(name);
    }
    expect(packages).toContain('react');
  });
});
