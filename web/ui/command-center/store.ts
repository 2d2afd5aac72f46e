// The Command Center's state and actions, outside React: one store per panel.
// A send reads the message's links and documents while the router decides,
// then either streams a chat reply or carries a task through the agent
// runner — questions card, plan approval, steps, results and a compiled
// research answer. Stop aborts whatever runs and answers every open card.
// Each send is a turn; events of a turn the user has moved on from change
// nothing, so a late run never writes over a newer one.
import { createStore } from 'zustand/vanilla';

import { logger } from '@/core/logger';
import { NO_LLM_KEY_MESSAGE, type ChatMessage, type LLMConfig } from '@/llm';
import { BROWSER_HOME_URL } from '@/browser/pane';
import { errorText } from '@/agent/chatTurn';
import {
  initialSessionId,
  type Attachment,
  type CommandCenterDeps,
  type CommandCenterState,
  type CommandCenterStore,
  type PanelMessage,
  type PickedFile,
} from './state';
import {
  HISTORY_MESSAGES,
  MAX_ATTACHMENTS,
  MAX_DOCUMENT_BYTES,
  MAX_IMAGE_BYTES,
  MAX_LINKS_READ,
  MAX_RESULTS,
  TEXTS,
  browserCommandAddress,
  browserOpenedText,
  compileFailedText,
  documentUnreadableText,
  newSessionId,
  researchSourcesOf,
  screenDeniedText,
  tooLargeText,
  type ResultView,
  type StepView,
} from './views';
import { displayHost, type ResearchDocument, type ResearchReader } from '@/research/reader';
import type { AgentEvent } from '@/agent/runner';
import { bytesToBase64 } from '@/agent/toolArgs';
import type { ClarifyingQuestion, Plan } from '@/agent/types';
import { trimWhiteSpace } from '@/core/whiteSpace';
import { failureText } from '@/core/failure';

export * from './state';

const randomId = () => globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${Math.random().toString(36).slice(2, 10)}`;

function readAsDataUrl(type: string, buffer: ArrayBuffer): string {
  return `data:${type};base64,${bytesToBase64(new Uint8Array(buffer))}`;
}

const numberedLines = (lines: readonly string[]) => lines.map((line, i) => `${i + 1}. ${line}`).join('\n');

const EMPTY_RUN = {
  steps: [] as StepView[],
  runningId: null,
  results: [] as ResultView[],
  planSummary: '',
  runCompleted: false,
};

export function createCommandCenterStore(deps: CommandCenterDeps): CommandCenterStore {
  const { runMode, agent } = deps;

  return createStore<CommandCenterState>()((set, get, api) => {
    // The current turn: its number, its abort controller and the resolvers of its open cards.
    let turn = 0;
    let controller: AbortController | null = null;
    let answerQuestionsCard: ((answers: Array<string | null>) => void) | null = null;
    let answerPlanCard: ((approved: boolean) => void) | null = null;
    let answerConsentCard: ((allowed: boolean) => void) | null = null;
    // Message ids already used in this session: two messages in one millisecond must not share one.
    let usedIds = new Set<string>();

    const messageId = (prefix: string) => {
      const base = `${prefix}-${deps.now()}`;
      let id = base;
      for (let n = 2; usedIds.has(id); n += 1) id = `${base}-${n}`;
      usedIds.add(id);
      return id;
    };

    const append = (message: PanelMessage) => set({ messages: [...get().messages, message] });
    const appendAssistant = (text: string, prefix = 'assistant') =>
      append({ id: messageId(prefix), role: 'assistant', text });
    const replaceText = (id: string, text: string) =>
      set({ messages: get().messages.map((m) => (m.id === id ? { ...m, text } : m)) });

    function closeCards(): void {
      answerQuestionsCard = null;
      answerPlanCard = null;
      answerConsentCard = null;
      set({ questions: null, planCard: null, screenConsent: false });
    }

    function askQuestions(items: readonly ClarifyingQuestion[]): Promise<Array<string | null>> {
      return new Promise((resolve) => {
        answerQuestionsCard = resolve;
        set({
          questions: items.map((q) => ({ id: q.id, question: q.question, suggestions: q.suggestions ?? [] })),
        });
      });
    }

    function askPlanApproval(summary: string): Promise<boolean> {
      return new Promise((resolve) => {
        answerPlanCard = resolve;
        set({ planCard: { summary } });
      });
    }

    function askScreenConsent(): Promise<boolean> {
      return new Promise((resolve) => {
        answerConsentCard = resolve;
        set({ screenConsent: true });
      });
    }

    function resetPanel(sessionId: string, messages: PanelMessage[]): void {
      stopTurn();
      turn += 1;
      usedIds = new Set(messages.map((m) => m.id));
      set({
        ...EMPTY_RUN,
        sessionId,
        messages,
        streamingId: null,
        readSources: {},
        attachments: [],
        error: null,
        webReads: {},
        lastWebRead: null,
        readingHost: null,
        reader: null,
      });
    }

    /** Aborts the current turn and answers its open cards; the turn's own ending tidies the rest. */
    function stopTurn(): void {
      controller?.abort();
      answerQuestionsCard?.([]);
      answerPlanCard?.(false);
      answerConsentCard?.(false);
      closeCards();
      // Every request that waits for approval is cancelled, so its step never runs.
      if (agent.getState().pending) agent.getState().decide({ kind: 'cancel' });
      set({ busy: false, thinking: false, runningId: null, streamingId: null });
    }

    // --- reading the links and documents of a message ---------------------

    async function readSources(
      reader: ResearchReader,
      messageIdRead: string,
      text: string,
      documents: Array<Extract<Attachment, { kind: 'document' }>>,
      isCurrent: () => boolean,
    ): Promise<ResearchDocument[]> {
      const read: ResearchDocument[] = [];
      const urls = reader.extractUrls(text).slice(0, MAX_LINKS_READ);
      let lastFailure = '';
      let failures = 0;
      for (const url of urls) {
        try {
          read.push(await reader.readUrl(url));
        } catch (error) {
          failures += 1;
          lastFailure = errorText(error, TEXTS.linkUnreadable);
        }
      }
      if (urls.length > 0 && failures === urls.length && isCurrent()) set({ error: lastFailure });
      for (const document of documents) {
        try {
          read.push(await reader.readAttachment(document.name, document.bytes));
        } catch (error) {
          if (isCurrent()) set({ error: errorText(error, documentUnreadableText(document.name)) });
        }
      }
      if (read.length > 0 && isCurrent()) {
        set({ readSources: { ...get().readSources, [messageIdRead]: read } });
      }
      return read;
    }

    // --- the chat branch ---------------------------------------------------

    async function streamChat(
      config: LLMConfig,
      messages: ChatMessage[],
      sourceLines: string[],
      signal: AbortSignal,
      isCurrent: () => boolean,
    ): Promise<void> {
      const footer = sourceLines.length > 0 ? `\n\n${sourceLines.join('\n')}` : '';
      let reply = '';
      let id: string | null = null;
      try {
        for await (const piece of deps.chat(config, messages, { signal })) {
          if (signal.aborted || !isCurrent()) return;
          reply += piece;
          if (id === null) {
            id = messageId('chat');
            append({ id, role: 'assistant', text: reply + footer });
            set({ thinking: false, streamingId: id });
          } else {
            replaceText(id, reply + footer);
          }
        }
      } catch (error) {
        if (signal.aborted || !isCurrent()) return;
        const text = errorText(error, TEXTS.replyIncomplete);
        set({ error: text });
        if (id === null) appendAssistant(`Sorry — ${text}`, 'chat');
      }
    }

    /** Adds a screenshot to the turn's images when the question is about the screen; false ends the turn. */
    async function screenForChat(
      userMessageId: string,
      images: string[],
      isCurrent: () => boolean,
    ): Promise<boolean> {
      const screen = deps.screen();
      const agentModeEnabled = agent.getState().agentModeEnabled;
      let permission = await screen.checkPermission({ agentModeEnabled, consentGranted: false });
      if (!permission.allowed && permission.needsConsent && isCurrent()) {
        const consentGranted = await askScreenConsent();
        if (!isCurrent()) return false;
        set({ screenConsent: false });
        answerConsentCard = null;
        permission = await screen.checkPermission({ agentModeEnabled, consentGranted });
      }
      if (!isCurrent()) return false;
      if (!permission.allowed) {
        set({ thinking: false });
        appendAssistant(screenDeniedText(permission.reason));
        return false;
      }
      try {
        const shot = await screen.capture(permission);
        if (!isCurrent()) return false;
        images.push(shot);
        set({
          messages: get().messages.map((m) => (m.id === userMessageId ? { ...m, images: [...(m.images ?? []), shot] } : m)),
        });
        return true;
      } catch (error) {
        if (!isCurrent()) return false;
        set({ thinking: false });
        appendAssistant(errorText(error, TEXTS.screenCaptureFailed));
        return false;
      }
    }

    // --- the task branch ----------------------------------------------------

    function onRunEvent(event: AgentEvent, isCurrent: () => boolean): void {
      if (!isCurrent()) return;
      switch (event.type) {
        case 'plan':
          set({
            thinking: false,
            planSummary: event.plan.summary,
            steps: event.plan.steps.map((step) => ({
              id: String(step.index),
              step_number: step.index,
              action: step.tool,
              description: step.description,
              status: 'pending',
            })),
          });
          break;
        case 'step_started': {
          const id = String(event.step.index);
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
            tool: step.tool,
            ok,
            result: step.result?.output ?? '',
            ...(ok && step.result?.screenshot ? { screenshot: step.result.screenshot } : {}),
            ...(ok && step.result?.download ? { download: step.result.download } : {}),
          };
          const id = String(step.index);
          set({
            results: [...get().results, result].slice(-MAX_RESULTS),
            steps: get().steps.map((s) => (s.id === id ? { ...s, status: ok ? 'done' : 'failed' } : s)),
            runningId: null,
          });
          break;
        }
        case 'replanning':
          set({ thinking: true });
          break;
        case 'finished':
          set({ thinking: false });
          appendAssistant(event.summary || TEXTS.done);
          break;
        case 'error': {
          const text = event.message || TEXTS.somethingWrong;
          set({ thinking: false, error: text });
          appendAssistant(text);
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
      const id = messageId('research');
      append({ id, role: 'assistant', text: '' });
      set({ streamingId: id });
      let reply = '';
      try {
        for await (const piece of deps.compile(config, { goal, sources, unreadable }, signal)) {
          if (signal.aborted || !isCurrent()) return;
          reply += piece;
          replaceText(id, reply);
        }
      } catch (error) {
        if (signal.aborted || !isCurrent()) return;
        const message = error instanceof Error && error.message ? error.message : 'the summary call failed.';
        appendAssistant(compileFailedText(message));
      } finally {
        if (isCurrent()) set({ thinking: false, streamingId: null });
      }
    }

    async function runTask(
      config: LLMConfig,
      goal: string,
      history: ChatMessage[],
      signal: AbortSignal,
      isCurrent: () => boolean,
    ): Promise<void> {
      const agentState = agent.getState();
      if (!agentState.agentModeEnabled) agentState.setAgentMode(true);
      const runner = deps.createRunner({
        config,
        goal,
        history,
        conversationId: get().sessionId,
        agentModeEnabled: true,
        autonomy: agent.getState().autonomy,
        gate: deps.gate,
        signal,
        onQuestion: async (question) => {
          if (signal.aborted || !isCurrent()) return null;
          const [answer] = await askQuestions([{ id: `ask-${deps.now()}`, question }]);
          return answer ?? null;
        },
        onEvent: (event) => onRunEvent(event, isCurrent),
      });
      // Agent mode turned off mid-run reaches the runner's policy too.
      const unsubscribe = agent.subscribe((state, previous) => {
        if (state.agentModeEnabled !== previous.agentModeEnabled) runner.setAgentMode(state.agentModeEnabled);
      });
      try {
        const questions = await runner.clarify();
        if (signal.aborted) return;
        let answers: string[] = [];
        if (questions.length > 0) {
          const given = await askQuestions(questions);
          if (signal.aborted) return;
          answers = given.filter((a): a is string => a !== null && trimWhiteSpace(a) !== '');
        }
        await runner.propose(answers);
        if (signal.aborted) return;
        const approved = await askPlanApproval(get().planSummary);
        if (isCurrent()) set({ planCard: null });
        answerPlanCard = null;
        if (!approved || signal.aborted) {
          if (isCurrent()) {
            set({ thinking: false });
            appendAssistant(TEXTS.planDiscarded);
          }
          return;
        }
        const result = await runner.execute();
        if (isCurrent()) set({ runCompleted: result.phase === 'completed' });
        if (result.phase === 'completed' && !signal.aborted) {
          await compileResearch(config, goal, result.plan, signal, isCurrent);
        }
      } catch (error) {
        if (signal.aborted || !isCurrent()) return;
        set({ error: errorText(error, TEXTS.localAgentFailed) });
        appendAssistant(errorText(error, `Sorry — ${TEXTS.taskFailed}`));
      } finally {
        unsubscribe();
        if (isCurrent()) agent.getState().rejectAllPending(TEXTS.runEndedUnanswered);
      }
    }

    // --- send ---------------------------------------------------------------

    async function send(given?: string): Promise<void> {
      const state = get();
      const text = trimWhiteSpace(given ?? state.input);
      if (text === '' || state.busy) return;

      const attachments = state.attachments;
      const local = runMode.getState().mode !== 'backend';
      if (attachments.length > 0 && !local) {
        // The attachments stay, so the user can switch modes or remove them.
        set({ error: TEXTS.attachmentsLocalOnly });
        return;
      }

      turn += 1;
      const myTurn = turn;
      const isCurrent = () => turn === myTurn;
      set({ attachments: [], input: '', busy: true, error: null, ...EMPTY_RUN });

      const address = browserCommandAddress(text, BROWSER_HOME_URL);
      if (address !== null) {
        append({ id: messageId('user'), role: 'user', text });
        try {
          deps.browserPane().open(address);
          appendAssistant(browserOpenedText(address));
        } catch (error) {
          const message = errorText(error, TEXTS.somethingWrong);
          set({ error: message });
          appendAssistant(message);
        }
        set({ busy: false });
        return;
      }

      const images = attachments.flatMap((a) => (a.kind === 'image' ? [a.dataUrl] : []));
      const documents = attachments.filter((a): a is Extract<Attachment, { kind: 'document' }> => a.kind === 'document');
      const earlier = get().messages;
      const userMessage: PanelMessage = { id: messageId('user'), role: 'user', text, ...(images.length ? { images } : {}) };
      append(userMessage);

      if (!local) {
        try {
          await deps.backend().send(text, get().sessionId);
        } catch (error) {
          if (isCurrent()) set({ error: errorText(error, TEXTS.somethingWrong) });
        } finally {
          if (isCurrent()) set({ busy: false, thinking: false });
        }
        return;
      }

      const config = runMode.getState().llmConfig;
      if (!config) {
        set({ error: NO_LLM_KEY_MESSAGE, busy: false });
        return;
      }

      controller = new AbortController();
      const { signal } = controller;
      set({ thinking: true });
      try {
        const reader = deps.reader();
        const reading = readSources(reader, userMessage.id, text, documents, isCurrent);
        const history: ChatMessage[] = earlier.slice(-HISTORY_MESSAGES).map((m) => ({
          role: m.role,
          content: m.text,
          ...(m.images?.length ? { images: m.images } : {}),
        }));

        const routeStart = performance.now();
        const route = await deps.route(config, text, history, { hasImages: images.length > 0 });
        logger.info('Chat turn routed', { routerMs: Math.round(performance.now() - routeStart), intent: route.intent });
        const read = await reading;
        if (signal.aborted || !isCurrent()) return;
        const withChunks = read.filter((d) => d.chunks.length > 0);
        const context = withChunks.length > 0 ? `\n\n${reader.formatResearchContext(withChunks)}` : '';
        const sourceLines = withChunks.map((d) => reader.sourceLine(d));

        if (route.intent === 'chat') {
          if (route.vision === 'screen' && !(await screenForChat(userMessage.id, images, isCurrent))) return;
          if (signal.aborted || !isCurrent()) return;
          const turnMessages: ChatMessage[] = [
            ...history,
            { role: 'user', content: text + context, ...(images.length ? { images } : {}) },
          ];
          await streamChat(config, turnMessages, sourceLines, signal, isCurrent);
        } else {
          await runTask(config, (route.goal ?? text) + context, history, signal, isCurrent);
        }
      } catch (error) {
        // Nothing above should throw; a fault still ends the turn with its sentence.
        if (!signal.aborted && isCurrent()) {
          logger.error('Command Center turn failed', failureText(error));
          set({ error: errorText(error, TEXTS.somethingWrong) });
        }
      } finally {
        if (isCurrent()) {
          closeCards();
          controller = null;
          set({ busy: false, thinking: false, streamingId: null, runningId: null });
        }
      }
    }

    // --- attachments ---------------------------------------------------------

    async function attach(files: readonly PickedFile[]): Promise<void> {
      const reader = deps.reader();
      const usable = files.filter((f) => f.type.startsWith('image/') || reader.documentKind(f.name) !== null);
      if (usable.length === 0) return;
      const room = MAX_ATTACHMENTS - get().attachments.length;
      if (room <= 0) {
        set({ error: TEXTS.tooManyAttachments });
        return;
      }
      const batch = usable.slice(0, room);
      for (const file of batch) {
        const image = file.type.startsWith('image/');
        if (file.size > (image ? MAX_IMAGE_BYTES : MAX_DOCUMENT_BYTES)) {
          set({ error: tooLargeText(file.name, image ? '5 MB' : '25 MB') });
          return;
        }
      }
      const added: Attachment[] = [];
      for (const file of batch) {
        try {
          const buffer = await file.arrayBuffer();
          if (file.type.startsWith('image/')) {
            const dataUrl = readAsDataUrl(file.type, buffer);
            if (dataUrl.startsWith('data:image/')) added.push({ id: randomId(), name: file.name, kind: 'image', dataUrl });
          } else {
            added.push({ id: randomId(), name: file.name, kind: 'document', bytes: new Uint8Array(buffer) });
          }
        } catch (error) {
          set({ error: errorText(error, documentUnreadableText(file.name)) });
        }
      }
      // Another batch may have landed meanwhile: the limit still holds.
      const room2 = MAX_ATTACHMENTS - get().attachments.length;
      set({ attachments: [...get().attachments, ...added.slice(0, Math.max(0, room2))] });
    }

    // --- connecting the saver and the resume requests -------------------------

    function connect(): () => void {
      const snapshot = () => ({
        chatSessionId: get().sessionId,
        messages: get().messages,
        busy: get().busy,
        config: runMode.getState().llmConfig,
      });
      const save = () => void deps.saver.sync(snapshot());
      const unsubscribePanel = createWatcher(() => [get().messages, get().sessionId, get().busy] as const, save, api.subscribe);
      const unsubscribeConfig = runMode.subscribe((state, previous) => {
        if (state.llmConfig !== previous.llmConfig) save();
      });
      const answerResume = () => {
        const request = deps.resumeStore.getState().resume;
        if (request) get().resume(request);
      };
      let freshNonce = deps.resumeStore.getState().freshNonce;
      const unsubscribeResume = deps.resumeStore.subscribe((state) => {
        if (state.freshNonce !== freshNonce) {
          freshNonce = state.freshNonce;
          get().newChat();
        }
        answerResume();
      });
      answerResume();
      save();
      return () => {
        unsubscribePanel();
        unsubscribeConfig();
        unsubscribeResume();
      };
    }

    return {
      sessionId: initialSessionId(deps.storage, deps.now()),
      input: '',
      messages: [],
      streamingId: null,
      ...EMPTY_RUN,
      readSources: {},
      attachments: [],
      busy: false,
      thinking: false,
      error: null,
      questions: null,
      planCard: null,
      screenConsent: false,
      webReads: {},
      lastWebRead: null,
      readingHost: null,
      reader: null,

      setInput: (text) => set({ input: text }),
      send,
      stop() {
        if (!get().busy) return;
        deps.backend().cancel();
        stopTurn();
      },

      answerQuestions(answers) {
        const items = get().questions;
        const resolve = answerQuestionsCard;
        if (!items || !resolve) return;
        answerQuestionsCard = null;
        set({ questions: null });
        appendAssistant(numberedLines(items.map((q) => q.question)));
        append({
          id: messageId('user'),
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

      skipQuestions() {
        const items = get().questions;
        const resolve = answerQuestionsCard;
        if (!items || !resolve) return;
        answerQuestionsCard = null;
        set({ questions: null });
        appendAssistant(numberedLines(items.map((q) => q.question)));
        append({ id: messageId('user'), role: 'user', text: TEXTS.skippedQuestions });
        resolve(items.map(() => null));
      },

      decidePlan(approved) {
        const resolve = answerPlanCard;
        answerPlanCard = null;
        set({ planCard: null });
        resolve?.(approved);
      },

      decideScreenConsent(allowed) {
        const resolve = answerConsentCard;
        answerConsentCard = null;
        set({ screenConsent: false });
        resolve?.(allowed);
      },

      attach,
      removeAttachment: (id) => set({ attachments: get().attachments.filter((a) => a.id !== id) }),

      newChat() {
        resetPanel(newSessionId(deps.now()), []);
      },

      resume(request) {
        deps.saver.adoptResume(
          request.conversationId,
          request.turns.map((t) => t.id),
        );
        resetPanel(
          request.conversationId,
          request.turns.map((t) => ({ id: t.id, role: t.role, text: t.text })),
        );
        deps.resumeStore.getState().consumeResume(request.nonce);
      },

      async openWebSource(url) {
        const known = get().webReads[url];
        if (known) {
          set({ lastWebRead: known, reader: known });
          return;
        }
        set({ readingHost: displayHost(url) ?? url });
        try {
          const document = await deps.reader().readUrl(url);
          set({ webReads: { ...get().webReads, [url]: document }, lastWebRead: document, reader: document });
        } catch (error) {
          set({ error: errorText(error, TEXTS.linkUnreadable) });
        } finally {
          set({ readingHost: null });
        }
      },

      openReader: (document) => set({ reader: document }),
      closeReader: () => set({ reader: null }),
      dismissError: () => set({ error: null }),

      openBrowserPane() {
        try {
          deps.browserPane().open(BROWSER_HOME_URL);
        } catch (error) {
          logger.warn('The remote browser pane could not be opened', { message: failureText(error) });
        }
      },

      connect,
    };
  });
}

/** Calls `onChange` whenever one of the selected values changes identity. */
function createWatcher<T extends readonly unknown[]>(
  select: () => T,
  onChange: () => void,
  subscribe: (listener: () => void) => () => void,
): () => void {
  let last = select();
  return subscribe(() => {
    const next = select();
    if (next.some((value, i) => value !== last[i])) {
      last = next;
      onChange();
    }
  });
}
