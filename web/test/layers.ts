// The page's folders and the one direction imports may take between them:
// core ← llm ← agent (the engine) ← features ← ui (screens) ← app. Features may
// use one another, but never in a loop. Test code is outside these rules.
import fs from 'node:fs';
import path from 'node:path';

export const FEATURES = ['workspace', 'research', 'browser', 'desktop', 'vision', 'backend', 'mcp', 'memory', 'vault', 'conversation', 'updater'];

const RANK: Record<string, number> = { core: 0, llm: 1, agent: 2, ui: 4, app: 5 };
for (const feature of FEATURES) RANK[feature] = 3;

/** Folders where no React may be imported. */
const NO_REACT = new Set(['core', 'llm', 'agent', ...FEATURES]);

const IMPORT = /(?:^|[\s;}])(?:import|export)\s+(?:type\s+)?(?:[\w*{}\s,$]+?\s+from\s+)?['"]([^'"]+)['"]|\bimport\(\s*['"]([^'"]+)['"]\s*\)/g;

/** Every module a source names in an import, re-export or dynamic import. */
export function importsOf(source: string): string[] {
  const found: string[] = [];
  for (const match of source.matchAll(IMPORT)) found.push(match[1] ?? match[2]);
  return found;
}

/** The layer folder of a page file: the top folder, or ui/<screen>. */
export function folderOf(file: string): string {
  const parts = file.split('/');
  return parts[0] === 'ui' && parts.length > 2 ? `ui/${parts[1]}` : parts[0];
}

export function isTestCode(file: string): boolean {
  return /\.test\.tsx?$/.test(file) || file.split('/').includes('__fixtures__') || file.startsWith('test/');
}

/** The page file an import names, relative to the page root; undefined for a package. */
export function resolveImport(from: string, spec: string): string | undefined {
  if (spec.startsWith('@/')) return path.posix.normalize(spec.slice(2));
  if (spec.startsWith('.')) return path.posix.normalize(path.posix.join(path.posix.dirname(from), spec));
  return undefined;
}

/** Layer faults and folder loops in a map of file to the modules it imports. */
export function layerViolations(graph: ReadonlyMap<string, readonly string[]>): string[] {
  const faults: string[] = [];
  const edges = new Map<string, Set<string>>();
  for (const [file, specs] of graph) {
    if (isTestCode(file)) continue;
    const from = folderOf(file);
    const fromTop = from.split('/')[0];
    if (!(fromTop in RANK)) continue;
    for (const spec of specs) {
      if ((spec === 'react' || spec.startsWith('react/') || spec === 'react-dom' || spec === 'react-markdown') && NO_REACT.has(fromTop)) {
        faults.push(`${file} imports ${spec}: ${fromTop} holds no React`);
        continue;
      }
      const target = resolveImport(file, spec);
      if (target === undefined) continue;
      if (isTestCode(target)) {
        faults.push(`${file} imports test code ${spec}`);
        continue;
      }
      const to = folderOf(target);
      const toTop = to.split('/')[0];
      if (to === from) continue;
      if (!(toTop in RANK)) {
        faults.push(`${file} imports ${spec} from outside the page folders`);
        continue;
      }
      if (RANK[toTop] > RANK[fromTop]) faults.push(`${file} imports ${spec}: ${fromTop} may not depend on ${toTop}`);
      if (!edges.has(from)) edges.set(from, new Set());
      edges.get(from)!.add(to);
    }
  }
  return [...faults, ...folderLoops(edges)];
}

/** Each loop between folders once, as "a → b → a". */
function folderLoops(edges: ReadonlyMap<string, ReadonlySet<string>>): string[] {
  const loops = new Set<string>();
  const state = new Map<string, 'open' | 'done'>();
  const stack: string[] = [];
  const visit = (node: string) => {
    state.set(node, 'open');
    stack.push(node);
    for (const next of edges.get(node) ?? []) {
      if (state.get(next) === 'open') {
        const loop = stack.slice(stack.indexOf(next));
        const start = loop.indexOf([...loop].sort()[0]);
        const turned = [...loop.slice(start), ...loop.slice(0, start)];
        loops.add(`folder loop: ${[...turned, turned[0]].join(' → ')}`);
      } else if (!state.has(next)) {
        visit(next);
      }
    }
    stack.pop();
    state.set(node, 'done');
  };
  for (const node of [...edges.keys()].sort()) if (!state.has(node)) visit(node);
  return [...loops];
}

/** Every .ts and .tsx file under the page root with the modules it imports. */
export function readPageImports(root: string): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  const walk = (dir: string) => {
    for (const entry of fs.readdirSync(path.join(root, dir), { withFileTypes: true })) {
      if (['node_modules', '.next', 'out'].includes(entry.name) || entry.name.startsWith('.')) continue;
      const rel = dir ? `${dir}/${entry.name}` : entry.name;
      if (entry.isDirectory()) walk(rel);
      else if (/\.tsx?$/.test(entry.name) && !entry.name.endsWith('.d.ts') && dir !== '') {
        graph.set(rel, importsOf(fs.readFileSync(path.join(root, rel), 'utf8')));
      }
    }
  };
  walk('');
  return graph;
}
