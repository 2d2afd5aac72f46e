// Which header controls leave the row for the overflow menu.
import { describe, expect, it } from 'vitest';
import { foldedControls } from './headerFold';

const items = [
  { id: 'tab:settings', width: 80 },
  { id: 'tab:history', width: 80 },
  { id: 'search', width: 100 },
  { id: 'browser', width: 90 },
];
const MORE = 40;

describe('foldedControls', () => {
  it.each([
    ['everything fits', 500, [], []],
    ['exactly fits', 350, [], []],
    ['one over: the first folds and the menu button takes its room', 349, [], ['tab:settings']],
    ['the menu button itself pushes one more out', 309, [], ['tab:settings', 'tab:history']],
    ['only the last one left', 131, [], ['tab:settings', 'tab:history', 'search']],
    ['too narrow for anything', 60, [], ['tab:settings', 'tab:history', 'search', 'browser']],
    ['a forced control folds although the rest fits', 1000, ['search'], ['search']],
    ['a forced control frees room for the others', 290, ['search'], ['search']],
    ['not laid out yet: only the forced ones', 0, ['search'], ['search']],
  ])('%s', (_, available, forced, expected) => {
    expect([...foldedControls(items, available, MORE, new Set(forced))].sort()).toEqual([...expected].sort());
  });
});
