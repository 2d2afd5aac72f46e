// streamChat and chat: dispatch on the provider's wire format, read its frames
// through the shared framing, and surface one stream of chunks.
import { EMPTY_RESPONSE_MESSAGE, cancelledError, connectionLostError, upstreamError } from './errors';
import { readLines, sseData } from './framing';
import { anthropicFormat } from './formats/anthropic';
import { googleFormat } from './formats/google';
import { ollamaFormat } from './formats/ollama';
import { openaiFormat } from './formats/openai';
import { findProvider, modelFor, type ProviderInfo } from './providers';
import { sendProviderRequest, transportError } from './request';
import { FINISH, type StreamPart, type WireCodec } from './stream';
import type { ChatMessage, LLMConfig, StreamChunk } from './types';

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

/**
 * The provider's answer as parts; ends with a finish part unless an error part
 * comes first. A body that ends before its format's final frame was cut off
 * (a web view may end a dropped connection as a normal end): that is an error,
 * never a finished answer.
 */
export async function* streamParts(
  config: LLMConfig,
  messages: ChatMessage[],
  signal?: AbortSignal,
): AsyncGenerator<StreamPart, void, undefined> {
  const info = providerInfo(config);
  const codec = CODECS[info.wireFormat];
  if (!codec) throw upstreamError(info.id, `Unsupported provider wire format: ${info.wireFormat}`);
  const model = modelFor(info, config.model);
  const response = await sendProviderRequest(
    info,
    config,
    codec.path(model),
    codec.headers,
    codec.body(model, messages),
    signal,
  );
  if (!response.body) throw upstreamError(info.id, EMPTY_RESPONSE_MESSAGE);

  const lines = readLines(response.body, signal);
  const payloads = codec.framing === 'sse' ? sseData(lines) : lines;
  let complete = false;
  let answered = false;
  try {
    for await (const payload of payloads) {
      for (const part of codec.decode(payload, info)) {
        if (part.type === 'complete') {
          complete = true;
          continue;
        }
        if (part.type === 'text-delta') answered = true;
        yield part;
        if (part.type !== 'text-delta') return;
      }
    }
  } catch (error) {
    const failure = transportError(info, error, signal);
    throw failure.code === 'provider_unreachable' ? connectionLostError(info) : failure;
  }
  if (!complete) throw answered ? connectionLostError(info) : upstreamError(info.id, EMPTY_RESPONSE_MESSAGE);
  yield FINISH;
}

/** Streams the answer as text chunks, then {done: true}. Failures throw LLMError. */
export async function* streamChat(
  config: LLMConfig,
  messages: ChatMessage[],
  signal?: AbortSignal,
): AsyncGenerator<StreamChunk, void, undefined> {
  for await (const part of streamParts(config, messages, signal)) {
    // Chunks already read but not yet handed on are dropped once the caller aborts.
    if (signal?.aborted) throw cancelledError(config.provider);
    if (part.type === 'text-delta') yield { text: part.text };
    else if (part.type === 'error') throw part.error;
    else {
      yield { done: true };
      return;
    }
  }
}

/** The whole answer as one trimmed text. */
export async function chat(config: LLMConfig, messages: ChatMessage[], signal?: AbortSignal): Promise<string> {
  let text = '';
  for await (const chunk of streamChat(config, messages, signal)) {
    if ('text' in chunk) text += chunk.text;
  }
  return text.trim();
}
