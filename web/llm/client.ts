// streamChat and chat: dispatch on the provider's wire format, read its frames
// through the shared framing, and hand on one stream of parts.
import { EMPTY_RESPONSE_MESSAGE, cancelledError, connectionLostError, upstreamError } from './errors';
import { readLines, sseData } from './framing';
import { anthropicFormat } from './formats/anthropic';
import { googleFormat } from './formats/google';
import { ollamaFormat } from './formats/ollama';
import { openaiFormat } from './formats/openai';
import { baseAddress, findProvider, modelFor, type ProviderInfo } from './providers';
import { sendProviderRequest, transportError } from './request';
import { redactSecrets } from './secretFilter';
import { FINISH, type FinishReason, type StreamPart, type WireCodec } from './stream';
import type { ChatMessage, LLMConfig } from './types';
import { noAnswerError, stalledError, waitLimitsFor, WaitWatch, type WaitLimits } from './waitLimits';

const CODECS: Record<string, WireCodec> = {
  openai: openaiFormat,
  anthropic: anthropicFormat,
  google: googleFormat,
  ollama: ollamaFormat,
};

function providerInfo(config: LLMConfig): ProviderInfo {
  const info = findProvider(config.provider);
  if (!info) throw upstreamError(String(config.provider), `Unknown model provider: ${String(config.provider)}.`);
  return info;
}

// Whatever a text holds (a step's output, a recalled turn, a page read), no
// key leaves with it, the request's own key included.
function withoutSecrets(messages: ChatMessage[], config: LLMConfig): ChatMessage[] {
  return messages.map((message) => ({ ...message, content: redactSecrets(message.content, [config.apiKey]) }));
}

/** Options of a chat call beyond its abort signal. */
export interface StreamOptions {
  /** Limits on a provider that says nothing; the provider's own when absent. */
  limits?: Partial<WaitLimits>;
}

/**
 * The provider's answer as parts: pieces of text, then one finish part.
 * Every message's text passes the secret filter on its way out. Failures
 * throw LLMError. A body that ends before its format's final frame
 * was cut off (a web view may end a dropped connection as a normal end): that
 * is an error, never a finished answer. A provider that sends nothing for
 * the first-byte limit, or stops sending for the stall limit, is given up on
 * with a sentence naming it. Parts already read but not yet handed on are
 * dropped once the caller aborts.
 */
export async function* streamChat(
  config: LLMConfig,
  messages: ChatMessage[],
  signal?: AbortSignal,
  options: StreamOptions = {},
): AsyncGenerator<StreamPart, void, undefined> {
  const info = providerInfo(config);
  const codec = CODECS[info.wireFormat];
  if (!codec) throw upstreamError(info.id, `Unsupported provider wire format: ${info.wireFormat}`);
  const model = modelFor(info, config.model);
  const address = baseAddress(info, config.baseUrl);
  const limits = waitLimitsFor(info, address, options.limits);
  const watch = new WaitWatch(signal);
  watch.arm(limits.firstByteMs, () => noAnswerError(info, address, limits.firstByteMs));
  try {
    yield* answerParts(info, codec, config, model, messages, signal, watch, () =>
      watch.arm(limits.stallMs, () => stalledError(info, address, limits.stallMs)),
    );
  } catch (error) {
    // A limit that ran out is why the request or the read was aborted.
    if (watch.expired && !signal?.aborted) throw watch.expired;
    throw error;
  } finally {
    watch.end();
  }
}

async function* answerParts(
  info: ProviderInfo,
  codec: WireCodec,
  config: LLMConfig,
  model: string,
  messages: ChatMessage[],
  signal: AbortSignal | undefined,
  watch: WaitWatch,
  onRead: () => void,
): AsyncGenerator<StreamPart, void, undefined> {
  const response = await sendProviderRequest(
    info,
    config,
    codec.path(model),
    codec.headers,
    codec.body(model, withoutSecrets(messages, config)),
    watch.signal,
  );
  if (!response.body) throw upstreamError(info.id, EMPTY_RESPONSE_MESSAGE);

  const lines = readLines(response.body, watch.signal, onRead);
  const payloads = codec.framing === 'sse' ? sseData(lines) : lines;
  let complete = false;
  let reason: FinishReason | undefined;
  let answered = false;
  try {
    for await (const payload of payloads) {
      for (const part of codec.decode(payload, info)) {
        if (part.type === 'complete') {
          complete = true;
          // The last reason given is why the answer ended.
          reason = part.reason;
          continue;
        }
        if (signal?.aborted) throw cancelledError(config.provider);
        if (part.type === 'error') throw part.error;
        if (part.type === 'finish') {
          yield reason && !part.reason ? { ...part, reason } : part;
          return;
        }
        yield part;
        answered = true;
      }
    }
  } catch (error) {
    const failure = transportError(info, error, watch.signal);
    throw failure.code === 'provider_unreachable' ? connectionLostError(info) : failure;
  }
  if (!complete) throw answered ? connectionLostError(info) : upstreamError(info.id, EMPTY_RESPONSE_MESSAGE);
  if (signal?.aborted) throw cancelledError(config.provider);
  yield reason ? { type: 'finish', reason } : FINISH;
}

/** The whole answer as one trimmed text. */
export async function chat(
  config: LLMConfig,
  messages: ChatMessage[],
  signal?: AbortSignal,
  options: StreamOptions = {},
): Promise<string> {
  let text = '';
  for await (const part of streamChat(config, messages, signal, options)) {
    if (part.type === 'text-delta') text += part.text;
  }
  return text.trim();
}
