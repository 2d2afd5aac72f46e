// Every question a turn puts to the user goes through one port: the
// clarifying questions before planning, the plan's approval, a step's
// approval, an ask_user step and the one-time screen consent. The engine
// asks; the conversation answers from its open cards and the approval
// queue. A stopped turn answers each open question as declined.
import type { ApprovalDecision, ApprovalRequest } from './approvalPolicy';
import type { ClarifyingQuestion, Plan } from './types';

export interface UserPort {
  /** One answer per question, null where the user gave none; all null when skipped or stopped. */
  answerQuestions(questions: readonly ClarifyingQuestion[]): Promise<Array<string | null>>;
  /** Whether the user approves the proposed plan; false when stopped. */
  approvePlan(plan: Plan): Promise<boolean>;
  /** The user's decision on one step; a cancel when stopped. */
  approveStep(request: ApprovalRequest): Promise<ApprovalDecision>;
  /** The user's answer to an ask_user step, or null when there is none. */
  askUser(question: string): Promise<string | null>;
  /** Whether the user lets the screen be captured once; false when stopped. */
  allowScreen(): Promise<boolean>;
}
