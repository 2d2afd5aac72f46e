import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import { AgentModeControl } from './AgentModeControl';
import { AGENT_MODE_STORAGE_KEY, createAgentStore, type AgentStore } from '@/agent/agentStore';

const ON_TIP = 'Agent mode is on — ORVANE can act on your desktop with your approval';
const OFF_TIP = 'Agent mode is off — ORVANE works only in the project workspace folder';
const NOTE = 'Destructive steps — deleting files, force-pushing, anything irreversible — always ask, whichever setting you choose.';

let store: AgentStore;

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(logger, 'info').mockImplementation(() => {});
  store = createAgentStore();
});

afterEach(() => {
  vi.restoreAllMocks();
});

const agentSwitch = () => screen.getByRole('switch', { name: 'Agent mode' });

describe('AgentModeControl, compact', () => {
  it('toggles agent mode and says what it means', () => {
    render(<AgentModeControl variant="compact" store={store} />);
    expect(agentSwitch().getAttribute('aria-checked')).toBe('true');
    expect(agentSwitch().getAttribute('title')).toBe(ON_TIP);
    fireEvent.click(agentSwitch());
    expect(store.getState().agentModeEnabled).toBe(false);
    expect(localStorage.getItem(AGENT_MODE_STORAGE_KEY)).toBe('false');
    expect(agentSwitch().getAttribute('aria-checked')).toBe('false');
    expect(agentSwitch().getAttribute('title')).toBe(OFF_TIP);
    expect(screen.queryByText('How often should ORVANE ask?')).toBeNull();
  });
});

describe('AgentModeControl, full', () => {
  it('explains agent mode and hides the autonomy picker until opened', () => {
    render(<AgentModeControl variant="full" store={store} />);
    expect(screen.getByRole('heading', { name: 'Agent mode' })).toBeTruthy();
    expect(
      screen.getByText(
        'Lets ORVANE act on this computer — opening apps, running commands, and using the browser — pausing for your ' +
          "approval first. With it off, work stays in the chat's project workspace folder, where commands run in a sandbox " +
          'that sees your ordinary folders read-only and none of your hidden folders or credentials.',
      ),
    ).toBeTruthy();
    const toggle = screen.getByRole('button', { name: /How often should ORVANE ask\?/ });
    expect(toggle.textContent).toBe('How often should ORVANE ask?Balanced');
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    expect(screen.queryAllByRole('radio')).toEqual([]);
    expect(screen.queryByText(NOTE)).toBeNull();
  });

  it('offers one choice per level, with its description, and sets the autonomy', () => {
    render(<AgentModeControl variant="full" store={store} />);
    fireEvent.click(screen.getByRole('button', { name: /How often should ORVANE ask\?/ }));
    const radios = screen.getAllByRole('radio');
    expect(radios.map((r) => [r.getAttribute('value'), (r as HTMLInputElement).checked])).toEqual([
      ['careful', false],
      ['balanced', true],
      ['trusting', false],
    ]);
    // Each level's description, and what it means for a step's internet access.
    const described = (label: string) => {
      const radio = screen.getByRole('radio', { name: label });
      return Array.from(document.getElementById(radio.getAttribute('aria-describedby')!)?.children ?? []).map(
        (line) => line.textContent,
      );
    };
    expect(described('Careful')).toEqual([
      'Ask before every action that leaves the sandbox.',
      'A step you approve can reach the internet.',
    ]);
    expect(described('Balanced')).toEqual([
      'Ask for risky steps such as shell commands and file changes.',
      'A step you approve can reach the internet; one that was not asked about asks when it needs it.',
    ]);
    expect(described('Trusting')).toEqual([
      'Ask only for destructive or irreversible steps.',
      'Steps it lets run without asking can reach the internet.',
    ]);
    expect(screen.getByText(NOTE)).toBeTruthy();
    const careful = screen.getByRole('radio', { name: 'Careful' });

    fireEvent.click(careful);
    expect(store.getState().autonomy).toBe('careful');
    expect(screen.getByRole('button', { name: /How often should ORVANE ask\?/ }).textContent).toBe(
      'How often should ORVANE ask?Careful',
    );
  });

  it('hides the picker while agent mode is off', () => {
    render(<AgentModeControl variant="full" store={store} />);
    fireEvent.click(agentSwitch());
    expect(store.getState().agentModeEnabled).toBe(false);
    expect(screen.queryByText('How often should ORVANE ask?')).toBeNull();
  });
});
