// The files card: a download for a file the step kept only in the chat, and
// no second copy of one it already saved in Downloads.
import { render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { createStore } from 'zustand/vanilla';
import type { CommandCenterStore } from '@/conversation/store';
import type { ResultView } from '@/conversation/views';
import { FilesCard } from './CommandCenterCards';

const PDF = `data:application/pdf;base64,${btoa('%PDF-1.7 tiny')}`;

function cardFor(results: ResultView[]) {
  const store = createStore(() => ({ results })) as unknown as CommandCenterStore;
  render(<FilesCard store={store} />);
  return within(screen.getByRole('region', { name: 'Files' }));
}

const result = (filename: string, savedAt?: string): ResultView => ({
  step_number: 1,
  action: 'Export',
  visitsWebPages: false,
  ok: true,
  result: 'Saved',
  download: { filename, mimeType: 'application/pdf', dataUrl: PDF, ...(savedAt !== undefined ? { savedAt } : {}) },
});

describe('FilesCard', () => {
  it('shows a file already saved in Downloads where it is, without a link that would copy it', () => {
    const card = cardFor([result('otchet.pdf', '~/Downloads/otchet.pdf')]);
    expect(card.queryByRole('link')).toBeNull();
    expect(card.getByText('otchet.pdf')).toBeTruthy();
    expect(card.getByText('saved to ~/Downloads/otchet.pdf')).toBeTruthy();
  });

  it('offers a file saved elsewhere, or not saved, as a download, and says where a saved one is', () => {
    const card = cardFor([result('cv.pdf', '~/Documents/cv.pdf'), result('notes.pdf')]);
    expect(card.getAllByRole('link').map((a) => a.getAttribute('download'))).toEqual(['cv.pdf', 'notes.pdf']);
    expect(card.getByText('saved to ~/Documents/cv.pdf')).toBeTruthy();
    expect(card.queryAllByText(/saved to/)).toHaveLength(1);
  });
});
