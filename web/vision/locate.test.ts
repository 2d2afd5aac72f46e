// The boxes vision_locate reported, kept per conversation.
import { afterEach, describe, expect, it } from 'vitest';
import { locateObservations, rememberLocateObservation } from './locate';

afterEach(() => locateObservations.clear());

describe('locate observations', () => {
  it('keeps the newest five boxes per conversation', () => {
    for (let i = 1; i <= 6; i++) rememberLocateObservation('a', { x1: i, y1: i, x2: i, y2: i });
    rememberLocateObservation('b', { x1: 9, y1: 9, x2: 9, y2: 9 });
    expect(locateObservations.get('a')?.map((b) => b.x1)).toEqual([2, 3, 4, 5, 6]);
    expect(locateObservations.get('b')).toHaveLength(1);
  });
});
