import { describe, expect, it } from 'vitest';
import { STEP_OUTPUT_CHARS } from '@/conversation/limits';
import { keptOutput, type StepView } from '@/conversation/views';
import { documentKind } from '@/research/reader';
import { ATTACH_ACCEPT, busyNote, inDownloadsFolder, downloadSizeText, outputPreview, screenshotSource, stepListHeader } from './display';

const step = (n: number, status: StepView['status']): StepView => ({
  id: String(n),
  step_number: n,
  action: 'tool',
  description: `step ${n}`,
  status,
});

describe('stepListHeader', () => {
  it.each([
    ['a busy run with steps left is working', ['done', 'running', 'pending'], true, false, 'Working', '1/3 steps'],
    ['a run whose steps all finished is completed', ['done', 'done'], false, true, 'Completed', '2/2 steps'],
    ['a failed step that ended the run stops it', ['done', 'failed'], false, false, 'Run stopped', '1/2 steps · 1 failed'],
    ['a run that planned around a failed step and finished is completed', ['failed', 'done', 'done'], false, true, 'Completed',
      '2/3 steps · 1 failed'],
    ['a stopped run is no longer working', ['done', 'pending'], false, false, 'Run stopped', '1/2 steps'],
    ['a finish step may leave steps behind', ['done', 'pending'], false, true, 'Completed', '1/2 steps'],
  ] as const)('%s', (_name, statuses, busy, completed, title, counts) => {
    const header = stepListHeader(
      statuses.map((s, i) => step(i + 1, s)),
      busy,
      completed,
    );
    expect([header.title, header.counts, header.working]).toEqual([title, counts, title === 'Working']);
  });

  it('heads a plan shown for approval as waiting for the review, open, and a finished one as before', () => {
    const planned = ['pending', 'pending'].map((s, i) => step(i + 1, s as StepView['status']));
    expect(stepListHeader(planned, true, false, true)).toEqual({ title: 'Waiting for your review', counts: '0/2 steps', working: true });
    const finished = ['done', 'done'].map((s, i) => step(i + 1, s as StepView['status']));
    expect(stepListHeader(finished, false, true, true).title).toBe('Completed');
  });
});

describe('busyNote', () => {
  it.each<[string, Array<StepView['status']>, string]>([
    ['before any step', [], 'Starting…'],
    ['while a step runs', ['done', 'running', 'pending'], 'Running step 2 of 3…'],
    ['between steps', ['done', 'pending'], 'Working…'],
  ])('says what the run does %s', (_name, statuses, note) => {
    expect(busyNote(statuses.map((s, i) => step(i + 1, s)))).toBe(note);
  });
});

describe('step outputs', () => {
  it.each([
    ['one short line', 'notes.txt\n', { preview: 'notes.txt', lineCount: 1, more: false }],
    ['three lines', 'a\nb\nc', { preview: 'a\nb\nc', lineCount: 3, more: false }],
    ['a long listing', 'a\nb\nc\nd\ne', { preview: 'a\nb\nc', lineCount: 5, more: true }],
    ['one very long line', 'x'.repeat(400), { preview: `${'x'.repeat(160)}…`, lineCount: 1, more: true }],
  ])('folds %s to its first lines', (_case, output, expected) => {
    expect(outputPreview(keptOutput(output))).toEqual(expected);
  });

  it('keeps a long output cut, with a note, and trims its end', () => {
    const kept = keptOutput(`${'y'.repeat(STEP_OUTPUT_CHARS + 10)}`);
    expect(kept.startsWith('y'.repeat(STEP_OUTPUT_CHARS))).toBe(true);
    expect(kept.endsWith('… (cut: the output was longer)')).toBe(true);
    expect(keptOutput('  ls\n\n')).toBe('  ls');
    expect(keptOutput(undefined)).toBe('');
  });
});

describe('downloadSizeText and screenshotSource', () => {
  const b64 = (bytes: number) => 'A'.repeat(Math.ceil((bytes * 4) / 3));
  it.each([
    [b64(300), '300 B'],
    [b64(2048), '2.0 KB'],
    [b64(3 * 1024 * 1024 + 104858), '3.1 MB'],
  ])('a download of that base64 length is %s', (payload, text) => {
    expect(downloadSizeText(`data:application/zip;base64,${payload}`)).toBe(text);
  });

  it('shows a data URL as it is and bare base64 as PNG', () => {
    expect(screenshotSource('data:image/jpeg;base64,AAA')).toBe('data:image/jpeg;base64,AAA');
    expect(screenshotSource('iVBOR')).toBe('data:image/png;base64,iVBOR');
  });
});

describe('ATTACH_ACCEPT', () => {
  it('offers exactly the document types the reader reads, besides images', () => {
    const offered = ATTACH_ACCEPT.split(',').filter((entry) => entry.startsWith('.'));
    const candidates = ['pdf', 'docx', 'doc', 'xlsx', 'xls', 'csv', 'pptx', 'ppt', 'txt', 'odt', 'md', 'zip'];
    const read = candidates.filter((extension) => documentKind(`file.${extension}`) !== null);
    expect(offered.sort()).toEqual(read.map((extension) => `.${extension}`).sort());
    expect(ATTACH_ACCEPT.split(',')).toContain('image/*');
  });
});

describe('inDownloadsFolder', () => {
  it.each<[string, boolean]>([
    ['~/Downloads/otchet.pdf', true],
    [' /home/mira/Downloads/otchet.pdf ', true],
    ['/root/Downloads/a.xlsx', true],
    ['~/Downloads/reports/a.pdf', false],
    ['~/Documents/otchet.pdf', false],
    ['/srv/Downloads/a.pdf', false],
    ['~/Downloads', false],
  ])('%s → %s', (path, inside) => {
    expect(inDownloadsFolder(path)).toBe(inside);
  });
});
