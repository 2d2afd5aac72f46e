// The Command Center in the backend plane, drawn: the live step log the
// backend agent's socket feeds, beside the plan list it marks.
import { act, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { inputField, mountCommandCenter, sendMessage } from '@/app/__fixtures__/commandCenterHarness';
import { scriptedPlane } from '@/conversation/__fixtures__/scriptedPlane';
import { SESSION_STORAGE_KEY } from '@/conversation/history';
import { TEXTS } from '@/conversation/texts';

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem(SESSION_STORAGE_KEY, 'sess-a');
});

const logEntries = () =>
  within(screen.getByRole('region', { name: 'Step log' }))
    .getAllByRole('listitem')
    .map((li) => [li.dataset.ok, li.querySelector('p')?.textContent, li.querySelector('pre')?.textContent ?? null]);

describe('the backend step log', () => {
  it('shows each step the backend reports with its outcome and result, as plain text', async () => {
    const { plane, emit } = scriptedPlane([{ event: 'task_created', data: { task_id: 't1' } }]);
    mountCommandCenter({ config: null, mode: 'backend', deps: { backend: () => plane } });
    await sendMessage('gather the figures');
    expect(screen.queryByRole('region', { name: 'Step log' })).toBeNull();

    act(() => {
      emit({ type: 'agent_plan', task_id: 't1', data: { steps: [{ description: 'Open the sheet' }, { description: 'Sum it' }] } });
      emit({ type: 'agent_step', task_id: 't1', message: 'Opened the sheet', data: { step_number: 1, ok: true, result: '12 rows' } });
      emit({
        type: 'agent_step',
        task_id: 't1',
        data: { step_number: 2, ok: false, tool: 'sheet_sum', result: 'see [here](javascript:alert(1))' },
      });
      // Another task's step is not this run's.
      emit({ type: 'agent_step', task_id: 'other', message: 'Elsewhere', data: { step_number: 3 } });
      emit({ type: 'agent_step', task_id: 't1', data: { screenshot: 'QUJD' } });
    });

    expect(screen.getByText('Step log · 3 steps')).toBeTruthy();
    expect(logEntries()).toEqual([
      ['true', 'Step 1 · Opened the sheet', '12 rows'],
      ['false', 'Step 2 · sheet_sum', 'see [here](javascript:alert(1))'],
      ['true', 'Step 3 · Step', null],
    ]);
    const log = screen.getByRole('region', { name: 'Step log' });
    expect(within(log).getByLabelText('Failed').textContent).toBe('✕');
    expect(within(log).queryByRole('link')).toBeNull();
    // The plan list counts the same events, and the step's screenshot shows.
    expect(within(screen.getByRole('region', { name: 'Steps' })).getByText('1/2 steps · 1 failed')).toBeTruthy();
    expect(screen.getByAltText('Step 3 screenshot').getAttribute('src')).toBe('data:image/png;base64,QUJD');
  });

  it('says in the input how to cancel while the backend task runs, and asks again once it ends', async () => {
    const { plane, emit } = scriptedPlane([{ event: 'task_created', data: { task_id: 't1' } }]);
    mountCommandCenter({ config: null, mode: 'backend', deps: { backend: () => plane } });
    expect(inputField().placeholder).toBe(TEXTS.inputPlaceholder);
    await sendMessage('gather the figures');
    expect(inputField().placeholder).toBe('Task running — press Enter or click Stop to cancel…');
    act(() => emit({ type: 'agent_success', task_id: 't1', message: 'Gathered.' }));
    expect(inputField().placeholder).toBe(TEXTS.inputPlaceholder);
  });

  it('keeps the last 50 entries and is cleared by the next send', async () => {
    const { plane, emit } = scriptedPlane([{ event: 'task_created', data: { task_id: 't1' } }]);
    mountCommandCenter({ config: null, mode: 'backend', deps: { backend: () => plane } });
    await sendMessage('click a lot');
    act(() => {
      for (let i = 1; i <= 55; i += 1) emit({ type: 'agent_step', data: { step_number: i, tool: `click ${i}` } });
      emit({ type: 'agent_success', task_id: 't1', message: 'All clicked.' });
    });
    const entries = logEntries();
    expect(entries).toHaveLength(50);
    expect([entries[0][1], entries[49][1]]).toEqual(['Step 6 · click 6', 'Step 55 · click 55']);
    await sendMessage('again');
    expect(screen.queryByRole('region', { name: 'Step log' })).toBeNull();
  });
});
