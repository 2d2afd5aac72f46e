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
