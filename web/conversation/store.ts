// A conversation's state and actions, outside React: one store per Command Center panel.
// A send reads the message's links and documents while the router decides,
// then either streams a chat reply or hands a task to the agent runner —
// questions card, plan approval, steps, results and a compiled research
// answer — which asks the user through the turn's port. Stop aborts whatever
// runs and answers every open question as declined.
// Each send is a turn; events of a turn the user has moved on from change
// nothing, so a late run never writes over a newer one. Turn control lives
// here; the cards, sources, attachments and the chat and task branches are
// slices under slices/.
import { createStore } from 'zustand/vanilla';
import { errorText } from '@/agent/errorText';
import { failureText } from '@/core/failure';
import { logger } from '@/core/logger';
import { trimWhiteSpace } from '@/core/whiteSpace';
import { NO_LLM_KEY_MESSAGE, type ChatMessage } from '@/llm';
import { BROWSER_HOME_URL } from '@/browser/pane';
import { currentPlane } from '@/backend/runMode';
import { MAX_MESSAGE_BYTES } from '@/memory/database';
import { utf8Length } from '@/memory/text';
import { createAttachmentsSlice } from './slices/attachments';
import { createBackendSlice } from './slices/backend';
import { createCardsSlice } from './slices/cards';
import { createChatSlice } from './slices/chat';
import { createPanelMessages, type SliceContext } from './slices/context';
import { createSourcesSlice } from './slices/sources';
import { createTaskSlice } from './slices/task';
import {
  newStoredSessionId,
  storeSessionId,
  storedSessionId,
  type Attachment,
  type ConversationDeps,
  type ConversationState,
  type ConversationStore,
  type PanelMessage,
} from './state';
import { chatHistory, newSessionId } from './history';
import { TEXTS, browserOpenedText, isSaveFailedText, saveFailedText } from './texts';
import { browserCommandAddress, type ResultView, type StepView } from './views';
import type { ConversationPage, ResumeTurn } from '@/memory/resume';
import { SAVE_RETRY_PAUSE_MS, type SaveReport } from '@/memory/saver';

const panelMessageOf = (t: ResumeTurn): PanelMessage => ({
  id: t.id,
  role: t.role,
  text: t.text,
  ...(t.cutOff !== undefined ? { cutOff: t.cutOff } : {}),
});

export * from './state';

const EMPTY_RUN = {
  reasoning: '',
  steps: [] as StepView[],
  runningId: null,
  results: [] as ResultView[],
  planSummary: '',
  runCompleted: false,
  unreadLinks: {},
};

export function createConversationStore(deps: ConversationDeps): ConversationStore {
  const { runMode } = deps;

  return createStore<ConversationState>()((set, get, api) => {
    // The current turn: its number and its abort controller.
    let turn = 0;
    let controller: AbortController | null = null;
    // The conversation a restart comes back to; a send waits until it shows.
    const storedId = storedSessionId(deps.storage);
    let restoring: Promise<void> | null = null;

    const messages = createPanelMessages(deps, set, get);
    const context: SliceContext = { deps, set, get, messages };
    const cards = createCardsSlice(context);
    const sources = createSourcesSlice(context);
    const attachments = createAttachmentsSlice(context);
    const chat = createChatSlice(context);
    const task = createTaskSlice(context, cards);
    const backend = createBackendSlice(context);
    const { append, appendAssistant, messageId } = messages;

    function resetPanel(sessionId: string, panelMessages: PanelMessage[], olderRows = 0): void {
      stopTurn();
      // The stored id always names the conversation on screen.
      storeSessionId(deps.storage, sessionId);
      turn += 1;
      backend.forgetShownTask();
      messages.reset(panelMessages);
      set({
        ...EMPTY_RUN,
        sessionId,
        messages: panelMessages,
        olderRows,
        loadingOlder: false,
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
      // A reply stopped mid-answer is kept as cut off before anything saves it as whole.
      const streaming = get().streamingId;
      if (controller && streaming !== null) messages.markCutOff(streaming, TEXTS.stoppedReply);
      controller?.abort();
      cards.declineCards();
      set({ busy: false, thinking: false, runningId: null, streamingId: null });
    }

    // --- send ---------------------------------------------------------------

    /** Shows a saved conversation's newest turns; it and its turns count as saved. */
    function showConversation(conversationId: string, turns: readonly ResumeTurn[], olderRows: number): void {
      deps.saver.adoptResume(
        conversationId,
        turns.map((t) => t.id),
      );
      resetPanel(conversationId, turns.map(panelMessageOf), olderRows);
    }

    async function loadOlder(): Promise<void> {
      const { sessionId, olderRows, loadingOlder } = get();
      if (olderRows <= 0 || loadingOlder) return;
      set({ loadingOlder: true });
      const page = await deps.loadOlder(sessionId, olderRows).catch((error: unknown) => {
        logger.warn('Could not load earlier messages', { message: failureText(error) });
        return null;
      });
      // The user moved on meanwhile (a resume, a new chat).
      if (get().sessionId !== sessionId || get().olderRows !== olderRows) return;
      if (!page) {
        set({ loadingOlder: false });
        return;
      }
      deps.saver.adoptOlder(
        sessionId,
        page.turns.map((t) => t.id),
      );
      set({ messages: [...page.turns.map(panelMessageOf), ...get().messages], olderRows: page.olderRows, loadingOlder: false });
    }

    /**
     * At start the stored conversation comes back on screen. One with nothing
     * to show, or that cannot be read, gives way to a new chat: nothing is
     * ever saved into a conversation the user cannot see.
     */
    async function restore(conversationId: string): Promise<void> {
      const page = await deps.loadConversation(conversationId).catch((): ConversationPage => ({ turns: [], olderRows: 0 }));
      // The user moved on meanwhile (a resume, a new chat, a message).
      if (get().sessionId !== conversationId || get().messages.length > 0 || page === null) return;
      if (page.turns.length === 0) {
        get().newChat();
        return;
      }
      showConversation(conversationId, page.turns, page.olderRows);
      // A question left last was being answered when the page ended (a crash, a quit):
      // its reply is shown cut off, neither saved nor sent to the model as history.
      if (page.turns.at(-1)?.role === 'user') {
        messages.append({ id: messageId('assistant'), role: 'assistant', text: '', error: true, cutOff: TEXTS.interruptedReply });
      }
    }

    async function send(given?: string): Promise<void> {
      if (restoring) await restoring;
      const state = get();
      const text = trimWhiteSpace(given ?? state.input);
      if (text === '' || state.busy) return;
      // Nothing is sent that could not be kept: the host refuses longer messages.
      if (utf8Length(text) > MAX_MESSAGE_BYTES) {
        set({ error: TEXTS.messageTooLong });
        return;
      }

      const attachments = state.attachments;
      // Only a chosen (or, with no choice and no model, detected) backend plane takes the text away.
      const local = currentPlane(runMode.getState()) === 'local';
      if (attachments.length > 0 && !local) {
        // The attachments stay, so the user can switch modes or remove them.
        set({ error: TEXTS.attachmentsLocalOnly });
        return;
      }

      turn += 1;
      const myTurn = turn;
      const isCurrent = () => turn === myTurn;
      backend.forgetShownTask();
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
          messages.appendError(message);
        }
        set({ busy: false });
        return;
      }

      const images = attachments.flatMap((a) => (a.kind === 'image' ? [a.dataUrl] : []));
      const documents = attachments.filter((a): a is Extract<Attachment, { kind: 'document' }> => a.kind === 'document');
      const earlier = chatHistory(get().messages);
      const userMessage: PanelMessage = { id: messageId('user'), role: 'user', text, ...(images.length ? { images } : {}) };
      if (!local) backend.prepareRequest();
      append(userMessage);

      if (!local) {
        await backend.sendBackend(text, isCurrent);
        return;
      }

      let config = runMode.getState().llmConfig;
      if (!config) {
        // A model server started or a key saved since the last look counts.
        await runMode.getState().refreshKeys();
        if (!isCurrent() || !get().busy) return;
        config = runMode.getState().llmConfig;
      }
      if (!config) {
        set({ error: NO_LLM_KEY_MESSAGE, busy: false });
        return;
      }

      controller = new AbortController();
      const { signal } = controller;
      // Every question of this turn goes through its open cards.
      const port = cards.portFor(signal, isCurrent);
      set({ thinking: true });
      try {
        const reader = deps.reader();
        const reading = sources.readSources(reader, userMessage.id, text, documents, isCurrent);
        const history: ChatMessage[] = earlier;
        const readWithChunks = (read: Awaited<typeof reading>) => read.filter((d) => d.chunks.length > 0);
        const contextOf = (withChunks: Awaited<typeof reading>) =>
          withChunks.length > 0 ? `\n\n${reader.formatResearchContext(withChunks)}` : '';
        // A chat answer's machine state and memory need the message and what
        // its links read, not the route: they are gathered while the router
        // decides, and a task leaves them unused.
        const prepareChat = deps.prepareChat;
        const prepared = prepareChat
          ? reading.then((read) =>
              prepareChat(config, [...history, { role: 'user', content: text + contextOf(readWithChunks(read)) }]),
            )
          : undefined;
        prepared?.catch(() => {});

        const routeStart = performance.now();
        const route = await deps.route(config, text, history, { hasImages: images.length > 0 });
        logger.info('Chat turn routed', { routerMs: Math.round(performance.now() - routeStart), intent: route.intent });
        const read = await reading;
        if (signal.aborted || !isCurrent()) return;
        const withChunks = readWithChunks(read);
        const context = contextOf(withChunks);
        const sourceLines = withChunks.map((d) => reader.sourceLine(d));

        if (route.intent === 'chat') {
          if (route.vision === 'screen' && !(await chat.screenForChat(userMessage.id, images, port, isCurrent, config))) return;
          if (signal.aborted || !isCurrent()) return;
          const turnMessages: ChatMessage[] = [
            ...history,
            { role: 'user', content: text + context, ...(images.length ? { images } : {}) },
          ];
          await chat.streamChat(config, turnMessages, sourceLines, signal, isCurrent, prepared);
        } else {
          await task.runTask(config, (route.goal ?? text) + context, history, port, signal, isCurrent);
        }
      } catch (error) {
        // Nothing above should throw; a fault still ends the turn with its sentence.
        if (!signal.aborted && isCurrent()) {
          logger.error('Command Center turn failed', failureText(error));
          set({ error: errorText(error, TEXTS.somethingWrong) });
        }
      } finally {
        if (isCurrent()) {
          cards.closeCards();
          controller = null;
          set({ busy: false, thinking: false, streamingId: null, runningId: null, unreadLinks: {} });
          // A request stopped before any reply is not left unanswered.
          if (signal.aborted && get().messages.at(-1)?.role === 'user') appendAssistant(TEXTS.stopped);
        }
      }
    }

    // --- connecting the saver and the resume requests -------------------------

    // A failing save stays told while it lasts: every failing pass shows the
    // banner again (even after a dismiss) unless another one is up, and the
    // first pass that stores something takes it down. While the database
    // cannot store, a pass is tried again after the saver's pause, so what is
    // kept is stored once the folder can be written, even without a new message.
    let retry: ReturnType<typeof setTimeout> | null = null;
    function showSaveReport(report: SaveReport, again: () => void): void {
      const shown = get().error;
      const failure = report.failures.at(-1);
      if (failure !== undefined) {
        if (shown === null || isSaveFailedText(shown)) set({ error: saveFailedText(failure) });
        if (retry === null) {
          retry = setTimeout(() => {
            retry = null;
            again();
          }, SAVE_RETRY_PAUSE_MS + 100);
        }
      } else if (report.saved > 0 && isSaveFailedText(shown)) {
        set({ error: null });
      }
    }

    function connect(): () => void {
      // The last message is a backend task's, which its outcome will replace.
      const taskAwaited = () => {
        const task = get().activeTaskId;
        return task !== null && get().messages.at(-1)?.id === `task-${task}`;
      };
      const snapshot = () => ({
        // Held while a new conversation waits for the backend to name it.
        chatSessionId: backend.savesHeld() ? null : get().sessionId,
        messages: get().messages,
        // A backend task still working will replace its message with the outcome.
        busy: get().busy || taskAwaited(),
        config: runMode.getState().llmConfig,
        plane: currentPlane(runMode.getState()),
      });
      const save = (): void => void deps.saver.sync(snapshot()).then((report) => showSaveReport(report, save));
      const unsubscribePanel = createWatcher(
        () => [get().messages, get().sessionId, get().busy, get().activeTaskId] as const,
        save,
        api.subscribe,
      );
      const unsubscribeConfig = runMode.subscribe((state, previous) => {
        if (state.llmConfig === previous.llmConfig) return;
        save();
        // The missing-model banner goes once a model is there.
        if (state.llmConfig && get().error === NO_LLM_KEY_MESSAGE) set({ error: null });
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
      if (storedId !== null && restoring === null) restoring = restore(storedId);
      save();
      // The shell learns which conversation is on screen (a delete of it starts a new chat).
      const report = () => deps.resumeStore.getState().setShown(get().sessionId);
      report();
      const unsubscribeShown = api.subscribe((state, previous) => {
        if (state.sessionId !== previous.sessionId) report();
      });
      const unfollow = backend.follow(api.subscribe);
      return () => {
        unfollow();
        unsubscribeShown();
        unsubscribePanel();
        unsubscribeConfig();
        unsubscribeResume();
        if (retry !== null) clearTimeout(retry);
        retry = null;
      };
    }

    return {
      sessionId: storedId ?? newStoredSessionId(deps.storage, deps.now()),
      input: '',
      messages: [],
      olderRows: 0,
      loadingOlder: false,
      streamingId: null,
      ...EMPTY_RUN,
      readSources: {},
      attachments: [],
      busy: false,
      thinking: false,
      activeTaskId: null,
      stopping: false,
      live: false,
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
        if (!get().busy && get().activeTaskId === null) return;
        // Whatever runs here stops first, then the backend task is cancelled there.
        stopTurn();
        void backend.cancelBackend();
      },

      answerQuestions: cards.answerQuestions,
      skipQuestions: cards.skipQuestions,
      decidePlan: cards.decidePlan,
      decideScreenConsent: cards.decideScreenConsent,

      attach: attachments.attach,
      removeAttachment: attachments.removeAttachment,

      newChat() {
        resetPanel(newSessionId(deps.now()), []);
      },

      loadOlder,

      resume(request) {
        showConversation(request.conversationId, request.turns, request.olderRows);
        deps.resumeStore.getState().consumeResume(request.nonce);
      },

      openWebSource: sources.openWebSource,
      openReader: sources.openReader,
      closeReader: sources.closeReader,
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
