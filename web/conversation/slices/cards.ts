// The conversation's side of the port every question of a turn goes
// through: the clarifying questions, plan approval and the one-time screen
// consent are cards under the conversation; step approvals wait in the
// approval queue. Each card is answered once; Stop answers them all as
// declined.
import type { ClarifyingQuestion } from '@/agent/types';
import type { UserPort } from '@/agent/userPort';
import { trimWhiteSpace } from '@/core/whiteSpace';
import type { QuestionItem } from '../state';
import { TEXTS } from '../texts';
import type { SliceContext } from './context';

const numberedLines = (lines: readonly string[]) => lines.map((line, i) => `${i + 1}. ${line}`).join('\n');

/** The answer an open card waits for: given once, by the user, a stop or nobody. */
function pendingAnswer<T>() {
  let resolve: ((value: T) => void) | null = null;
  return {
    wait(): Promise<T> {
      return new Promise<T>((r) => {
        resolve = r;
      });
    },
    get open(): boolean {
      return resolve !== null;
    },
    give(value: T): void {
      const waiting = resolve;
      resolve = null;
      waiting?.(value);
    },
    forget(): void {
      resolve = null;
    },
  };
}

export function createCardsSlice({ deps, set, get, messages }: SliceContext) {
  const questionsAnswer = pendingAnswer<Array<string | null>>();
  const planAnswer = pendingAnswer<boolean>();
  const consentAnswer = pendingAnswer<boolean>();

  function askQuestions(items: readonly ClarifyingQuestion[]): Promise<Array<string | null>> {
    const answer = questionsAnswer.wait();
    set({ questions: items.map((q) => ({ id: q.id, question: q.question, suggestions: q.suggestions ?? [] })) });
    return answer;
  }

  /** Shows the questions and the user's answers as a turn of the conversation. */
  function showAnswered(items: readonly QuestionItem[], userText: string): void {
    set({ questions: null });
    messages.appendAssistant(numberedLines(items.map((q) => q.question)));
    messages.append({ id: messages.messageId('user'), role: 'user', text: userText });
  }

  const slice = {
    closeCards(): void {
      questionsAnswer.forget();
      planAnswer.forget();
      consentAnswer.forget();
      set({ questions: null, planCard: null, screenConsent: false });
    },

    /** Answers every open card as declined, then closes them; every waiting step approval is cancelled. */
    declineCards(): void {
      questionsAnswer.give([]);
      planAnswer.give(false);
      consentAnswer.give(false);
      slice.closeCards();
      // Every request that waits for approval is cancelled, so its step never runs.
      if (deps.agent.getState().pending) deps.agent.getState().decide({ kind: 'cancel' });
    },

    /** Step approvals a finished run left waiting are answered as declined. */
    endStepApprovals(): void {
      deps.agent.getState().rejectAllPending(TEXTS.runEndedUnanswered);
    },

    /** The port a turn asks through; once the turn is stopped or left behind, ask_user gets no answer. */
    portFor(signal: AbortSignal, isCurrent: () => boolean): UserPort {
      return {
        answerQuestions: askQuestions,
        async approvePlan(plan) {
          const approved = planAnswer.wait();
          set({ planCard: { summary: plan.summary } });
          const given = await approved;
          // Forgotten once answered; hidden only for the current turn.
          if (isCurrent()) set({ planCard: null });
          planAnswer.forget();
          return given;
        },
        approveStep: (request) => deps.gate.request(request),
        async askUser(question) {
          if (signal.aborted || !isCurrent()) return null;
          const [answer] = await askQuestions([{ id: `ask-${deps.now()}`, question }]);
          return answer ?? null;
        },
        async allowScreen() {
          const allowed = consentAnswer.wait();
          set({ screenConsent: true });
          const given = await allowed;
          if (isCurrent()) {
            set({ screenConsent: false });
            consentAnswer.forget();
          }
          return given;
        },
      };
    },

    answerQuestions(answers: readonly string[]): void {
      const items = get().questions;
      if (!items || !questionsAnswer.open) return;
      const given = items.map((_, i) => trimWhiteSpace(answers[i] ?? ''));
      // The run goes on only after what was asked and answered is shown.
      questionsAnswer.give(given.map((answer) => (answer === '' ? null : answer)));
      showAnswered(items, numberedLines(given.map((answer) => (answer === '' ? TEXTS.skippedAnswer : answer))));
    },

    skipQuestions(): void {
      const items = get().questions;
      if (!items || !questionsAnswer.open) return;
      questionsAnswer.give(items.map(() => null));
      showAnswered(items, TEXTS.skippedQuestions);
    },

    decidePlan(approved: boolean): void {
      planAnswer.give(approved);
      set({ planCard: null });
    },

    decideScreenConsent(allowed: boolean): void {
      consentAnswer.give(allowed);
      set({ screenConsent: false });
    },
  };
  return slice;
}

export type CardsSlice = ReturnType<typeof createCardsSlice>;
