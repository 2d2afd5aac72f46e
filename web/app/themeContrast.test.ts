// The warning text colour against the surfaces it is written on, in both
// themes: WCAG contrast of at least 4.5:1 for normal-size text.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const css = readFileSync(path.join(__dirname, 'globals.css'), 'utf8');

function themeTokens(selector: string): Map<string, number[]> {
  const start = css.indexOf(selector);
  const block = css.slice(css.indexOf('{', start) + 1, css.indexOf('}', start));
  const tokens = new Map<string, number[]>();
  for (const [, name, value] of block.matchAll(/--([\w-]+):\s*([\d\s]+);/g)) tokens.set(name, value.trim().split(/\s+/).map(Number));
  return tokens;
}

function luminance([r, g, b]: number[]): number {
  const lin = (c: number) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

function contrast(a: number[], b: number[]): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe('amber warning text', () => {
  it.each([
    ['light', ":root[data-theme='light']"],
    ['dark', ":root[data-theme='dark']"],
  ])('is readable on the page surfaces of the %s theme', (_theme, selector) => {
    const tokens = themeTokens(selector);
    const amber = tokens.get('amber-300');
    expect(amber).toBeDefined();
    for (const surface of ['c-canvas', 'c-soft', 'slate-900', 'slate-950']) {
      expect(contrast(amber!, tokens.get(surface)!), surface).toBeGreaterThanOrEqual(4.5);
    }
  });
});
