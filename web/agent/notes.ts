// Sentences the agent and the panel say about a turn itself — a run
// cancelled, a plan discarded, a request stopped. They are shown and saved
// with the chat, but carry no fact about the user's world, so the memory
// never offers them to the model as one.

export const CANCELLED_SUMMARY = 'Run cancelled.';
export const PLAN_DISCARDED_NOTE = 'Plan discarded — tell me what to change and I will re-plan.';
export const STOPPED_NOTE = 'You stopped this request before a reply.';
export const STOPPED_REPLY_NOTE = 'You stopped this reply.';

export const TURN_NOTES: readonly string[] = [CANCELLED_SUMMARY, PLAN_DISCARDED_NOTE, STOPPED_NOTE];
