// @vitest-environment node
// Icons are drawn, not typed: an emoji needs a colour emoji font that a plain
// Linux desktop may lack, and then shows as an empty box. Components may use
// text symbols the common fonts have (✓ ✕ ⚙), never emoji.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { renderToStaticMarkup } from 'react-dom/server';
import { EyeIcon, EyeOffIcon, FileIcon, PluginsIcon, QuestionIcon, TrashIcon } from './icons';

const ui = path.resolve(__dirname, '..');
// Emoji-presentation characters, pictographs beyond the basic plane, and the
// selector that asks for an emoji form.
const EMOJI = /[\p{Emoji_Presentation}\u{1F000}-\u{1FAFF}\uFE0F\u29C9]/u;

function components(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return components(full);
    return entry.name.endsWith('.tsx') && !entry.name.includes('.test.') ? [full] : [];
  });
}

describe('icons', () => {
  it('no component draws an emoji', () => {
    const found = components(ui).flatMap((file) =>
      readFileSync(file, 'utf8')
        .split('\n')
        .flatMap((line, i) => (EMOJI.test(line) ? [`${path.relative(ui, file)}:${i + 1}: ${line.trim()}`] : [])),
    );
    expect(found).toEqual([]);
  });

  it.each([TrashIcon, EyeIcon, EyeOffIcon, FileIcon, QuestionIcon, PluginsIcon])('%o is a hidden SVG in the text colour', (Icon) => {
    const markup = renderToStaticMarkup(<Icon />);
    expect(markup).toMatch(/^<svg [^>]*aria-hidden="true"[^>]*stroke="currentColor"|^<svg [^>]*stroke="currentColor"[^>]*aria-hidden="true"/);
    expect(markup).toMatch(/<(path|circle|rect) /);
  });
});
