// The Markdown subset: which lines become which blocks, and how spans split a line into runs.
import { describe, expect, it } from 'vitest';
import { parseBlocks, parseRuns, type Block } from './documentMarkdown';

describe('parseRuns', () => {
  it.each([
    ['plain text', [{ text: 'plain text' }]],
    ['Built **fast** tools', [{ text: 'Built ' }, { text: 'fast', bold: true }, { text: ' tools' }]],
    ['**Summary**', [{ text: 'Summary', bold: true }]],
    ['an *aside* and `code()`', [{ text: 'an ' }, { text: 'aside', italic: true }, { text: ' and ' }, { text: 'code()', code: true }]],
    ['see [site](https://example.test/x) now', [{ text: 'see ' }, { text: 'site' }, { text: ' now' }]],
    ['**bold *not italic* inside**', [{ text: 'bold *not italic* inside', bold: true }]],
    ['2 ** 3', [{ text: '2 ** 3' }]],
    ['a * b * c', [{ text: 'a ' }, { text: ' b ', italic: true }, { text: ' c' }]],
    ['`a` `b`', [{ text: 'a', code: true }, { text: ' ' }, { text: 'b', code: true }]],
    ['[](x)', []],
  ])('%s', (text, runs) => {
    expect(parseRuns(text)).toEqual(runs);
  });
});

describe('parseBlocks', () => {
  it('reads headings, bullets, paragraphs and keeps what it does not know as paragraphs', () => {
    const blocks = parseBlocks(
      ['# Title one', '## Skills  ', '### Third', '#### Notes', '#NoSpace', '- item **bold**', '* star item', '',
       '1. numbered', '> quoted', '---', 'plain'].join('\r\n'),
    );
    expect(blocks).toEqual<Block[]>([
      { kind: 'heading', level: 1, runs: [{ text: 'Title one' }] },
      { kind: 'heading', level: 2, runs: [{ text: 'Skills' }] },
      { kind: 'heading', level: 3, runs: [{ text: 'Third' }] },
      { kind: 'paragraph', runs: [{ text: '#### Notes' }] },
      { kind: 'paragraph', runs: [{ text: '#NoSpace' }] },
      { kind: 'bullet', runs: [{ text: 'item ' }, { text: 'bold', bold: true }] },
      { kind: 'bullet', runs: [{ text: 'star item' }] },
      { kind: 'paragraph', runs: [{ text: '1. numbered' }] },
      { kind: 'paragraph', runs: [{ text: '> quoted' }] },
      { kind: 'paragraph', runs: [{ text: '---' }] },
      { kind: 'paragraph', runs: [{ text: 'plain' }] },
    ]);
  });

  it('reads pipe tables only under a separator row, rows keeping their own cell counts', () => {
    const blocks = parseBlocks(
      ['| Name | Role |', '|:---|---:|', '| Ada | Lead | extra |', 'Bo | Dev', 'after', '',
       'a | b', 'not a separator', '| x |', '| - | x |'].join('\n'),
    );
    expect(blocks).toEqual<Block[]>([
      { kind: 'table', header: ['Name', 'Role'], rows: [['Ada', 'Lead', 'extra'], ['Bo', 'Dev']] },
      { kind: 'paragraph', runs: [{ text: 'after' }] },
      { kind: 'paragraph', runs: [{ text: 'a | b' }] },
      { kind: 'paragraph', runs: [{ text: 'not a separator' }] },
      { kind: 'paragraph', runs: [{ text: '| x |' }] },
      { kind: 'paragraph', runs: [{ text: '| - | x |' }] },
    ]);
  });

  it('keeps fenced code unchanged, to the closing fence or the end', () => {
    const blocks = parseBlocks(['```ts', 'if (x) {', '    return **1**;', '', '}', '```', 'after', '```', '  open'].join('\n'));
    expect(blocks).toEqual<Block[]>([
      { kind: 'code', text: 'if (x) {\n    return **1**;\n\n}' },
      { kind: 'paragraph', runs: [{ text: 'after' }] },
      { kind: 'code', text: '  open' },
    ]);
  });
});
