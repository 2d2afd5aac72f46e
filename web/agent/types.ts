// Shapes shared by the tool registry, the planner, the approval policy and the
// runner. No React, no DOM.

/** How much a step can change; ranked in this order. The host grades commands with the same names. */
export type RiskTier = 'safe' | 'low' | 'elevated' | 'critical';

export const RISK_TIERS: readonly RiskTier[] = ['safe', 'low', 'elevated', 'critical'];

export function riskRank(risk: RiskTier): number {
  return RISK_TIERS.indexOf(risk);
}

export function isRiskTier(value: unknown): value is RiskTier {
  return typeof value === 'string' && (RISK_TIERS as readonly string[]).includes(value);
}

/** The higher of two grades. */
export function higherRisk(a: RiskTier, b: RiskTier): RiskTier {
  return riskRank(b) > riskRank(a) ? b : a;
}

/** The highest grade of a list; "safe" for none. */
export function maxRiskOf(risks: Iterable<RiskTier>): RiskTier {
  let max: RiskTier = 'safe';
  for (const risk of risks) max = higherRisk(max, risk);
  return max;
}

/** A tool's arguments as the model wrote them. */
export type ToolArgs = Record<string, unknown>;

/** What every executor receives beside its arguments. */
export interface ToolContext {
  /** The chat session id: names the project workspace and keys the per-conversation maps. */
  conversationId: string;
  /** The approval binding, handed on to the host commands that check it. */
  consentToken?: string;
  /**
   * Whether the user allowed this step to reach beyond its folder: approved
   * it, allowed its grade for this run, or chose an autonomy that lets unasked
   * steps reach the internet. A command step asks the host for the network
   * only then; the host gives it only when the token also names the command.
   */
  consented?: boolean;
  /** The run's abort signal: a tool that waits (for the user, say) stops waiting on it, and a running command is ended. */
  signal?: AbortSignal;
}

export interface ToolDownload {
  filename: string;
  mimeType: string;
  dataUrl: string;
  /** Where the tool already saved the file on this machine (as the step named it); the chat shows it, not a copy. */
  savedAt?: string;
}

/** The web page or document a result was read from. */
export interface ToolSource {
  title: string;
  url: string;
}

export interface ToolResult {
  ok: boolean;
  /** What the model and the user see. */
  output: string;
  /** Set by a tool that read one page or document: where the output came from. */
  source?: ToolSource;
  /** An image data URL. */
  screenshot?: string;
  download?: ToolDownload;
  /** The step ran without a network and failed for want of one. */
  neededNetwork?: boolean;
  durationMs: number;
}

export type ToolExecutor = (args: ToolArgs, context: ToolContext) => Promise<ToolResult>;

/** What an argument holds as its executor reads it; a number may also come as numeric text. */
export type ArgumentType = 'text' | 'number' | 'boolean' | 'list';

/** One argument a tool takes. */
export interface ToolArgument {
  /** One line that says what to pass, shown to the model inside angle brackets. */
  hint: string;
  type: ArgumentType;
  /** The executor fails without it. */
  required: boolean;
}

/**
 * What approving a step binds, which is what the host compares the step's
 * consent token with: a command (graded by the host unless it runs off this
 * machine) and the argument naming the folder it runs in; a target path the
 * step acts on, with the argument holding the text it puts there; or nothing.
 * The fields name the step's arguments.
 */
export type ToolConsent =
  | { kind: 'command'; command: string; folder?: string }
  | { kind: 'target'; path: string; content?: string }
  | { kind: 'none' };

/** One registry entry. */
export interface ToolDefinition {
  name: string;
  /** Sentences the model reads. */
  description: string;
  /** Argument key to its declaration, in display order (no key reads as an integer, so insertion order holds). */
  parameters: Readonly<Record<string, ToolArgument>>;
  /**
   * The planning prompt lists the line "required": <false> after this
   * argument: the model has always been told so that the arguments are optional.
   */
  optionalNoteAfter?: string;
  consent: ToolConsent;
  risk: RiskTier;
  /** Acts on or looks at the user's real desktop, browser or machine. */
  touchesDesktop: boolean;
  execute: ToolExecutor;
  /** One sentence for the approval prompt: what a step with these arguments does. */
  describeStep?: (args: ToolArgs) => string;
  /** A step the runner carries out itself: it asks the user, or it ends the run. */
  control?: 'ask' | 'finish';
  /** Reads one source for a research answer: a failed read is noted, not re-planned, and what it read is compiled. */
  readsSource?: boolean;
  /**
   * Its command runs in the hosted backend's container, never on this machine:
   * the local grade and the no-chaining rule do not apply.
   */
  runsOffMachine?: boolean;
  /** Works on web pages: an address in its step's action is a page it visited. */
  visitsWebPages?: boolean;
  /**
   * Grades one step by what it would act on, for a tool whose own grade cannot
   * tell (a tool of the user's MCP server). Never throws.
   */
  gradeStep?: (args: ToolArgs) => Promise<StepGrade>;
}

/** A step's grade from what it acts on, with the sentence the approval prompt adds. */
export interface StepGrade {
  risk: RiskTier;
  /** Why the step has this grade. */
  note: string;
  /** Nothing the step does changes anything. */
  readOnly?: boolean;
  /** Nothing says what the step changes: it is graded as one that may destroy. */
  effectUnknown?: boolean;
}

/** One tool call as the runner hands it over. */
export interface ToolCall {
  name: string;
  args?: ToolArgs;
}

/** The host's grade of a command line. */
export interface CommandAssessment {
  risk: RiskTier;
  requiresConsent: boolean;
  reason: string;
  /** The program only reads: it changes nothing, whatever it touches. */
  readOnly?: boolean;
  /** The host's sentence when it refuses the command outright; it will not run whatever the user says. */
  refusal?: string;
}

export type StepStatus = 'pending' | 'awaiting_consent' | 'running' | 'succeeded' | 'failed' | 'skipped';

export interface PlanStep {
  id: string;
  /** 1-based position in the plan. */
  index: number;
  description: string;
  tool: string;
  args: ToolArgs;
  risk: RiskTier;
  /** Why the step needs the user's consent. */
  consentReason?: string;
  /** The host's refusal of the step's command: the step fails without asking or running. */
  refusal?: string;
  /** The step's command only reads (the host's grade): nothing it does is hard to undo. */
  readOnly?: boolean;
  /** Why the step has its grade, when the grade came from what the step acts on. */
  gradeNote?: string;
  /** Nothing says what the step changes: it is graded as one that may destroy. */
  effectUnknown?: boolean;
  status: StepStatus;
  result?: ToolResult;
}

export interface Plan {
  id: string;
  goal: string;
  summary: string;
  steps: PlanStep[];
  maxRisk: RiskTier;
  /** Unix milliseconds. */
  createdAt: number;
  /** 1 for a first plan, one more for each re-plan. */
  revision: number;
}

export interface ClarifyingQuestion {
  id: string;
  question: string;
  suggestions?: string[];
}

/** The two fields of a recalled memory that reach a prompt. */
export interface MemoryLike {
  kind: string;
  content: string;
}
