// The one way a chat call reaches a provider: address, authorisation, POST,
// and the mapping of every transport or status failure to an LLMError.
import { cancelledError, errorForStatus, LLMError, missingKeyError, unreachableError } from './errors';
import { baseAddress, modelFor, type ProviderInfo } from './providers';
import type { LLMConfig } from './types';

/** The trimmed key when the provider needs one; missing_key when it is blank. */
export function requiredKey(info: ProviderInfo, apiKey: string | undefined): string | undefined {
  if (!info.requiresKey) return undefined;
  const key = apiKey?.trim() ?? '';
  if (!key) throw missingKeyError(info);
  return key;
}

function isAbort(error: unknown, signal: AbortSignal | undefined): boolean {
  return signal?.aborted === true || (error instanceof Error && error.name === 'AbortError');
}

/** A thrown transport failure as an LLMError: an abort, or an unreachable host. */
export function transportError(info: ProviderInfo, error: unknown, signal: AbortSignal | undefined): LLMError {
  if (error instanceof LLMError) return error;
  return isAbort(error, signal) ? cancelledError(info.id) : unreachableError(info);
}

/** POSTs a chat request; answers the response when it is ok, else throws its LLMError. */
export async function sendProviderRequest(
  info: ProviderInfo,
  config: LLMConfig,
  path: string,
  extraHeaders: Record<string, string>,
  body: unknown,
  signal?: AbortSignal,
): Promise<Response> {
  let url = baseAddress(info, config.baseUrl) + path;
  const headers: Record<string, string> = { 'Content-Type': 'application/json', ...extraHeaders };
  const key = requiredKey(info, config.apiKey);
  if (key !== undefined) {
    if (info.authStyle === 'bearer') headers.Authorization = `Bearer ${key}`;
    else if (info.authStyle === 'x-api-key') headers['x-api-key'] = key;
    else url += `${url.includes('?') ? '&' : '?'}key=${encodeURIComponent(key)}`;
  }

  let response: Response;
  try {
    response = await fetch(url, { method: 'POST', headers, body: JSON.stringify(body), signal });
  } catch (error) {
    throw transportError(info, error, signal);
  }
  if (response.ok) return response;
  const text = await response.text().catch(() => '');
  if (signal?.aborted) throw cancelledError(info.id);
  throw errorForStatus(info, response.status, text, key, modelFor(info, config.model), response.headers.get('retry-after'));
}
