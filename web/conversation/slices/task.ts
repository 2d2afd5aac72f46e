// The task branch of a turn: the agent runner carries the task from goal to
// result, asking through the turn's port; its steps and results show here,
// then a compiled answer when the run read sources.
import { errorText } from '@/agent/errorText';
import { findTool } from '@/agent/registry';
import type { AgentEvent } from '@/agent/runner';
import type { Plan } from '@/agent/types';
import type { UserPort } from '@/agent/userPort';
import type { ChatMessage, LLMConfig } from '@/llm';
import { MAX_RESULTS } from '../limits';
import { TEXTS, compileFailedText } from '../texts';
import { failureDetail, keptOutput, researchSourcesOf, shownOutput, type ResultView } from '../views';
import type { CardsSlice } from './cards';
import type { SliceContext } from './context';

export function createTaskSlice({ deps, set, get, messages }: SliceContext, cards: CardsSlice) {
  /** One run's planning rounds: a re-plan starts the next one. */
  interface RunRounds {
    round: number;
  }
  const stepId = (rounds: RunRounds, index: number) => `${rounds.round}-${index}`;

  function onRunEvent(event: AgentEvent, isCurrent: () => boolean, rounds: RunRounds): void {
    if (!isCurrent()) return;
    switch (event.type) {
      case 'plan': {
        rounds.round += 1;
        // Steps that ran in earlier rounds stay, failures included, so a
        // recovered run never reads as a clean one; steps a re-plan replaced
        // before they ran go.
        const ran = get().steps.filter((s) => s.status === 'done' || s.status === 'failed');
        set({
          thinking: false,
          planSummary: event.plan.summary,
          steps: [
            ...ran,
            ...event.plan.steps.map((step) => ({
              id: stepId(rounds, step.index),
              step_number: step.index,
              action: step.tool,
              description: step.description,
              status: 'pending' as const,
              ...(step.refusal ? { refusal: step.refusal } : {}),
            })),
          ],
        });
        break;
      }
      case 'step_started': {
        const id = stepId(rounds, event.step.index);
        set({
          thinking: false,
          runningId: id,
          steps: get().steps.map((s) => (s.id === id ? { ...s, status: 'running' } : s)),
        });
        break;
      }
      case 'step_finished': {
        const { step } = event;
        const ok = step.status === 'succeeded';
        const result: ResultView = {
          step_number: step.index,
          action: step.description,
          visitsWebPages: findTool(step.tool)?.visitsWebPages === true,
          ok,
          result: step.result?.output ?? '',
          ...(step.result?.source ? { source: step.result.source } : {}),
          ...(ok && step.result?.screenshot ? { screenshot: step.result.screenshot } : {}),
          ...(ok && step.result?.download ? { download: step.result.download } : {}),
        };
        const id = stepId(rounds, step.index);
        const detail = failureDetail(step.result?.output);
        // A finished step shows what it produced (a listing, recognised text, a tool's answer, a page read).
        const output = ok ? keptOutput(shownOutput(step.result?.output, step.result?.source)) : '';
        set({
          results: [...get().results, result].slice(-MAX_RESULTS),
          steps: get().steps.map((s) =>
            s.id === id
              ? { ...s, status: ok ? 'done' : 'failed', ...(!ok && detail ? { detail } : {}), ...(output ? { output } : {}) }
              : s,
          ),
          runningId: null,
        });
        break;
      }
      case 'replanning':
        set({ thinking: true });
        break;
      case 'finished':
        set({ thinking: false });
        messages.appendAssistant(event.summary || TEXTS.done);
        break;
      case 'error': {
        const text = event.message || TEXTS.somethingWrong;
        set({ thinking: false, error: text });
        messages.appendError(text);
        break;
      }
      default:
        break;
    }
  }

  async function compileResearch(
    config: LLMConfig,
    goal: string,
    plan: Plan | null | undefined,
    signal: AbortSignal,
    isCurrent: () => boolean,
  ): Promise<void> {
    const { sources, unreadable } = researchSourcesOf(plan);
    if (sources.length === 0) return;
    set({ thinking: true });
    const id = messages.messageId('research');
    messages.append({ id, role: 'assistant', text: '' });
    set({ streamingId: id });
    let reply = '';
    try {
      for await (const part of deps.compile(config, { goal, sources, unreadable }, signal)) {
        if (signal.aborted || !isCurrent()) return;
        if (part.type === 'finish' && part.reason === 'length') messages.markCutOff(id, TEXTS.cutAtLength);
        if (part.type !== 'text-delta') continue;
        reply += part.text;
        messages.replaceText(id, reply);
      }
    } catch (error) {
      if (signal.aborted || !isCurrent()) return;
      const message = error instanceof Error && error.message ? error.message : 'the summary call failed.';
      messages.appendError(compileFailedText(message));
    } finally {
      if (isCurrent()) set({ thinking: false, streamingId: null });
    }
  }

  async function runTask(
    config: LLMConfig,
    goal: string,
    history: ChatMessage[],
    port: UserPort,
    signal: AbortSignal,
    isCurrent: () => boolean,
  ): Promise<void> {
    const agentState = deps.agent.getState();
    if (!agentState.agentModeEnabled) agentState.setAgentMode(true);
    const rounds: RunRounds = { round: 0 };
    const runner = deps.createRunner({
      config,
      goal,
      history,
      conversationId: get().sessionId,
      agentModeEnabled: true,
      autonomy: deps.agent.getState().autonomy,
      port,
      signal,
      onEvent: (event) => onRunEvent(event, isCurrent, rounds),
    });
    // Agent mode turned off mid-run reaches the runner's policy too.
    const unsubscribe = deps.agent.subscribe((state, previous) => {
      if (state.agentModeEnabled !== previous.agentModeEnabled) runner.setAgentMode(state.agentModeEnabled);
    });
    try {
      const result = await runner.run();
      if (result.phase === 'declined') {
        if (isCurrent()) {
          set({ thinking: false });
          messages.appendAssistant(TEXTS.planDiscarded);
        }
        return;
      }
      if (isCurrent()) set({ runCompleted: result.phase === 'completed' });
      if (result.phase === 'completed' && !signal.aborted) {
        await compileResearch(config, goal, result.plan, signal, isCurrent);
      }
    } catch (error) {
      if (signal.aborted || !isCurrent()) return;
      set({ error: errorText(error, TEXTS.localAgentFailed) });
      messages.appendError(errorText(error, `Sorry — ${TEXTS.taskFailed}`));
    } finally {
      unsubscribe();
      if (isCurrent()) cards.endStepApprovals();
    }
  }

  return { runTask };
}
