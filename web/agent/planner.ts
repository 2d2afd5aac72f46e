// The planner: turns a goal into a validated plan of tool calls. It asks the
// model for clarifying questions and for plan drafts (three attempts), grades
// every step against the registry and the host's command assessor, repairs
// drafts that named unknown tools, re-plans after a failed step, and distils
// facts worth remembering.

import { logger } from '@/core/logger';
import { chat, type ChatMessage, type LLMConfig } from '@/llm';
import { assessCommand } from './assess';
import { PlanningError, extractJson } from './extractJson';
import {
  DISTILLATION_SYSTEM_PROMPT,
  MAX_PLAN_STEPS,
  clarificationSystemPrompt,
  distillationUserMessage,
  planningSystemPrompt,
  repairSystemPrompt,
  repairUserMessage,
  replanGoal,
} from './prompts';
import { findTool, hasTool, toolRisk } from './registry';
import { findSecretArgs, mayHoldSecret } from './secrets';
import {
  maxRiskOf,
  riskRank,
  type ClarifyingQuestion,
  type MemoryLike,
  type Plan,
  type PlanStep,
  type ToolArgs,
} from './types';
import { failureText } from '@/core/failure';

export { PlanningError, extractJson } from './extractJson';
export { findSecretArgs } from './secrets';

const DRAFT_ATTEMPTS = 3;
const MAX_REPAIR_DROPPED = 10;
const MAX_QUESTIONS = 4;
const MAX_SUGGESTIONS = 4;
const MAX_FACTS = 5;
const MAX_FACT_LENGTH = 499;

export const NO_RUNNABLE_STEPS_MESSAGE = 'The model did not return any runnable steps.';

// The host's list, in the order it tests them; the line breaks are shown escaped.
const CHAINING_OPERATORS: ReadonlyArray<readonly [string, string]> = [
  ['&&', '&&'],
  ['||', '||'],
  [';', ';'],
  ['|', '|'],
  ['`', '`'],
  ['$(', '$('],
  ['\n', '\\n'],
  ['\r', '\\r'],
];

/** A unique id: the prefix, "_", then a random UUID (or the time and random base-36 text). */
export function newId(prefix: string): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) return `${prefix}_${uuid}`;
  const random = Array.from({ length: 8 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
  return `${prefix}_${Date.now()}_${random}`;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function field(value: unknown, key: string): unknown {
  return isPlainObject(value) ? value[key] : undefined;
}

function trimmedText(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

function chainingReason(command: string): string | undefined {
  const found = CHAINING_OPERATORS.find(([operator]) => command.includes(operator));
  if (!found) return undefined;
  return (
    `This command chains with '${found[1]}', but the runner executes ONE bare command per step with no shell — it will ` +
    'be refused at execution. Reject this step so the plan splits it, or edit it into a single command.'
  );
}

/** The plan's steps from a model's raw list: unknown tools dropped, each step graded. */
export async function validateSteps(rawSteps: unknown): Promise<PlanStep[]> {
  const raw = Array.isArray(rawSteps) ? rawSteps.slice(0, MAX_PLAN_STEPS) : [];
  const steps: PlanStep[] = [];
  for (const rawStep of raw) {
    const tool = trimmedText(field(rawStep, 'tool'));
    if (!hasTool(tool)) {
      logger.warn('Dropping plan step with unknown tool', { tool });
      continue;
    }
    const description = trimmedText(field(rawStep, 'description')) || `Run ${tool}`;
    const rawArgs = field(rawStep, 'args');
    const args: ToolArgs = isPlainObject(rawArgs) ? rawArgs : {};
    let risk = toolRisk(tool);
    let consentReason: string | undefined;
    let refusal: string | undefined;
    let readOnly = false;

    const entry = findTool(tool);
    const command = entry?.consent.kind === 'command' ? args[entry.consent.command] : undefined;
    // A command that runs off this machine keeps its tool's own risk, which already asks for approval.
    if (typeof command === 'string' && !entry?.runsOffMachine) {
      if (command.trim() !== '') {
        const assessment = await assessCommand(command);
        if (riskRank(assessment.risk) > riskRank(risk)) risk = assessment.risk;
        if (assessment.requiresConsent) consentReason = assessment.reason;
        refusal = assessment.refusal;
        readOnly = assessment.readOnly === true;
      }
      const chained = chainingReason(command);
      if (chained) {
        risk = 'critical';
        consentReason = chained;
        readOnly = false;
      }
    }

    let gradeNote: string | undefined;
    let effectUnknown = false;
    if (entry?.gradeStep) {
      const grade = await entry.gradeStep(args);
      risk = grade.risk;
      gradeNote = grade.note;
      readOnly = grade.readOnly === true;
      effectUnknown = grade.effectUnknown === true;
    }

    const secretKeys = findSecretArgs(args);
    if (secretKeys.length > 0) {
      risk = 'critical';
      readOnly = false;
      effectUnknown = false;
      consentReason =
        `This step carries a potential secret (${secretKeys.join(', ')}). Verify what will receive it before approving — ` +
        'prefer OAuth login buttons over typed credentials.';
    }

    steps.push({
      id: newId('step'),
      index: steps.length + 1,
      description,
      tool,
      args,
      risk,
      ...(consentReason !== undefined ? { consentReason } : {}),
      ...(refusal !== undefined ? { refusal } : {}),
      ...(readOnly ? { readOnly } : {}),
      ...(gradeNote !== undefined ? { gradeNote } : {}),
      ...(effectUnknown ? { effectUnknown } : {}),
      status: 'pending',
    });
  }
  return steps;
}

/** Up to four questions worth asking before planning. A model failure propagates. */
export async function clarifyGoal(
  config: LLMConfig,
  goal: string,
  history: ChatMessage[] = [],
  memories: MemoryLike[] = [],
  machineState: string | null = null,
): Promise<ClarifyingQuestion[]> {
  const reply = await chat(config, [
    { role: 'system', content: clarificationSystemPrompt(memories, machineState) },
    ...history,
    { role: 'user', content: goal },
  ]);
  try {
    const questions = extractJson(reply).questions;
    if (!Array.isArray(questions)) return [];
    return questions.slice(0, MAX_QUESTIONS).flatMap((entry): ClarifyingQuestion[] => {
      const question = trimmedText(field(entry, 'question'));
      if (!question) return [];
      const suggestions = field(entry, 'suggestions');
      return [
        {
          id: newId('q'),
          question,
          ...(Array.isArray(suggestions) ? { suggestions: suggestions.slice(0, MAX_SUGGESTIONS).map(String) } : {}),
        },
      ];
    });
  } catch (error) {
    logger.warn('Clarification parsing failed; continuing without questions.', { error: failureText(error) });
    return [];
  }
}

export interface ProposePlanInput {
  goal: string;
  history?: ChatMessage[];
  memories?: MemoryLike[];
  revision?: number;
  machineState?: string | null;
}

function namesRegisteredTool(rawStep: unknown): boolean {
  return hasTool(trimmedText(field(rawStep, 'tool')));
}

/** A validated plan for the goal, or a PlanningError after three unusable drafts. */
export async function proposePlan(config: LLMConfig, input: ProposePlanInput): Promise<Plan> {
  const { goal, history = [], memories = [], revision = 1, machineState = null } = input;
  const system = planningSystemPrompt(memories, machineState);

  let draft: { object: Record<string, unknown>; raw: unknown[]; valid: PlanStep[] } | undefined;
  let lastError: unknown;
  for (let attempt = 1; attempt <= DRAFT_ATTEMPTS && !draft; attempt++) {
    // A provider failure is not retried: it ends the task with the provider's error.
    const reply = await chat(config, [{ role: 'system', content: system }, ...history, { role: 'user', content: goal }]);
    try {
      const object = extractJson(reply);
      const raw = Array.isArray(object.steps) ? object.steps.slice(0, MAX_PLAN_STEPS) : [];
      const valid = await validateSteps(raw);
      if (valid.length > 0) {
        draft = { object, raw, valid };
      } else {
        lastError = new PlanningError(NO_RUNNABLE_STEPS_MESSAGE);
        logger.warn('Plan draft had no runnable steps; retrying.', { attempt });
      }
    } catch (error) {
      lastError = error;
      logger.warn('Plan draft unreadable; retrying.', { attempt, error: failureText(error) });
    }
  }
  if (!draft) {
    throw lastError instanceof PlanningError ? lastError : new PlanningError(NO_RUNNABLE_STEPS_MESSAGE, lastError);
  }

  const steps = draft.raw.every(namesRegisteredTool)
    ? draft.valid
    : await repairPlan(config, goal, draft.raw, draft.valid);
  const summary = trimmedText(draft.object.summary) || `A ${steps.length}-step plan to: ${goal}`;
  return {
    id: newId('plan'),
    goal,
    summary,
    steps,
    maxRisk: maxRiskOf(steps.map((s) => s.risk)),
    createdAt: Date.now(),
    revision,
  };
}

function droppedStepText(rawStep: unknown): string {
  return trimmedText(field(rawStep, 'description')) || JSON.stringify(rawStep) || String(rawStep);
}

/** The valid steps followed by re-expressions of the dropped ones; never fails. */
export async function repairPlan(
  config: LLMConfig,
  goal: string,
  rawSteps: unknown[],
  validSteps: PlanStep[],
): Promise<PlanStep[]> {
  try {
    const dropped = rawSteps
      .filter((step) => !namesRegisteredTool(step))
      .slice(0, MAX_REPAIR_DROPPED)
      .map(droppedStepText);
    const reply = await chat(config, [
      { role: 'system', content: repairSystemPrompt() },
      {
        role: 'user',
        content: repairUserMessage(
          goal,
          validSteps.map((s) => s.description),
          dropped,
        ),
      },
    ]);
    const steps = extractJson(reply).steps;
    const repaired = await validateSteps(Array.isArray(steps) ? steps : []);
    if (repaired.length === 0) return validSteps;
    // The plan keeps the same cap as a draft, however many steps the repair adds.
    return [...validSteps, ...repaired]
      .slice(0, MAX_PLAN_STEPS)
      .map((step, i) => ({ ...step, index: i + 1 }));
  } catch (error) {
    logger.warn('Plan repair pass failed; keeping the valid steps.', { error: failureText(error) });
    return validSteps;
  }
}

export interface ReplanInput {
  goal: string;
  completed?: string[];
  recentOutputs?: string[];
  declined?: string[];
  failedStep: string;
  failureOutput: string;
  history?: ChatMessage[];
  memories?: MemoryLike[];
  revision?: number;
  machineState?: string | null;
}

/** A new plan that works around a failed step, one revision later. */
export function replanAfterFailure(config: LLMConfig, input: ReplanInput): Promise<Plan> {
  return proposePlan(config, {
    goal: replanGoal({
      goal: input.goal,
      completed: input.completed ?? [],
      recentOutputs: input.recentOutputs ?? [],
      declined: input.declined ?? [],
      failedStep: input.failedStep,
      failureOutput: input.failureOutput,
    }),
    history: input.history ?? [],
    memories: input.memories ?? [],
    revision: (input.revision ?? 1) + 1,
    machineState: input.machineState ?? null,
  });
}

function factText(value: unknown): string {
  return typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean' ? String(value).trim() : '';
}

/**
 * Up to five durable facts from a finished run; never fails. A fact that names
 * a credential or holds a key-shaped value is dropped here, so it never
 * reaches memory, whatever the model was told.
 */
export async function distillFacts(config: LLMConfig, goal: string, transcript: string): Promise<string[]> {
  try {
    const reply = await chat(config, [
      { role: 'system', content: DISTILLATION_SYSTEM_PROMPT },
      { role: 'user', content: distillationUserMessage(goal, transcript) },
    ]);
    const facts = extractJson(reply).facts;
    if (!Array.isArray(facts)) return [];
    const texts = facts.map(factText).filter((fact) => fact.length >= 1 && fact.length <= MAX_FACT_LENGTH);
    const kept = texts.filter((fact) => !mayHoldSecret(fact));
    if (kept.length < texts.length) {
      logger.warn('Dropped distilled facts that may hold a secret.', { dropped: texts.length - kept.length });
    }
    return kept.slice(0, MAX_FACTS);
  } catch (error) {
    logger.warn('Memory distillation failed; skipping.', { error: failureText(error) });
    return [];
  }
}
