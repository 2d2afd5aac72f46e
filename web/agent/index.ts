// The agent core's public surface for the runner, the Command Center and the
// router. Executors in other folders import the specific modules they need
// (toolArgs, toolState, clickPoint), never this file, so no import cycle forms.
export * from './types';
export {
  TOOL_REGISTRY,
  consentTarget,
  conversationBrowserPorts,
  executeTool,
  findTool,
  hasTool,
  locateObservations,
  renderToolList,
  toolRisk,
  toolTouchesDesktop,
} from './registry';
export { ASSESSMENT_FAILED_REASON, assessCommand } from './assess';
export { GroundingMissError, resolveClickPoint, setGroundTarget, type GroundTarget, type GroundingAnswer } from './clickPoint';
export { bytesToBase64, devtoolsBaseUrl, okResult, optionalDisplayId, requireIntArg, requireStringArg } from './toolArgs';
export { NOT_AVAILABLE_MESSAGE } from './catalog/notAvailable';
export { operatingManual } from './manual';
export {
  PlanningError,
  clarifyGoal,
  distillFacts,
  extractJson,
  findSecretArgs,
  newId,
  proposePlan,
  replanAfterFailure,
  repairPlan,
  streamChatReply,
  validateSteps,
  type ProposePlanInput,
  type ReplanInput,
} from './planner';
export { formatMemoryBlock } from './prompts';
export { commandPreview, commandToSend, consentToken, isUserFolderDirectory } from './consent';
export { isWhiteSpace, trimWhiteSpace } from './whiteSpace';
export {
  AGENT_MODE_DISABLED_MESSAGE,
  AUTONOMY_LEVELS,
  AgentModeDisabledError,
  ApprovalPolicy,
  ConsentDeniedError,
  DEFAULT_AUTONOMY,
  RUN_CANCELLED_MESSAGE,
  RunCancelledError,
  approvalRequest,
  autonomyInfo,
  isAutonomyLevel,
  noPromptGate,
  type ApprovalDecision,
  type ApprovalGate,
  type ApprovalRequest,
  type Authorization,
  type AutonomyInfo,
  type AutonomyLevel,
} from './approvalPolicy';
export {
  APPROVAL_TIMED_OUT_REASON,
  APPROVAL_TIMEOUT_MS,
  agentStore,
  approvalGate,
  createAgentStore,
  type AgentState,
  type AgentStore,
} from './agentStore';
export { routeMessage, type Route, type RouteOptions } from './routeMessage';
export {
  answeringModelLabel,
  buildMachineState,
  hostMachineProbes,
  type ChromeFact,
  type MachineFacts,
  type MachineProbes,
} from './machineState';
export { NO_TURN_MEMORY, setTurnMemory, type TurnMemory } from './turnMemory';
export {
  chatTurn,
  compileResearchReply,
  errorText,
  type ChatTurnOptions,
  type ResearchCompilationInput,
  type ResearchSource,
} from './chatTurn';
export {
  AgentRunner,
  CANCELLED_SUMMARY,
  DEFAULT_MAX_ITERATIONS,
  NO_PLAN_MESSAGE,
  NOT_ANSWERED_MESSAGE,
  RESEARCH_TOOLS,
  type AgentEvent,
  type AgentPhase,
  type AgentRunnerOptions,
  type RunMemory,
  type RunResult,
  type ToolRunner,
} from './runner';
// The Command Center's logic, and the seams the parts it reaches wire
// themselves into at start-up (the panel itself is CommandCenter.tsx).
export { createCommandCenterStore } from './commandCenterStore';
export type { Attachment, CommandCenterDeps, CommandCenterState, CommandCenterStore, PanelMessage } from './commandCenterState';
export { setResearchReader, type ResearchDocument, type ResearchReader } from './researchReader';
export { setBrowserPane, type BrowserPane } from './browserPane';
export { setScreenCapture, type ScreenCapture, type ScreenPermission } from './screenCapture';
export { setBackendPlane, type BackendPlane } from './backendPlane';
