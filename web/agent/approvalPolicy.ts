// Whether a planned step may run, and with which consent token. One policy
// serves one run: it remembers the tiers the user allowed "for this run" and
// whether the user stopped the run. The user is asked through a gate, which
// the page backs with the approval queue (agentStore) or, on screens without a
// prompt, with noPromptGate.
import { oneLine } from '@/core/text';
import { argsToSend, commandPreview, consentToken, isUserFolderDirectory, plannedCommand, plannedDirectory } from './consent';
import { findTool, toolConsent, toolTouchesDesktop } from './registry';
import { isRiskTier, riskRank, type PlanStep, type RiskTier, type ToolArgs, type ToolConsent } from './types';

export type AutonomyLevel = 'careful' | 'balanced' | 'trusting';

export interface AutonomyInfo {
  value: AutonomyLevel;
  label: string;
  description: string;
  /** What the level means for a step's internet access, shown under the description. */
  networkNote: string;
  /** The lowest grade that asks. */
  threshold: RiskTier;
  /** Steps it lets through without asking may reach the internet. */
  unaskedHaveNetwork: boolean;
}

export const AUTONOMY_LEVELS: readonly AutonomyInfo[] = [
  {
    value: 'careful',
    label: 'Careful',
    description: 'Ask before every action that leaves the sandbox.',
    networkNote: 'A step you approve can reach the internet.',
    threshold: 'low',
    unaskedHaveNetwork: false,
  },
  {
    value: 'balanced',
    label: 'Balanced',
    description: 'Ask for risky steps such as shell commands and file changes.',
    networkNote: 'A step you approve can reach the internet; one that was not asked about asks when it needs it.',
    threshold: 'elevated',
    unaskedHaveNetwork: false,
  },
  {
    value: 'trusting',
    label: 'Trusting',
    description: 'Ask only for destructive or irreversible steps.',
    networkNote: 'Steps it lets run without asking can reach the internet.',
    threshold: 'critical',
    unaskedHaveNetwork: true,
  },
];

export const DEFAULT_AUTONOMY: AutonomyLevel = 'balanced';

export function isAutonomyLevel(value: unknown): value is AutonomyLevel {
  return AUTONOMY_LEVELS.some((level) => level.value === value);
}

/** A level's row; an unknown level reads as the default. */
export function autonomyInfo(level: AutonomyLevel): AutonomyInfo {
  return AUTONOMY_LEVELS.find((info) => info.value === level) ?? AUTONOMY_LEVELS[1];
}

export interface ApprovalRequest {
  stepId: string;
  title: string;
  /** One sentence: why it asks. */
  detail: string;
  risk: RiskTier;
  /** Exactly what will run or be written. */
  commandPreview?: string;
  /** What the preview names: a command that will run, or the place a file will be written. */
  previewKind?: 'command' | 'target';
  /** The text a write puts at its target, shown under it. */
  writtenContent?: string;
  /** The step only reads: nothing it does is hard to undo, whatever its grade. */
  readOnly?: boolean;
  /** Nothing says what the step changes: it asks as one that may destroy. */
  effectUnknown?: boolean;
}

export type ApprovalDecision =
  | { kind: 'approve' }
  | { kind: 'approve_for_run' }
  | { kind: 'reject'; reason?: string }
  | { kind: 'cancel' };

export interface ApprovalGate {
  request(request: ApprovalRequest): Promise<ApprovalDecision>;
}

/** What an allowed step runs with. */
export interface Authorization {
  consentToken: string;
  /** The step's arguments as they must be sent, so the host sees what the token names. */
  args: ToolArgs;
  /** The user was asked about this step and approved it. */
  asked: boolean;
  /**
   * The user allowed the step to use what it asks for beyond its folder (the
   * internet): approved it, allowed its grade for this run, or chose a level
   * that lets unasked steps reach it.
   */
  allowed: boolean;
}

export const AGENT_MODE_DISABLED_MESSAGE = 'Agent mode is off. Turn it on to let ORVANE act on your machine.';
export const RUN_CANCELLED_MESSAGE = 'Run cancelled.';
export const DECLINED_WITHOUT_REASON = 'You declined this step.';
/** The detail of the prompt for a step that failed for want of the internet. */
export const NEEDS_INTERNET_DETAIL =
  'This step needs the internet: it ran without a network and could not reach it. Approve it to run it again with internet access.';

export class AgentModeDisabledError extends Error {
  constructor() {
    super(AGENT_MODE_DISABLED_MESSAGE);
    this.name = 'AgentModeDisabledError';
  }
}

export class ConsentDeniedError extends Error {
  readonly stepId: string;

  constructor(stepId: string, reason?: string) {
    super(reason !== undefined && reason.trim() !== '' ? `Step declined: ${reason}` : DECLINED_WITHOUT_REASON);
    this.name = 'ConsentDeniedError';
    this.stepId = stepId;
  }
}

export class RunCancelledError extends Error {
  constructor() {
    super(RUN_CANCELLED_MESSAGE);
    this.name = 'RunCancelledError';
  }
}

/** The gate of a run that has no approval prompt: every request is declined with a way out. */
export const noPromptGate: ApprovalGate = {
  async request(request) {
    return {
      kind: 'reject',
      reason: `"${request.title}" needs your approval, but this screen has no approval prompt. Turn on agent mode to run it.`,
    };
  },
};

const ISOLATED_CONTAINER_DETAIL =
  'This runs untrusted code in an ephemeral container, never on your machine — but review the command first.';
// A workspace command runs in the host's sandbox; other workspace steps only
// touch the project folder.
const PROJECT_FOLDER_DETAIL = 'This works in the project workspace folder.';
const SANDBOXED_COMMAND_DETAIL =
  'This runs in a sandbox in the project workspace folder: it sees your system and ordinary folders read-only, ' +
  'changes only its own folder, and never sees your hidden folders, credentials or desktop session.';
const DETAIL_BY_RISK: Partial<Record<RiskTier, string>> = {
  critical: 'This acts on your real machine and could change accounts, repositories, or deployed services.',
  elevated: 'This controls your real mouse, keyboard, or shell.',
  low: 'This reads your screen or opens an application.',
};
const READ_ONLY_DETAIL = 'This step is read-only.';
// What an approved command may use beyond its folder: a workspace step gets
// the internet with the user's consent; a run on the real machine (desktop_run,
// or any command in a user folder) runs as the user.
const WORKSPACE_NETWORK_NOTE = 'Approved, it can also reach the internet.';
const realMachineNote = (dir: string) =>
  `It runs on your real machine as you, in ${dir === '' ? "this conversation's project workspace" : oneLine(dir)}: ` +
  'with your files and sign-ins (gh, git, ssh, cloud tools), with your network and your desktop session (display, ' +
  "keyring, ssh agent) and your environment, and what it writes lands for real. Only the app's own data stays out " +
  'of its reach.';

// A grade the policy does not know is treated as the most dangerous.
function stepRisk(step: PlanStep): RiskTier {
  return isRiskTier(step.risk) ? step.risk : 'critical';
}

// A command that runs on this machine: where it runs decides what it may use.
function commandDetail(step: PlanStep, args: ToolArgs): string | undefined {
  const tool = findTool(step.tool);
  const consent = toolConsent(step.tool);
  if (tool?.runsOffMachine || plannedCommand(consent, args) === undefined) return undefined;
  const dir = plannedDirectory(consent, args);
  if (isUserFolderDirectory(dir) || tool?.touchesDesktop === true) {
    const note = realMachineNote(dir);
    return step.consentReason ? `${step.consentReason} ${note}` : note.replace(/^It/, 'This');
  }
  return `${step.consentReason ?? SANDBOXED_COMMAND_DETAIL} ${WORKSPACE_NETWORK_NOTE}`;
}

function approvalDetail(step: PlanStep): string {
  const args = step.args ?? {};
  const command = commandDetail(step, args);
  if (command) return command;
  if (step.consentReason) return step.consentReason;
  const tool = findTool(step.tool);
  const described = tool?.describeStep?.(args);
  if (described) return described;
  if (tool?.runsOffMachine) return ISOLATED_CONTAINER_DETAIL;
  if (!toolTouchesDesktop(step.tool)) return PROJECT_FOLDER_DETAIL;
  return DETAIL_BY_RISK[stepRisk(step)] ?? READ_ONLY_DETAIL;
}

// The text a write puts at its target: a file's content, a document's body.
function writtenContent(consent: ToolConsent, args: ToolArgs): string | undefined {
  const text = consent.kind === 'target' && consent.content !== undefined ? args[consent.content] : undefined;
  return typeof text === 'string' && text.trim() !== '' ? text : undefined;
}

/** The request the user sees for a step. */
export function approvalRequest(step: PlanStep): ApprovalRequest {
  const args = step.args ?? {};
  const consent = toolConsent(step.tool);
  const command = plannedCommand(consent, args);
  const preview = commandPreview(consent, args);
  const written = preview !== undefined && command === undefined ? writtenContent(consent, args) : undefined;
  return {
    stepId: step.id,
    title: step.description,
    detail: step.gradeNote ? `${approvalDetail(step)} ${step.gradeNote}` : approvalDetail(step),
    risk: stepRisk(step),
    ...(preview !== undefined
      ? { commandPreview: preview, previewKind: command === undefined ? 'target' : 'command' }
      : {}),
    ...(written !== undefined ? { writtenContent: written } : {}),
    ...(step.readOnly === true ? { readOnly: true } : {}),
    ...(step.effectUnknown === true ? { effectUnknown: true } : {}),
  };
}

export class ApprovalPolicy {
  private readonly gate: ApprovalGate;
  private agentModeEnabled: boolean;
  private readonly grantedTiers = new Set<RiskTier>();
  private cancelled = false;
  readonly threshold: RiskTier;
  private readonly unaskedHaveNetwork: boolean;

  constructor(gate: ApprovalGate, agentModeEnabled: boolean, autonomy: AutonomyLevel = DEFAULT_AUTONOMY) {
    this.gate = gate;
    this.agentModeEnabled = agentModeEnabled;
    const level = autonomyInfo(autonomy);
    this.threshold = level.threshold;
    this.unaskedHaveNetwork = level.unaskedHaveNetwork;
  }

  get isCancelled(): boolean {
    return this.cancelled;
  }

  setAgentMode(enabled: boolean): void {
    this.agentModeEnabled = enabled;
  }

  /** Critical steps always ask; others ask at or above the threshold unless allowed for this run. */
  needsApproval(step: PlanStep): boolean {
    const risk = stepRisk(step);
    if (risk === 'critical') return true;
    return !this.grantedTiers.has(risk) && riskRank(risk) >= riskRank(this.threshold);
  }

  /**
   * The step's token and arguments when it may run; throws RunCancelledError,
   * AgentModeDisabledError or ConsentDeniedError otherwise. The token is
   * computed for every step, asked or not: the host checks it either way.
   */
  async authorize(step: PlanStep): Promise<Authorization> {
    if (this.cancelled) throw new RunCancelledError();
    if (toolTouchesDesktop(step.tool) && !this.agentModeEnabled) throw new AgentModeDisabledError();
    const args = step.args ?? {};
    const consent = toolConsent(step.tool);
    const unasked: Authorization = {
      consentToken: consentToken(consent, args),
      args: argsToSend(consent, args),
      asked: false,
      allowed: this.unaskedHaveNetwork || this.grantedTiers.has(stepRisk(step)),
    };
    if (!this.needsApproval(step)) return unasked;

    await this.ask(step, approvalRequest(step));
    return { ...unasked, asked: true, allowed: true };
  }

  /**
   * Asks once whether a step that ran unallowed and failed for want of the
   * internet may run again with it. Answers when approved ("Allow for this run"
   * also lets later steps of its grade reach it); throws ConsentDeniedError or
   * RunCancelledError like authorize.
   */
  async authorizeNetwork(step: PlanStep): Promise<void> {
    if (this.cancelled) throw new RunCancelledError();
    await this.ask(step, { ...approvalRequest(step), detail: NEEDS_INTERNET_DETAIL });
  }

  private async ask(step: PlanStep, request: ApprovalRequest): Promise<void> {
    const decision = await this.gate.request(request);
    switch (decision.kind) {
      case 'approve':
        return;
      case 'approve_for_run': {
        const risk = stepRisk(step);
        if (risk !== 'critical') this.grantedTiers.add(risk);
        return;
      }
      case 'cancel':
        this.cancelled = true;
        throw new RunCancelledError();
      case 'reject':
        throw new ConsentDeniedError(step.id, decision.reason);
      default:
        // An answer the policy does not understand never counts as consent.
        throw new ConsentDeniedError(step.id);
    }
  }
}
