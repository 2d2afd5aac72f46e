// Mounts the Command Center (with the approval dialog its runs ask through)
// against the in-memory database host, a local fake model server and fresh
// stores, so a test drives it the way the user does.
import { act, configure, fireEvent, render, screen } from '@testing-library/react';
import { commandCenterDeps } from '@/app/compose';
import { createRunModeStore, type RunMode, type RunModeStore } from '@/backend/runMode';
import type { LLMConfig } from '@/llm';
import { installMemoryHost, type MemoryHost } from '@/memory/__fixtures__/memoryHost';
import { createConversationResumeStore, type ConversationResumeStore } from '@/memory/resume';
import { createConversationSaver } from '@/memory/saver';
import { createAgentStore, type AgentStore } from '@/agent/agentStore';
import { ApprovalDialog } from '@/ui/approval/ApprovalDialog';
import { CommandCenter } from '@/ui/command-center/CommandCenter';
import type { ConversationDeps } from '@/conversation/store';

// A run makes several model round trips; a loaded machine needs more than the default second.
configure({ asyncUtilTimeout: 5000 });

export const WORKSPACE_ROOT = '/home/tester/.local/share/OrvaneBot/workspaces';

export interface Harness {
  host: MemoryHost;
  runMode: RunModeStore;
  agent: AgentStore;
  resumeStore: ConversationResumeStore;
}

export interface HarnessOptions {
  config: LLMConfig | null;
  mode?: RunMode;
  agentMode?: boolean;
  deps?: Partial<ConversationDeps>;
  /** Fills the database before the panel starts, as an earlier session would have. */
  seed?: (host: MemoryHost) => void;
}

export function mountCommandCenter(options: HarnessOptions): Harness {
  const host = installMemoryHost();
  host.bridge.handlers.get_system_info = () => ({ os: 'linux', arch: 'x86_64', family: 'unix', workspace_root: WORKSPACE_ROOT });
  host.bridge.handlers.browser_detect = () => ({ found: false, path: '' });
  host.bridge.handlers.list_displays = () => [{ id: 0 }];
  options.seed?.(host);

  const runMode = createRunModeStore({ backendUrl: () => 'http://127.0.0.1:9', detectConfig: async () => options.config });
  runMode.setState({ mode: options.mode ?? 'local', llmConfig: options.config, llmAvailable: options.config !== null, detecting: false });
  const agent = createAgentStore({ storage: () => undefined });
  agent.getState().setAgentMode(options.agentMode ?? true);
  const resumeStore = createConversationResumeStore();

  const deps: ConversationDeps = {
    ...commandCenterDeps(),
    runMode,
    agent,
    gate: { request: (request) => agent.getState().requestApproval(request) },
    resumeStore,
    saver: createConversationSaver(),
    storage: () => localStorage,
    ...options.deps,
  };
  render(
    <>
      <CommandCenter deps={deps} />
      <ApprovalDialog store={agent} />
    </>,
  );
  return { host, runMode, agent, resumeStore };
}

export const inputField = () => screen.getByLabelText<HTMLTextAreaElement>('Ask the agent');

/** Types a message and presses Enter, as the user does. */
export async function sendMessage(text: string): Promise<void> {
  fireEvent.change(inputField(), { target: { value: text } });
  await act(async () => {
    fireEvent.keyDown(inputField(), { key: 'Enter' });
  });
}

/** The button that sends, or stops while busy. */
export const sendButton = () => screen.getByRole('button', { name: /^(Send|Stop)$/ });

export const banner = () => screen.queryByRole('alert')?.textContent?.replace(/×$/, '') ?? null;

/** The shown chat, one entry per message: role and visible text. */
export function shownMessages(): Array<[string, string]> {
  return Array.from(document.querySelectorAll<HTMLElement>('[data-role]')).map((el) => [
    el.dataset.role!,
    (el.dataset.role === 'assistant' ? el.querySelector('.break-words')?.textContent : el.querySelector('p')?.textContent) ?? '',
  ]);
}
