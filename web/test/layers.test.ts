// The page's imports go one way between folders and never loop.
import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { importsOf, isTestCode, layerViolations, readPageImports } from './layers';

const graph = (files: Record<string, string[]>) => new Map(Object.entries(files));

describe('importsOf', () => {
  it('finds static, type-only, side-effect, re-export and dynamic imports', () => {
    const source = [
      "import { a } from '@/core/host';",
      "import type { B } from './types';",
      "import './globals.css';",
      "import {\n  c,\n  d,\n} from '../x/y';",
      "export { e } from '@/llm';",
      "export * from './all';",
      "const m = await import('@/vision/screenCapture');",
      "// not code: the word import alone",
    ].join('\n');
    expect(importsOf(source)).toEqual([
      '@/core/host',
      './types',
      './globals.css',
      '../x/y',
      '@/llm',
      './all',
      '@/vision/screenCapture',
    ]);
  });
});

describe('layerViolations', () => {
  it.each<[string, Record<string, string[]>, string[]]>([
    ['the allowed directions', {
      'llm/client.ts': ['@/core/logger'],
      'agent/runner.ts': ['@/llm', '@/core/host', './types', 'zustand/vanilla'],
      'workspace/tools.ts': ['@/agent/types', '@/core/host'],
      'desktop/clickPoint.ts': ['@/vision/locate'],
      'ui/files/FilesPane.tsx': ['react', '@/workspace/fileList', '@/ui/command-center/views'],
      'app/page.tsx': ['@/ui/files/FilesPane', './compose'],
    }, []],
    ['engine to feature', { 'agent/runner.ts': ['@/memory/keywordMemory'] }, ['agent/runner.ts imports @/memory/keywordMemory: agent may not depend on memory']],
    ['feature to UI', { 'vault/keys.ts': ['@/ui/settings/KeyManager'] }, ['vault/keys.ts imports @/ui/settings/KeyManager: vault may not depend on ui']],
    ['UI to the composition root', { 'ui/command-center/CommandCenter.tsx': ['@/app/compose'] }, [
      'ui/command-center/CommandCenter.tsx imports @/app/compose: ui may not depend on app',
    ]],
    ['core upward, by a relative path', { 'core/host.ts': ['../llm/redact'] }, ['core/host.ts imports ../llm/redact: core may not depend on llm']],
    ['llm to the engine', { 'llm/detect.ts': ['@/agent/types'] }, ['llm/detect.ts imports @/agent/types: llm may not depend on agent']],
    ['React in the engine or a feature', { 'agent/x.ts': ['react'], 'browser/pane.ts': ['react-dom'] }, [
      'agent/x.ts imports react: agent holds no React',
      'browser/pane.ts imports react-dom: browser holds no React',
    ]],
    ['source on test code', { 'workspace/x.ts': ['@/test/fakeBridge', './__fixtures__/testDisk'] }, [
      'workspace/x.ts imports test code @/test/fakeBridge',
      'workspace/x.ts imports test code ./__fixtures__/testDisk',
    ]],
    ['a loop between features', {
      'vault/keyVault.ts': ['@/backend/runMode'],
      'backend/runMode.ts': ['@/vault/keyVault'],
    }, ['folder loop: backend → vault → backend']],
    ['a loop between screens', {
      'ui/settings/A.tsx': ['@/ui/approval/B'],
      'ui/approval/B.tsx': ['@/ui/command-center/C'],
      'ui/command-center/C.tsx': ['@/ui/settings/A'],
    }, ['folder loop: ui/approval → ui/command-center → ui/settings → ui/approval']],
    ['test code, which may reach anywhere', {
      'agent/runner.test.ts': ['@/workspace/workspace', '@/app/toolbox'],
      'ui/command-center/__fixtures__/harness.tsx': ['@/app/compose'],
      'test/setup.ts': ['@/app/toolbox'],
    }, []],
  ])('%s', (_name, files, expected) => {
    expect(layerViolations(graph(files))).toEqual(expected);
  });
});

describe('the page source', () => {
  const imports = readPageImports(path.resolve(__dirname, '..'));

  it('is read whole', () => {
    for (const file of ['core/host.ts', 'agent/runner.ts', 'workspace/tools.ts', 'ui/command-center/CommandCenter.tsx', 'app/page.tsx']) {
      expect(imports.has(file)).toBe(true);
    }
    expect(imports.get('app/compose.ts')).toContain('./agentRuntime');
  });

  it('keeps every import direction and has no folder loop', () => {
    expect(layerViolations(imports)).toEqual([]);
  });

  // A screen asks its feature, which owns the host commands it needs.
  it('lets no screen call a host command itself', () => {
    const root = path.resolve(__dirname, '..');
    const callers = [...imports.keys()]
      .filter((file) => file.startsWith('ui/') && !isTestCode(file))
      .filter((file) => {
        const source = fs.readFileSync(path.join(root, file), 'utf8');
        return [...source.matchAll(/import\s*(?:type\s*)?{([^}]*)}\s*from\s*'@\/core\/host'/g)].some((match) =>
          /\b(invoke|HostCommand|HostArgs)\b/.test(match[1]),
        );
      });
    expect(callers).toEqual([]);
  });
});
