import { describe, expect, it } from 'vitest';
import { dayGroupLabel } from './dayGroupLabel';

describe('dayGroupLabel', () => {
  const now = new Date(2026, 2, 10, 0, 30); // just after local midnight
  it.each([
    ['earlier the same day', new Date(2026, 2, 10, 0, 1).getTime(), 'Today'],
    ['later today (a clock ahead)', new Date(2026, 2, 10, 23, 59).getTime(), 'Today'],
    ['tomorrow counts as today', new Date(2026, 2, 11, 9, 0).getTime(), 'Today'],
    ['one minute before midnight yesterday', new Date(2026, 2, 9, 23, 59).getTime(), 'Yesterday'],
    ['the start of yesterday', new Date(2026, 2, 9, 0, 0).getTime(), 'Yesterday'],
    ['an invalid time', Number.NaN, 'Earlier'],
    ['an unreadable text', 'not a date', 'Earlier'],
  ])('%s', (_name, time, expected) => {
    expect(dayGroupLabel(time, now)).toBe(expected);
  });

  it('names an older day by its date', () => {
    const older = new Date(2026, 1, 3, 15, 0);
    const label = dayGroupLabel(older.getTime(), now);
    expect(label).toBe(older.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' }));
    expect(label).toMatch(/2026/);
    expect(label).not.toMatch(/Today|Yesterday|Earlier/);
  });
});
