import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { pdfBytesCache } from '@/research/documents';
import { makePdf, runPdfWorkerInThread } from '@/research/__fixtures__/documents';
import { PREVIEW_TEXTS, PdfPreview } from './PdfPreview';

// pdf.js parses in this thread here, which is slow on a busy machine.
vi.setConfig({ testTimeout: 60_000 });
beforeAll(runPdfWorkerInThread);
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('PdfPreview', () => {
  it('shows nothing for a key the bytes cache no longer holds', () => {
    for (let n = 0; n < 9; n++) pdfBytesCache.put(`gone-${n}`, new Uint8Array([n]));
    expect(pdfBytesCache.get('gone-0')).toBeNull();
    const { container } = render(<PdfPreview readKey="gone-0" title="Old" />);
    expect(container.innerHTML).toBe('');
  });

  it('pages through the document and labels the canvas', async () => {
    pdfBytesCache.put('two', await makePdf(2, (n) => [`page ${n}`]));
    // jsdom has no 2D context: the page says so instead of drawing.
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
    render(<PdfPreview readKey="two" title="Report" />);
    expect(screen.getByRole('status').textContent).toContain(PREVIEW_TEXTS.loading);
    expect(await screen.findByText('Page 1 of 2', {}, { timeout: 40_000 })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Previous page' })).toHaveProperty('disabled', true);
    expect(screen.getByLabelText('Report, page 1').tagName).toBe('CANVAS');
    expect(await screen.findByText(PREVIEW_TEXTS.noCanvas)).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Next page' })));
    expect(screen.getByText('Page 2 of 2')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Next page' })).toHaveProperty('disabled', true);
    expect(screen.getByLabelText('Report, page 2')).toBeTruthy();
  });

  it('says so when pdf.js cannot open the bytes', async () => {
    pdfBytesCache.put('broken', new TextEncoder().encode('no pdf here'));
    render(<PdfPreview readKey="broken" title="Broken" />);
    expect(await screen.findByText(PREVIEW_TEXTS.openFailed, {}, { timeout: 40_000 })).toBeTruthy();
    expect(screen.queryByRole('status')).toBeNull();
  });
});
