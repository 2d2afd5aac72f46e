// The agent runner: carries one task from goal to result. It gathers
// clarifying questions, proposes a plan, asks for its approval, and once the
// plan is approved runs its steps one at a time through the approval policy
// and the tool registry. Every question goes to the user through one port.
// A failed step ends the planning round and the model re-plans around it,
// within fixed limits (rounds, failures in a row). Everything it does is
// reported as events; the end is a RunResult. Facts worth keeping are
// distilled into the keyword memory after a completed run.
//
// A runner serves one task and is discarded after its result.

import { logger } from '@/core/logger';
import type { ChatMessage, LLMConfig } from '@/llm';
import {
  AgentModeDisabledError,
  ApprovalPolicy,
  ConsentDeniedError,
  DEFAULT_AUTONOMY,
  RunCancelledError,
  type Authorization,
  type AutonomyLevel,
} from './approvalPolicy';
import { PlanningError } from './extractJson';
import { answeringModelLabel, buildMachineState, type MachineProbes } from './machineState';
import { CANCELLED_SUMMARY, PLAN_DISCARDED_NOTE } from './notes';
import { clarifyGoal, distillFacts, proposePlan, replanAfterFailure } from './planner';
import { clip } from './prompts';
import { executeTool, findTool, toolTouchesDesktop } from './registry';
import type { ClarifyingQuestion, MemoryLike, Plan, PlanStep, ToolCall, ToolContext, ToolResult } from './types';
import type { UserPort } from './userPort';
import { trimWhiteSpace } from '@/core/whiteSpace';
import { failureText } from '@/core/failure';

export type AgentPhase =
  | 'idle'
  | 'gathering'
  | 'planning'
  | 'awaiting_plan_approval'
  | 'executing'
  | 'awaiting_step_consent'
  | 'completed'
  | 'failed'
  | 'cancelled';

export type AgentEvent =
  | { type: 'phase'; phase: AgentPhase }
  | { type: 'questions'; questions: ClarifyingQuestion[] }
  | { type: 'plan'; plan: Plan }
  | { type: 'memory_recalled'; count: number }
  | { type: 'step_started'; step: PlanStep }
  | { type: 'step_finished'; step: PlanStep }
  | { type: 'replanning'; reason: string }
  | { type: 'finished'; summary: string }
  | { type: 'error'; message: string; recoverable: boolean };

export interface RunResult {
  /** "declined": the user did not approve the plan, so nothing ran. */
  phase: 'completed' | 'failed' | 'cancelled' | 'declined';
  plan?: Plan;
  summary: string;
  completedSteps: number;
  failedSteps: number;
}

/** The keyword memory as the runner uses it. */
export interface RunMemory {
  recall(query: string, options: { scope?: string }): Promise<MemoryLike[]>;
  remember(input: { kind: string; content: string; scope?: string }): Promise<unknown>;
}

export type ToolRunner = (call: ToolCall, context: ToolContext) => Promise<ToolResult>;

export interface AgentRunnerOptions {
  config: LLMConfig;
  goal: string;
  history?: ChatMessage[];
  /** The chat session id; names the project workspace and scopes memory. */
  conversationId?: string;
  agentModeEnabled?: boolean;
  /** Where every question to the user goes: the questions, the plan, each step, ask_user. */
  port: UserPort;
  autonomy?: AutonomyLevel;
  signal?: AbortSignal;
  onEvent?: (event: AgentEvent) => void;
  /** Planning rounds of one execution. */
  maxIterations?: number;
  /** The memory recalled from and distilled into. */
  memory: RunMemory;
  /** Readies the conversation's project workspace before any step runs; rejects when it cannot. */
  prepareWorkspace: (conversationId: string) => Promise<void>;
  /** Machine-state probes; the host's by default. */
  probes?: MachineProbes;
  /** The door steps run through; the registry's by default. */
  runTool?: ToolRunner;
}

/** What a run is asked with; the composition root supplies the memory and the workspace. */
export type RunRequest = Omit<AgentRunnerOptions, 'memory' | 'prepareWorkspace'>;

export const DEFAULT_CONVERSATION_ID = 'default';
export const DEFAULT_MAX_ITERATIONS = 6;
export const MAX_CONSECUTIVE_FAILURES = 3;
export const MAX_DECLINED = 10;

export const NO_CURRENT_PLAN_MESSAGE = 'Cannot re-plan without a current plan.';
export const NOT_ANSWERED_MESSAGE = 'The user did not answer.';
export const STEP_INCOMPLETE_MESSAGE = 'A step did not complete.';
/** How the output of a step that needed the internet and was not allowed it begins. */
export const NETWORK_NOT_ALLOWED = 'This step needs the internet and was not allowed to reach it.';

const TRANSCRIPT_OUTPUT_CHARS = 500;
const RECENT_OUTPUT_COUNT = 5;
const RECENT_OUTPUT_CHARS = 500;
const DECLINED_QUESTION_CHARS = 200;

// A step the user declined is not a failure: the run goes around it, and the
// summary says so apart from the failures it recovered from.
type StepOutcome = 'finished' | 'succeeded' | 'failed' | 'declined';

interface Tally {
  completed: number;
  failed: number;
  declined: number;
  consecutiveFailures: number;
  researchReads: number;
  researchFailures: number;
}

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? '' : 's'}`;

// Listeners get copies: the runner keeps changing its own step objects.
const stepSnapshot = (step: PlanStep): PlanStep => ({ ...step });
const planSnapshot = (plan: Plan): Plan => ({ ...plan, steps: plan.steps.map(stepSnapshot) });

export class AgentRunner {
  private readonly config: LLMConfig;
  private readonly goal: string;
  private readonly history: ChatMessage[];
  private readonly conversationId: string;
  private readonly signal?: AbortSignal;
  private readonly port: UserPort;
  private readonly onEvent?: AgentRunnerOptions['onEvent'];
  private readonly maxIterations: number;
  private readonly memory: RunMemory;
  private readonly prepareWorkspace: (conversationId: string) => Promise<void>;
  private readonly probes?: MachineProbes;
  private readonly runTool: ToolRunner;
  private readonly policy: ApprovalPolicy;
  private agentModeEnabled: boolean;

  private phase: AgentPhase = 'idle';
  private plan: Plan | null = null;
  /** The goal of the plan that propose made: the task with the user's answers. */
  private runGoal: string;
  private readonly transcript: string[] = [];
  private readonly completedDescriptions: string[] = [];
  private readonly declined: string[] = [];
  private finishSummary: string | null = null;
  private distilling: Promise<void> | null = null;

  constructor(options: AgentRunnerOptions) {
    this.config = options.config;
    this.goal = options.goal;
    this.runGoal = options.goal;
    this.history = options.history ?? [];
    this.conversationId = options.conversationId ?? DEFAULT_CONVERSATION_ID;
    this.signal = options.signal;
    this.port = options.port;
    this.onEvent = options.onEvent;
    // At least one round, or an approved plan would never run.
    this.maxIterations = Math.max(1, Math.floor(options.maxIterations ?? DEFAULT_MAX_ITERATIONS));
    this.memory = options.memory;
    this.prepareWorkspace = options.prepareWorkspace;
    this.probes = options.probes;
    this.runTool = options.runTool ?? executeTool;
    this.agentModeEnabled = options.agentModeEnabled ?? false;
    this.policy = new ApprovalPolicy(
      { request: (request) => this.port.approveStep(request) },
      this.agentModeEnabled,
      options.autonomy ?? DEFAULT_AUTONOMY,
    );
  }

  get currentPhase(): AgentPhase {
    return this.phase;
  }

  get currentPlan(): Plan | null {
    return this.plan;
  }

  /** The memory distillation started by the last completion, if any; it never rejects. */
  get distillation(): Promise<void> | null {
    return this.distilling;
  }

  setAgentMode(enabled: boolean): void {
    this.agentModeEnabled = enabled;
    this.policy.setAgentMode(enabled);
  }

  /**
   * The whole task: questions, a plan, its approval, then the steps. A plan
   * the user did not approve (or a stop while it waited) ends as "declined";
   * a stop before that throws RunCancelledError. Throws too on a model
   * failure before the plan is approved or a workspace that cannot be
   * prepared; every other ending is a RunResult.
   */
  async run(): Promise<RunResult> {
    this.checkAborted();
    const questions = await this.clarify();
    this.checkAborted();
    const answers = questions.length > 0 ? await this.port.answerQuestions(questions) : [];
    this.checkAborted();
    const plan = await this.propose(answers.filter((answer): answer is string => answer !== null));
    this.checkAborted();
    const approved = await this.port.approvePlan(planSnapshot(plan));
    if (!approved || this.signal?.aborted) {
      return { phase: 'declined', plan, summary: PLAN_DISCARDED_NOTE, completedSteps: 0, failedSteps: 0 };
    }
    return this.execute();
  }

  /** Questions worth asking before planning; possibly none. A model failure passes to the caller. */
  private async clarify(): Promise<ClarifyingQuestion[]> {
    this.setPhase('gathering');
    const [memories, machineState] = await Promise.all([this.recall(this.goal), this.machineState()]);
    const questions = await clarifyGoal(this.config, this.goal, this.history, memories, machineState);
    if (questions.length > 0) this.emit({ type: 'questions', questions });
    return questions;
  }

  /** A plan for the goal and the user's answers; the runner then waits for its approval. */
  private async propose(answers: string[]): Promise<Plan> {
    this.setPhase('planning');
    this.checkAborted();
    const [memories, machineState] = await Promise.all([this.recall(this.goal), this.machineState()]);
    const given = answers.filter((answer) => trimWhiteSpace(answer) !== '');
    const goal =
      given.length === 0
        ? this.goal
        : `${this.goal}\n\nAdditional requirements:\n${given.map((answer) => `- ${answer}`).join('\n')}`;
    const plan = await proposePlan(this.config, { goal, history: this.history, memories, machineState });
    this.plan = plan;
    this.runGoal = plan.goal;
    this.emit({ type: 'plan', plan: planSnapshot(plan) });
    this.setPhase('awaiting_plan_approval');
    return plan;
  }

  /** Runs the approved plan to its end. Throws only when the workspace cannot be prepared. */
  private async execute(): Promise<RunResult> {
    await this.prepareWorkspace(this.conversationId);

    const tally: Tally = { completed: 0, failed: 0, declined: 0, consecutiveFailures: 0, researchReads: 0, researchFailures: 0 };
    this.setPhase('executing');
    try {
      for (let round = 1; ; round++) {
        const ending = await this.walkPlan(tally);
        if (ending === 'finished' || ending === null) return this.complete(tally);
        if (round >= this.maxIterations) {
          throw new Error(
            `Stopped after ${this.maxIterations} planning rounds without finishing. ` +
              'The goal may need to be broken into smaller pieces.',
          );
        }
        await this.rebuildPlan(ending);
      }
    } catch (error) {
      return this.fail(error, tally);
    }
  }

  /** One round over the current plan: "finished", the step that ended the round, or null when all ran. */
  private async walkPlan(tally: Tally): Promise<'finished' | PlanStep | null> {
    for (const step of this.plan?.steps ?? []) {
      this.checkAborted();
      if (step.status !== 'pending') continue;
      const outcome = await this.runStep(step);
      // A step cut short by a stop is no failure to plan around: the run ends here.
      if (outcome === 'failed' || outcome === 'declined') this.checkAborted();
      // A source that cannot be read is not a failed task.
      const research = findTool(step.tool)?.readsSource === true;
      if (outcome === 'finished') {
        tally.completed++;
        return 'finished';
      }
      if (outcome === 'succeeded') {
        tally.completed++;
        tally.consecutiveFailures = 0;
        if (research) tally.researchReads++;
        continue;
      }
      if (outcome === 'declined') {
        // Re-planned around, without counting towards the failures in a row.
        tally.declined++;
        return step;
      }
      if (research) {
        // An unreadable source is noted in the summary, not re-planned.
        tally.researchReads++;
        tally.researchFailures++;
        continue;
      }
      tally.failed++;
      tally.consecutiveFailures++;
      if (tally.consecutiveFailures >= MAX_CONSECUTIVE_FAILURES) {
        const lastError = step.result?.output || 'unknown';
        throw new Error(`Stopped after ${MAX_CONSECUTIVE_FAILURES} failures in a row. The last error was: ${lastError}`);
      }
      return step;
    }
    return null;
  }

  private async runStep(step: PlanStep): Promise<StepOutcome> {
    const control = findTool(step.tool)?.control;
    if (control === 'finish') return this.finishStep(step);
    if (control === 'ask') return this.askUser(step);
    if (step.refusal) return this.refusedStep(step, step.refusal);

    step.status = 'awaiting_consent';
    let authorization: Authorization;
    try {
      // A desktop step with agent mode off is refused before any question.
      const willAsk = this.policy.needsApproval(step) && (this.agentModeEnabled || !toolTouchesDesktop(step.tool));
      if (willAsk) this.setPhase('awaiting_step_consent');
      authorization = await this.untilAborted(this.policy.authorize(step));
    } catch (error) {
      if (!(error instanceof ConsentDeniedError) && !(error instanceof AgentModeDisabledError)) throw error;
      step.status = 'skipped';
      step.result = { ok: false, output: error.message, durationMs: 0 };
      // Only the user's own "no" is kept from re-proposal; agent mode can be turned on.
      this.setPhase('executing');
      this.emit({ type: 'step_finished', step: stepSnapshot(step) });
      if (!(error instanceof ConsentDeniedError)) return 'failed';
      this.rememberDeclined(`${step.tool}: ${step.description}`);
      return 'declined';
    }

    this.setPhase('executing');
    step.status = 'running';
    this.emit({ type: 'step_started', step: stepSnapshot(step) });
    // The authorized arguments, trimmed the host's way, are what the token names.
    const call: ToolCall = { name: step.tool, args: authorization.args };
    const context = (consented: boolean): ToolContext => ({
      conversationId: this.conversationId,
      consentToken: authorization.consentToken,
      consented,
      ...(this.signal ? { signal: this.signal } : {}),
    });
    let result = await this.runTool(call, context(authorization.allowed));
    if (!result.ok && result.neededNetwork === true && !authorization.allowed) {
      result = await this.retryWithNetwork(step, result, () => this.runTool(call, context(true)));
    }
    step.status = result.ok ? 'succeeded' : 'failed';
    step.result = result;
    this.emit({ type: 'step_finished', step: stepSnapshot(step) });
    const shown = clip(result.output, TRANSCRIPT_OUTPUT_CHARS);
    this.transcript.push(`[${step.index}] ${step.description} → ${result.ok ? 'ok' : 'failed'}: ${shown}`);
    if (result.ok) this.completedDescriptions.push(step.description);
    return result.ok ? 'succeeded' : 'failed';
  }

  // A step the user never allowed failed for want of the internet: the user is
  // asked once, and an approved step runs again with it. Declined, the step
  // stays failed and its output starts with why, for the re-plan.
  private async retryWithNetwork(
    step: PlanStep,
    failed: ToolResult,
    runAgain: () => Promise<ToolResult>,
  ): Promise<ToolResult> {
    this.setPhase('awaiting_step_consent');
    try {
      await this.untilAborted(this.policy.authorizeNetwork(step));
    } catch (error) {
      if (!(error instanceof ConsentDeniedError)) throw error;
      this.setPhase('executing');
      this.rememberDeclined(`${step.tool}: ${step.description} (with the internet)`);
      return { ...failed, output: `${NETWORK_NOT_ALLOWED} ${error.message}\n${failed.output}` };
    }
    this.setPhase('executing');
    return runAgain();
  }

  // The host refused the command when the plan was made; asking the user
  // could not make it run, so the step fails with the host's sentence and
  // the re-plan looks for another way.
  private refusedStep(step: PlanStep, refusal: string): StepOutcome {
    step.status = 'failed';
    step.result = { ok: false, output: refusal, durationMs: 0 };
    this.emit({ type: 'step_finished', step: stepSnapshot(step) });
    this.transcript.push(`[${step.index}] ${step.description} → refused: ${clip(refusal, TRANSCRIPT_OUTPUT_CHARS)}`);
    return 'failed';
  }

  // finish ends the run itself: no executor, no approval.
  private finishStep(step: PlanStep): StepOutcome {
    const summary = typeof step.args.summary === 'string' ? trimWhiteSpace(step.args.summary) : '';
    if (summary !== '') this.finishSummary = summary;
    step.status = 'succeeded';
    step.result = { ok: true, output: summary === '' ? 'Done.' : summary, durationMs: 0 };
    this.emit({ type: 'step_finished', step: stepSnapshot(step) });
    return 'finished';
  }

  private async askUser(step: PlanStep): Promise<StepOutcome> {
    const asked = step.args.question;
    const question = typeof asked === 'string' && trimWhiteSpace(asked) !== '' ? asked : step.description;
    step.status = 'running';
    this.emit({ type: 'step_started', step: stepSnapshot(step) });

    const answer = await this.untilAborted(this.port.askUser(question));
    if (answer === null) {
      step.status = 'skipped';
      step.result = { ok: false, output: NOT_ANSWERED_MESSAGE, durationMs: 0 };
      this.rememberDeclined(`ask_user: ${clip(question, DECLINED_QUESTION_CHARS)}`);
      this.emit({ type: 'step_finished', step: stepSnapshot(step) });
      return 'declined';
    }
    step.status = 'succeeded';
    step.result = { ok: true, output: answer, durationMs: 0 };
    this.emit({ type: 'step_finished', step: stepSnapshot(step) });
    this.transcript.push(`[${step.index}] asked: ${question} → ${answer}`);
    this.completedDescriptions.push(step.description);
    return 'succeeded';
  }

  private rememberDeclined(text: string): void {
    if (this.declined.length < MAX_DECLINED && !this.declined.includes(text)) this.declined.push(text);
  }

  /** Replaces the current plan with one that works around the failing step. */
  private async rebuildPlan(failing: PlanStep): Promise<void> {
    const plan = this.plan;
    if (!plan) throw new Error(NO_CURRENT_PLAN_MESSAGE);
    const failureOutput = failing.result?.output || STEP_INCOMPLETE_MESSAGE;
    const recentOutputs = plan.steps
      .filter((step) => step.status === 'succeeded' && step.result?.output)
      .slice(-RECENT_OUTPUT_COUNT)
      .map((step) => `[${step.description}] ${clip(step.result!.output, RECENT_OUTPUT_CHARS)}`);

    this.emit({ type: 'replanning', reason: failureOutput });
    this.setPhase('planning');
    let next: Plan;
    try {
      const [memories, machineState] = await Promise.all([this.recall(plan.goal), this.machineState()]);
      next = await replanAfterFailure(this.config, {
        goal: this.runGoal,
        history: this.history,
        memories,
        revision: plan.revision,
        failedStep: failing.description || 'unknown step',
        failureOutput,
        completed: [...this.completedDescriptions],
        recentOutputs,
        declined: [...this.declined],
        machineState,
      });
    } catch (error) {
      this.checkAborted();
      if (error instanceof PlanningError) throw new Error(`Could not work around the failure: ${error.message}`);
      throw error;
    }
    // Stopped while the model re-planned: the plan on screen stays the one that ran.
    this.checkAborted();
    this.plan = next;
    this.emit({ type: 'plan', plan: planSnapshot(next) });
    this.setPhase('executing');
  }

  private complete(tally: Tally): RunResult {
    let summary =
      this.finishSummary ??
      (tally.failed === 0
        ? `Finished. ${plural(tally.completed, 'step')} completed.`
        : `Finished with ${plural(tally.failed, 'recovered failure')} across ${plural(tally.completed, 'completed step')}.`);
    if (tally.declined > 0) summary += ` You declined ${plural(tally.declined, 'step')}.`;
    if (tally.researchFailures > 0) {
      summary +=
        ` ${tally.researchFailures} of ${tally.researchReads} sources could not be read — ` + 'the findings use the rest.';
    }
    this.setPhase('completed');
    this.emit({ type: 'finished', summary });
    this.distilling = this.distill();
    return this.result('completed', summary, tally);
  }

  private fail(error: unknown, tally: Tally): RunResult {
    if (error instanceof RunCancelledError) {
      this.setPhase('cancelled');
      this.emit({ type: 'finished', summary: CANCELLED_SUMMARY });
      return this.result('cancelled', CANCELLED_SUMMARY, tally);
    }
    const message = failureText(error);
    logger.error('Agent run failed', error, { message });
    this.setPhase('failed');
    this.emit({ type: 'error', message, recoverable: error instanceof AgentModeDisabledError });
    return this.result('failed', message, tally);
  }

  private result(phase: RunResult['phase'], summary: string, tally: Tally): RunResult {
    return {
      phase,
      ...(this.plan ? { plan: this.plan } : {}),
      summary,
      completedSteps: tally.completed,
      failedSteps: tally.failed,
    };
  }

  /** Distils the transcript into the keyword memory; never rejects. */
  private async distill(): Promise<void> {
    if (this.transcript.length === 0) return;
    try {
      const facts = await distillFacts(this.config, this.goal, this.transcript.join('\n'));
      await Promise.all(
        facts.map((content) => this.memory.remember({ kind: 'outcome', content, scope: this.conversationId })),
      );
    } catch (error) {
      logger.warn('Could not persist run memories', { error: failureText(error) });
    }
  }

  private async recall(query: string): Promise<MemoryLike[]> {
    try {
      const found = await this.memory.recall(query, { scope: this.conversationId });
      if (found.length > 0) this.emit({ type: 'memory_recalled', count: found.length });
      return found;
    } catch (error) {
      logger.warn('Memory recall failed', { error: failureText(error) });
      return [];
    }
  }

  private machineState(): Promise<string> {
    return buildMachineState({
      agentMode: this.agentModeEnabled,
      providerLabel: answeringModelLabel(this.config),
      probes: this.probes,
    });
  }

  private checkAborted(): void {
    if (this.signal?.aborted || this.policy.isCancelled) throw new RunCancelledError();
  }

  /**
   * Waits for the user (an approval or an answer) unless the run is aborted
   * first: a stop must not wait for a dialog nobody is looking at.
   */
  private untilAborted<T>(waiting: Promise<T>): Promise<T> {
    const signal = this.signal;
    if (!signal) return waiting;
    if (signal.aborted) {
      waiting.catch(() => {});
      return Promise.reject(new RunCancelledError());
    }
    return new Promise<T>((resolve, reject) => {
      const onAbort = () => reject(new RunCancelledError());
      signal.addEventListener('abort', onAbort, { once: true });
      waiting.then(
        (value) => {
          signal.removeEventListener('abort', onAbort);
          resolve(value);
        },
        (error: unknown) => {
          signal.removeEventListener('abort', onAbort);
          reject(error);
        },
      );
    });
  }

  private setPhase(phase: AgentPhase): void {
    if (phase === this.phase) return;
    this.phase = phase;
    this.emit({ type: 'phase', phase });
  }

  private emit(event: AgentEvent): void {
    try {
      this.onEvent?.(event);
    } catch (error) {
      logger.warn('Agent event listener threw', { error: failureText(error), type: event.type });
    }
  }
}
