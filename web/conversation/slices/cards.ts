// The cards a turn asks through: clarifying questions, plan approval and the
// one-time screen consent. Each card is answered once; Stop answers them all.
import type { ClarifyingQuestion } from '@/agent/types';
import { trimWhiteSpace } from '@/core/whiteSpace';
import { TEXTS } from '../views';
import type { SliceContext } from './context';

const numberedLines = (lines: readonly string[]) => lines.map((line, i) => `${i + 1}. ${line}`).join('\n');

export function createCardsSlice({ set, get, messages }: SliceContext) {
  let answerQuestionsCard: ((answers: Array<string | null>) => void) | null = null;
  let answerPlanCard: ((approved: boolean) => void) | null = null;
  let answerConsentCard: ((allowed: boolean) => void) | null = null;

  const slice = {
    closeCards(): void {
      answerQuestionsCard = null;
      answerPlanCard = null;
      answerConsentCard = null;
      set({ questions: null, planCard: null, screenConsent: false });
    },

    /** Answers every open card as declined, then closes them. */
    declineCards(): void {
      answerQuestionsCard?.([]);
      answerPlanCard?.(false);
      answerConsentCard?.(false);
      slice.closeCards();
    },

    askQuestions(items: readonly ClarifyingQuestion[]): Promise<Array<string | null>> {
      return new Promise((resolve) => {
        answerQuestionsCard = resolve;
        set({
          questions: items.map((q) => ({ id: q.id, question: q.question, suggestions: q.suggestions ?? [] })),
        });
      });
    },

    askPlanApproval(summary: string): Promise<boolean> {
      return new Promise((resolve) => {
        answerPlanCard = resolve;
        set({ planCard: { summary } });
      });
    },

    /** Forgets the plan card once its answer is in; hides it only for the current turn. */
    dropPlanCard(current: boolean): void {
      if (current) set({ planCard: null });
      answerPlanCard = null;
    },

    askScreenConsent(): Promise<boolean> {
      return new Promise((resolve) => {
        answerConsentCard = resolve;
        set({ screenConsent: true });
      });
    },

    dropConsentCard(): void {
      set({ screenConsent: false });
      answerConsentCard = null;
    },

    answerQuestions(answers: readonly string[]): void {
      const items = get().questions;
      const resolve = answerQuestionsCard;
      if (!items || !resolve) return;
      answerQuestionsCard = null;
      set({ questions: null });
      messages.appendAssistant(numberedLines(items.map((q) => q.question)));
      messages.append({
        id: messages.messageId('user'),
        role: 'user',
        text: numberedLines(items.map((_, i) => {
          const answer = trimWhiteSpace(answers[i] ?? '');
          return answer === '' ? TEXTS.skippedAnswer : answer;
        })),
      });
      resolve(items.map((_, i) => {
        const answer = trimWhiteSpace(answers[i] ?? '');
        return answer === '' ? null : answer;
      }));
    },

    skipQuestions(): void {
      const items = get().questions;
      const resolve = answerQuestionsCard;
      if (!items || !resolve) return;
      answerQuestionsCard = null;
      set({ questions: null });
      messages.appendAssistant(numberedLines(items.map((q) => q.question)));
      messages.append({ id: messages.messageId('user'), role: 'user', text: TEXTS.skippedQuestions });
      resolve(items.map(() => null));
    },

    decidePlan(approved: boolean): void {
      const resolve = answerPlanCard;
      answerPlanCard = null;
      set({ planCard: null });
      resolve?.(approved);
    },

    decideScreenConsent(allowed: boolean): void {
      const resolve = answerConsentCard;
      answerConsentCard = null;
      set({ screenConsent: false });
      resolve?.(allowed);
    },
  };
  return slice;
}

export type CardsSlice = ReturnType<typeof createCardsSlice>;
