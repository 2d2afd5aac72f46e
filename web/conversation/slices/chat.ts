// The chat branch of a turn: a streamed reply, with a screenshot added first
// when the question is about the screen.
import { errorText } from '@/agent/errorText';
import type { ChatTurnPreparation } from '@/agent/chatTurn';
import type { ChatMessage, LLMConfig } from '@/llm';
import { TEXTS, screenDeniedText } from '../texts';
import type { UserPort } from '@/agent/userPort';
import type { SliceContext } from './context';

export function createChatSlice({ deps, set, get, messages }: SliceContext) {
  return {
    async streamChat(
      config: LLMConfig,
      turnMessages: ChatMessage[],
      sourceLines: string[],
      signal: AbortSignal,
      isCurrent: () => boolean,
      prepared?: Promise<ChatTurnPreparation>,
    ): Promise<void> {
      // One paragraph per source: Markdown would run single lines together.
      const footer = sourceLines.length > 0 ? `\n\n${sourceLines.join('\n\n')}` : '';
      let reply = '';
      let id: string | null = null;
      try {
        for await (const part of deps.chat(config, turnMessages, { signal, ...(prepared ? { prepared } : {}) })) {
          if (signal.aborted || !isCurrent()) return;
          // Marked before the turn ends, so it is never saved as a whole answer.
          if (part.type === 'finish' && part.reason === 'length' && id !== null) messages.markCutOff(id, TEXTS.cutAtLength);
          if (part.type !== 'text-delta') continue;
          reply += part.text;
          if (id === null) {
            id = messages.messageId('chat');
            messages.append({ id, role: 'assistant', text: reply + footer });
            set({ thinking: false, streamingId: id });
          } else {
            messages.replaceText(id, reply + footer);
          }
        }
      } catch (error) {
        if (signal.aborted || !isCurrent()) return;
        const text = errorText(error, TEXTS.replyIncomplete);
        set({ error: text });
        // A partial answer stays, marked as cut off; with nothing, an error reply.
        if (id === null) messages.appendError(`Sorry — ${text}`, 'chat');
        else messages.markCutOff(id, text);
      }
    },

    /** Adds a screenshot to the turn's images when the question is about the screen; false ends the turn. */
    async screenForChat(
      userMessageId: string,
      images: string[],
      port: UserPort,
      isCurrent: () => boolean,
      model?: LLMConfig,
    ): Promise<boolean> {
      const screen = deps.screen();
      const agentModeEnabled = deps.agent.getState().agentModeEnabled;
      // The model the screenshot goes to decides whether cloud vision must be allowed.
      let permission = await screen.checkPermission({ agentModeEnabled, consentGranted: false, model });
      if (!permission.allowed && permission.needsConsent && isCurrent()) {
        const consentGranted = await port.allowScreen();
        if (!isCurrent()) return false;
        permission = await screen.checkPermission({ agentModeEnabled, consentGranted, model });
      }
      if (!isCurrent()) return false;
      if (!permission.allowed) {
        set({ thinking: false });
        messages.appendAssistant(screenDeniedText(permission.reason));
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
        messages.appendError(errorText(error, TEXTS.screenCaptureFailed));
        return false;
      }
    },
  };
}
