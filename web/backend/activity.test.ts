import { describe, expect, it } from 'vitest';
import {
  authenticatedDownloadUrl,
  displayedDownloadUrl,
  filterTasks,
  formatDuration,
  normalizeTaskStatus,
  taskDurationMs,
  taskSummary,
  type BackendTask,
} from './activity';

describe('normalizeTaskStatus', () => {
  it.each([
    ['done', 'completed'],
    ['completed', 'completed'],
    ['failed', 'failed'],
    ['cancelled', 'cancelled'],
    ['skipped', 'cancelled'],
    ['running', 'running'],
    ['planning', 'running'],
    ['reflecting', 'running'],
    ['replanning', 'running'],
    ['generating_deliverable', 'running'],
    ['resuming', 'running'],
    ['queued', 'pending'],
    ['', 'pending'],
    [undefined, 'pending'],
    ['DONE', 'pending'],
  ])('%s → %s', (status, normalised) => {
    expect(normalizeTaskStatus(status)).toBe(normalised);
  });
});

describe('durations', () => {
  it.each([
    [3_725_000, '1h 2m'],
    [65_000, '1m 5s'],
    [999, '0s'],
    [59_999, '59s'],
    [0, ''],
    [-5, ''],
  ])('%i ms reads "%s"', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  const now = Date.parse('2026-01-01T10:00:00Z');
  it.each<[string, Partial<BackendTask>, number]>([
    ['duration_ms wins when above 0', { duration_ms: 4000, created_at: '2026-01-01T09:00:00Z' }, 4000],
    ['created to completed', { duration_ms: 0, created_at: '2026-01-01T09:59:00Z', completed_at: '2026-01-01T09:59:30Z' }, 30_000],
    ['created to now while unfinished', { created_at: '2026-01-01T09:59:50Z' }, 10_000],
    ['never below 0', { created_at: '2026-01-01T11:00:00Z' }, 0],
    ['an unreadable start', { created_at: 'yesterday-ish' }, 0],
    ['nothing known', {}, 0],
  ])('%s', (_name, fields, ms) => {
    expect(taskDurationMs({ id: 't', command: 'c', status: 'done', ...fields }, now)).toBe(ms);
  });
});

describe('taskSummary', () => {
  const steps = (statuses: string[]) => statuses.map((status, i) => ({ id: `s${i}`, description: `step ${i}`, status }));
  it.each<[string, Partial<BackendTask>, string | RegExp]>([
    ['third of five running, total known', { status: 'running', steps: steps(['done', 'done', 'running', 'pending', 'pending']), steps_total: 5 }, 'Running · Step 3 of 5'],
    ['none running, no total', { status: 'running', steps: steps(['done', 'done', 'done', 'done', 'pending']) }, 'Running · Step 5'],
    ['running without steps', { status: 'planning' }, 'Running…'],
    ['running with a duration', { status: 'running', duration_ms: 65_000 }, 'Running… · 1m 5s'],
    ['completed with steps and deliverables', { status: 'done', completed_at: '2026-01-01T10:00:00Z', steps: steps(['done', 'done']), steps_done: 1, artifact_count: 1 }, /^Completed · .+ · 2 steps · 1 deliverable$/],
    ['completed counting steps_done', { status: 'completed', created_at: '2026-01-01T10:00:00Z', steps_done: 3, artifact_count: 2 }, /^Completed · .+ · 3 steps · 2 deliverables$/],
    ['failed', { status: 'failed', created_at: '2026-01-01T10:00:00Z' }, /^Failed · \S/],
    ['cancelled without a time', { status: 'skipped' }, 'Cancelled'],
  ])('%s', (_name, fields, expected) => {
    const summary = taskSummary({ id: 't', command: 'c', status: 'done', ...fields }, Date.parse('2026-01-01T10:00:00Z'));
    if (typeof expected === 'string') expect(summary).toBe(expected);
    else expect(summary).toMatch(expected);
  });
});

describe('filterTasks', () => {
  const tasks: BackendTask[] = [
    { id: '1', command: 'Build the Report', status: 'generating_deliverable' },
    { id: '2', command: 'send mail', status: 'skipped' },
    { id: '3', command: 'report weekly', status: 'done' },
    { id: '4', command: 'queue it', status: 'queued' },
  ];
  it.each<[string, 'all' | 'running' | 'completed' | 'failed', string[]]>([
    ['', 'all', ['1', '2', '3', '4']],
    ['', 'running', ['1', '4']],
    ['', 'failed', ['2']],
    ['  REPORT ', 'all', ['1', '3']],
    ['report', 'completed', ['3']],
    ['nothing', 'all', []],
  ])('"%s" with %s', (search, filter, ids) => {
    expect(filterTasks(tasks, search, filter).map((t) => t.id)).toEqual(ids);
  });
});

describe('the deliverable link', () => {
  const base = 'https://backend.example';
  it.each<[string, string | null, string | null]>([
    ['/api/files/a.pdf', 'tok en/+', `${base}/api/files/a.pdf?token=tok%20en%2F%2B`],
    ['/api/files/a.pdf?v=2', 'abc', `${base}/api/files/a.pdf?v=2&token=abc`],
    ['/api/files/a.pdf#page=2', 'abc', `${base}/api/files/a.pdf?token=abc#page=2`],
    ['/api/files/a.pdf', null, `${base}/api/files/a.pdf`],
    ['/api/files/@evil.example/a.pdf', 'abc', `${base}/api/files/@evil.example/a.pdf?token=abc`],
    // Paths that would carry the token to another host.
    ['@evil.example/steal', 'abc', null],
    [':80@evil.example/steal', 'abc', null],
    ['//evil.example/x', 'abc', null],
    ['/\\evil.example/x', 'abc', null],
    ['https://evil.example/x', 'abc', null],
    ['.evil.example/x', 'abc', null],
    ['', 'abc', null],
  ])('%s with token %s', (path, token, link) => {
    expect(authenticatedDownloadUrl(path, token, base)).toBe(link);
    expect(displayedDownloadUrl(path, base)).toBe(link === null ? null : link.replace(/[?&]token=[^#]*/, ''));
  });

  it('keeps a base address with a path of its own, and still refuses to leave its host', () => {
    expect(authenticatedDownloadUrl('/f', 't', 'http://127.0.0.1:8080/backend/')).toBe('http://127.0.0.1:8080/backend/f?token=t');
    expect(authenticatedDownloadUrl('@evil.example/f', 't', 'http://127.0.0.1:8080')).toBeNull();
  });
});
