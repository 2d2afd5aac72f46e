'use client';

// The agent-mode switch and the autonomy picker: compact in the Command
// Center header, full as the first card of the settings section "Agent".
import { useId, useState } from 'react';
import { useStore } from 'zustand';
import { agentStore, type AgentStore } from '@/agent/agentStore';
import { AUTONOMY_LEVELS, autonomyInfo } from '@/agent/approvalPolicy';

/** The header of the settings section this control opens; the settings page draws it. */
export const AGENT_SECTION_TITLE = 'Agent';
export const AGENT_SECTION_SUBTITLE = 'Desktop control and the providers powering the agent';

export const AGENT_MODE_ON_TOOLTIP = 'Agent mode is on — ORVANE can act on your desktop with your approval';
export const AGENT_MODE_OFF_TOOLTIP = 'Agent mode is off — ORVANE works only in the project workspace folder';
export const AGENT_MODE_DESCRIPTION =
  'Lets ORVANE act on this computer — opening apps, running commands, and using the browser — pausing for your ' +
  "approval first. With it off, work stays in the chat's project workspace folder, where commands run in a sandbox " +
  'that sees your ordinary folders read-only and none of your hidden folders or credentials.';
export const AUTONOMY_QUESTION = 'How often should ORVANE ask?';
export const ALWAYS_ASKS_NOTE =
  'Destructive steps — deleting files, force-pushing, anything irreversible — always ask, whichever setting you choose.';

interface SwitchProps {
  on: boolean;
  onToggle: () => void;
  title?: string;
  showLabel: boolean;
}

function AgentModeSwitch({ on, onToggle, title, showLabel }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label="Agent mode"
      title={title}
      onClick={onToggle}
      className="inline-flex items-center gap-2 whitespace-nowrap rounded-full text-sm text-slate-200 focus:outline-none focus:ring-2 focus:ring-indigo-400"
    >
      <span
        aria-hidden="true"
        className={`relative inline-block h-5 w-9 rounded-full transition-colors ${on ? 'bg-emerald-600' : 'bg-slate-600'}`}
      >
        <span
          className={`absolute left-0 top-0.5 h-4 w-4 rounded-full bg-white transition-transform ${on ? 'translate-x-4' : 'translate-x-0.5'}`}
        />
      </span>
      {showLabel && <span>Agent mode</span>}
    </button>
  );
}

export interface AgentModeControlProps {
  variant?: 'compact' | 'full';
  store?: AgentStore;
}

export function AgentModeControl({ variant = 'full', store = agentStore }: AgentModeControlProps) {
  const enabled = useStore(store, (s) => s.agentModeEnabled);
  const autonomy = useStore(store, (s) => s.autonomy);
  const [open, setOpen] = useState(false);
  const choicesId = useId();
  const titleId = useId();
  const toggle = () => store.getState().setAgentMode(!enabled);

  if (variant === 'compact') {
    return (
      <AgentModeSwitch on={enabled} onToggle={toggle} title={enabled ? AGENT_MODE_ON_TOOLTIP : AGENT_MODE_OFF_TOOLTIP} showLabel />
    );
  }

  return (
    <section aria-labelledby={titleId} className="space-y-4 rounded-lg border border-slate-800 p-5">
      <div className="flex items-start gap-4">
        <div className="flex-1 space-y-1">
          <h3 id={titleId} className="text-sm font-medium text-slate-100">
            Agent mode
          </h3>
          <p className="text-sm text-slate-400">{AGENT_MODE_DESCRIPTION}</p>
        </div>
        <AgentModeSwitch on={enabled} onToggle={toggle} showLabel={false} />
      </div>

      {enabled && (
        <div className="space-y-3 border-t border-slate-800 pt-3">
          <button
            type="button"
            aria-expanded={open}
            aria-controls={choicesId}
            onClick={() => setOpen(!open)}
            className="flex w-full items-center justify-between text-left text-sm text-slate-200"
          >
            <span>{AUTONOMY_QUESTION}</span>
            <span className="text-slate-400">{autonomyInfo(autonomy).label}</span>
          </button>
          {open && (
            <fieldset id={choicesId} className="space-y-2">
              <legend className="sr-only">{AUTONOMY_QUESTION}</legend>
              {AUTONOMY_LEVELS.map((level) => {
                const inputId = `${choicesId}-${level.value}`;
                return (
                  <div key={level.value} className="flex items-start gap-2">
                    <input
                      id={inputId}
                      type="radio"
                      name={choicesId}
                      value={level.value}
                      checked={autonomy === level.value}
                      aria-describedby={`${inputId}-description`}
                      onChange={() => store.getState().setAutonomy(level.value)}
                      className="mt-1"
                    />
                    <div>
                      <label htmlFor={inputId} className="text-sm font-medium text-slate-100">
                        {level.label}
                      </label>
                      <div id={`${inputId}-description`}>
                        <p className="text-sm text-slate-400">{level.description}</p>
                        <p className="text-xs text-slate-500">{level.networkNote}</p>
                      </div>
                    </div>
                  </div>
                );
              })}
              <p className="text-xs text-slate-500">{ALWAYS_ASKS_NOTE}</p>
            </fieldset>
          )}
        </div>
      )}
    </section>
  );
}
