// What the page loads before its first screen: the modules reached from the
// page and its layout through imports that stay in the built script. Dynamic
// imports load later, and type-only imports vanish in the build.
import fs from 'node:fs';
import path from 'node:path';
import { resolveImport } from './layers';

const STATEMENT = /(?:^|[\s;}])(import|export)\s+(type\s+)?(?:([\w*{}\s,$]+?)\s+from\s+)?['"]([^'"]+)['"]/g;

/** The modules a source loads with it: value imports, side-effect imports and re-exports. */
export function staticImportsOf(source: string): string[] {
  const found: string[] = [];
  for (const [, keyword, typeOnly, clause, spec] of source.matchAll(STATEMENT)) {
    if (typeOnly) continue;
    if (keyword === 'export' && clause === undefined) continue;
    // `import { type A, type B } from` leaves nothing behind.
    const names = clause?.match(/^\{([\s\S]*)\}$/)?.[1];
    if (names !== undefined && names.split(',').every((name) => name.trim() === '' || /^type\s/.test(name.trim()))) continue;
    found.push(spec);
  }
  return found;
}

/** The package an import names, or undefined for a page file. */
export function packageOf(spec: string): string | undefined {
  if (spec.startsWith('@/') || spec.startsWith('.')) return undefined;
  const parts = spec.split('/');
  return spec.startsWith('@') ? parts.slice(0, 2).join('/') : parts[0];
}

const EXTENSIONS = ['.ts', '.tsx', '/index.ts', '/index.tsx'];

/** Page files and packages reached from the entries through static imports. */
export function staticClosure(root: string, entries: readonly string[]): { files: Set<string>; packages: Set<string> } {
  const files = new Set<string>();
  const packages = new Set<string>();
  const queue = [...entries];
  while (queue.length > 0) {
    const file = queue.shift()!;
    if (files.has(file)) continue;
    files.add(file);
    for (const spec of staticImportsOf(fs.readFileSync(path.join(root, file), 'utf8'))) {
      const name = packageOf(spec);
      if (name !== undefined) {
        packages.add(name);
        continue;
      }
      const target = resolveImport(file, spec)!;
      const found = [target, ...EXTENSIONS.map((ext) => target + ext)].find(
        (candidate) => /\.tsx?$/.test(candidate) && fs.existsSync(path.join(root, candidate)),
      );
      if (found) queue.push(found);
    }
  }
  return { files, packages };
}
