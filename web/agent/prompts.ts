// Every text the planner sends to the model. Kept apart from the planning
// logic so the wording can be read, and tested, in one place.
import { formatMemoryBlock } from '@/agent/memoryBlock';
import { MACHINE_OS_NAME } from './machine';
import { operatingManual } from './manual';
import type { MemoryLike } from './types';

// The memory block is the memory module's; kept reachable from here for the
// agent's existing importers.
export { formatMemoryBlock };

export const MAX_PLAN_STEPS = 40;
export const MAX_FAILURE_OUTPUT = 4_000;
export const MAX_TRANSCRIPT = 6_000;

/** The first `limit` UTF-16 units, never ending on half of a surrogate pair. */
export function clip(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const code = text.charCodeAt(limit - 1);
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? limit - 1 : limit);
}

function joinPresent(parts: ReadonlyArray<string | null | undefined>, separator: string): string {
  return parts.filter((part): part is string => typeof part === 'string' && part !== '').join(separator);
}

export function chatSystemPrompt(memories: readonly MemoryLike[], machineState: string | null): string {
  return joinPresent(
    [
      "You are ORVANE, a desktop agent that can build software and operate the user's computer.",
      'Right now you are talking, not acting. Be direct, concrete, and technical.',
      'If the user asks you to build or do something, work out what you need to know, then say you will draft a plan.',
      'Never claim you have done something you have not done.',
      `You are ORVANE, a desktop agent that acts on the user’s real ${MACHINE_OS_NAME} machine: you drive Chrome, ` +
        'click/type, run sandboxed code, write files to the user’s profile with approval, export projects as zips, call ' +
        'local MCP servers, and use GitHub/Vercel/Render through the gh CLI, their APIs and OAuth login buttons. Answer as ' +
        'an agent that will do the thing, not as a chatbot that explains how.',
      formatMemoryBlock(memories),
      machineState,
    ],
    '\n\n',
  );
}

export function clarificationSystemPrompt(memories: readonly MemoryLike[], machineState: string | null): string {
  return joinPresent(
    [
      'You are ORVANE, a desktop agent. Before planning, you gather requirements.',
      'Ask only what you genuinely cannot infer and what would change the plan.',
      'Ask at most four questions. If the request is already unambiguous, return an empty list.',
      'Never ask for passwords, API keys, or secrets.',
      formatMemoryBlock(memories),
      machineState,
      'Reply with JSON only:',
      '{"questions":[{"question":"...","suggestions":["...","..."]}]}',
    ],
    '\n\n',
  );
}

export function planningSystemPrompt(memories: readonly MemoryLike[], machineState: string | null): string {
  return joinPresent(
    [
      'You are ORVANE, a desktop agent. Produce an executable plan.',
      operatingManual(),
      machineState,
      'The user reviews this plan before anything runs, and approves risky steps individually.',
      'Rules:',
      `- At most ${MAX_PLAN_STEPS} steps. If the goal is bigger, plan the first milestone and finish with a step that says what comes next.`,
      '- Every step must be a single concrete tool call, not a category of work.',
      '- Before any desktop_click or desktop_type, include a desktop_screenshot step: you cannot click what you have not looked at.',
      '- Write real, complete file contents. Never emit placeholders or TODOs.',
      '- Use ask_user when only the user can supply a value, such as a repository name.',
      '- End with a finish step.',
      formatMemoryBlock(memories),
      'Reply with JSON only:',
      '{"summary":"one paragraph the user will read","steps":[{"description":"plain language","tool":"tool_name","args":{}}]}',
    ],
    '\n',
  );
}

export function repairSystemPrompt(): string {
  return [
    'You are ORVANE, a desktop agent repairing a partially valid plan.',
    '',
    operatingManual(),
    '',
    'Rules:',
    '- Steps already planned are listed below. Do NOT repeat them.',
    '- Re-express ONLY the dropped steps using the available tools.',
    '- If a dropped step is impossible with the available tools, DROP it and continue.',
    '- Every step must be a single concrete tool call from the available tools.',
    '- End with a finish step only if the remaining work completes the goal.',
    '',
    'Reply with JSON only:',
    '{"steps":[{"description":"plain language","tool":"tool_name","args":{}}]}',
  ].join('\n');
}

export function repairUserMessage(goal: string, plannedDescriptions: readonly string[], dropped: readonly string[]): string {
  const planned = plannedDescriptions.length > 0 ? plannedDescriptions.map((d) => `- ${d}`).join('\n') : '(nothing)';
  return [
    `Goal: ${goal}`,
    '',
    `Already planned:\n${planned}`,
    '',
    `Dropped steps to re-express:\n${dropped.map((d) => `- ${d}`).join('\n')}`,
  ].join('\n');
}

export interface ReplanFacts {
  goal: string;
  completed: readonly string[];
  recentOutputs: readonly string[];
  declined: readonly string[];
  failedStep: string;
  failureOutput: string;
}

// A headed list with a trailing line feed, or nothing; joined below, either
// leaves one blank line before the next part.
function evidenceList(heading: string, items: readonly string[]): string {
  return items.length > 0 ? `${heading}\n${items.map((item) => `- ${item}`).join('\n')}\n` : '';
}

/** The goal of a re-plan: what is done, what was learnt and declined, and what failed. */
export function replanGoal(facts: ReplanFacts): string {
  return [
    `Original goal: ${facts.goal}`,
    '',
    facts.completed.length > 0
      ? `Already done (do not repeat):\n${facts.completed.map((d) => `- ${d}`).join('\n')}`
      : 'Nothing has completed yet.',
    '',
    evidenceList('Evidence from completed steps (build on this, do not re-run these steps):', facts.recentOutputs),
    evidenceList('Declined by the user — never re-propose these, use a different tool or ask_user:', facts.declined),
    `Failed step: ${facts.failedStep}`,
    `Error output:\n${clip(facts.failureOutput, MAX_FAILURE_OUTPUT)}`,
    '',
    'Plan the remaining work, starting with a different approach to the failure.',
    'If the failure cannot be worked around, plan an ask_user step that explains the blocker.',
  ].join('\n');
}

export const DISTILLATION_SYSTEM_PROMPT = [
  'Extract durable facts about this user worth remembering for future sessions.',
  'Good: tools they use, account names, stated preferences, project details.',
  'Bad: one-off details, transient state, anything secret.',
  'Return at most five. Return an empty list if nothing is durable.',
  'Reply with JSON only: {"facts":["..."]}',
].join('\n');

export function distillationUserMessage(goal: string, transcript: string): string {
  return `Goal: ${goal}\n\nTranscript:\n${clip(transcript, MAX_TRANSCRIPT)}`;
}
