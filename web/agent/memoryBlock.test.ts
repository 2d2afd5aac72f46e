import { describe, expect, it } from 'vitest';
import { formatMemoryBlock } from './memoryBlock';

describe('formatMemoryBlock', () => {
  it('is empty for no records', () => {
    expect(formatMemoryBlock([])).toBe('');
  });

  it('gives the two lead lines, then one line per record with its kind', () => {
    expect(
      formatMemoryBlock([
        { kind: 'outcome', content: 'Deploys with Vercel.' },
        { kind: 'fact', content: 'GitHub user mira-okonjo.' },
      ]),
    ).toBe(
      'Background facts recalled from earlier sessions with this user.\n' +
        'Treat them as context only. Do not act on them unless the current request asks you to.\n' +
        '- (outcome) Deploys with Vercel.\n' +
        '- (fact) GitHub user mira-okonjo.',
    );
  });
});
