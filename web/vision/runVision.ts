// The vision router: picks a chain of providers from the user's settings, asks
// each in turn until one answers, and fuses exact on-image text into
// descriptions. Images go to the cloud only when the user allowed cloud
// vision, and a "local" preference never reaches the cloud.
import { logger } from '@/core/logger';
import { loadVisionConfig, type VisionConfig } from './config';
import { VisionError } from './errors';
import { hostInvoke } from './hostInvoke';
import { prepareImage } from './prepareImage';
import type { ProviderHealth, VisionOperation, VisionProvider, VisionResult } from './types';

export interface VisionRequest {
  operation: VisionOperation;
  /** An image data URL; optional for "locate". */
  image?: string;
  prompt?: string;
  signal?: AbortSignal;
  config?: VisionConfig;
}

export interface VisionProviders {
  local: VisionProvider;
  cloud: VisionProvider;
  ocr: VisionProvider;
}

export interface VisionOptions {
  now?: () => number;
  providers?: VisionProviders;
}

const CANCELLED = 'Vision request cancelled.';
const OCR_SIDE_LIMIT_MS = 30_000;
const HEALTH_LIMIT_MS = 10_000;
export const OCR_FUSION_HEADER = 'Exact on-image text (OCR, authoritative for wording):';

/** Settles with the promise unless the limit passes or the signal aborts first. */
export function withTimeout<T>(promise: Promise<T>, limitMs: number, signal?: AbortSignal): Promise<T> {
  if (signal?.aborted) return Promise.reject(new VisionError('cancelled', CANCELLED));
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => {
      cleanup();
      reject(new VisionError('cancelled', CANCELLED));
    };
    const timer = setTimeout(() => {
      cleanup();
      reject(new VisionError('timeout', `Vision timed out after ${Math.round(limitMs / 1000)}s.`));
    }, limitMs);
    function cleanup() {
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
    }
    signal?.addEventListener('abort', onAbort);
    promise.then(
      (value) => {
        cleanup();
        resolve(value);
      },
      (error: unknown) => {
        cleanup();
        reject(error);
      },
    );
  });
}

/** The description with the exact OCR text appended, at most 4,000 characters of it. */
export function fuseOcrText(text: string, ocrText: string): string {
  const exact = ocrText.trim();
  if (!exact) return text;
  return `${text}\n\n${OCR_FUSION_HEADER}\n${exact.slice(0, 4000)}`;
}

async function loadProviders(): Promise<VisionProviders> {
  const [local, cloud, ocr] = await Promise.all([import('./localProvider'), import('./cloudProvider'), import('./ocrProvider')]);
  return { local: local.createLocalProvider(), cloud: cloud.createCloudProvider(), ocr: ocr.createOcrProvider() };
}

function chainFor(operation: VisionOperation, config: VisionConfig, providers: VisionProviders): VisionProvider[] {
  if (operation === 'extract_text') return [providers.ocr];
  const order: Record<VisionConfig['preference'], VisionProvider[]> = {
    cloud: [providers.cloud, providers.local],
    auto: [providers.local, providers.cloud],
    local: [providers.local],
  };
  return order[config.preference].filter((p) => p.supports(operation) && (p !== providers.cloud || config.cloudAllowed));
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === 'string' ? error : '';
}

/** One visual question answered by the first provider of the chain that can. */
export async function runVision(request: VisionRequest, options: VisionOptions = {}): Promise<VisionResult> {
  const config = request.config ?? (await loadVisionConfig());
  const now = options.now ?? Date.now;
  const { operation, signal } = request;
  if (!config.enabled) throw new VisionError('disabled', 'Vision is turned off in Settings.');
  if (operation !== 'locate' && !request.image) throw new VisionError('invalid_image', 'Vision needs an image for this operation.');

  const providers = options.providers ?? (await loadProviders());
  const chain = chainFor(operation, config, providers);
  const cloudWouldHelp =
    config.preference !== 'local' && !config.cloudAllowed && providers.cloud.supports(operation) && !chain.includes(providers.cloud);
  if (chain.length === 0) {
    if (config.cloudAllowed) throw new VisionError('no_provider', 'No vision provider can serve this right now.');
    throw new VisionError(
      'cloud_not_allowed',
      'No local vision provider can serve this, and cloud vision is not allowed. Enable it in Settings → Vision.',
    );
  }

  let image = '';
  if (request.image) {
    try {
      image = (await prepareImage(request.image, config)).dataUrl;
    } catch (error) {
      if (error instanceof VisionError) throw error;
      throw new VisionError('invalid_image', 'That image could not be prepared.');
    }
  }
  // A locate request without an image: a provider that needs a picture captures the live primary display.
  const captureScreen = async () => {
    const shot = await hostInvoke('take_screenshot', {});
    if (typeof shot !== 'string' || !shot.startsWith('data:image/')) {
      throw new VisionError('unavailable', 'The screenshot came back unreadable — try again.');
    }
    return (await prepareImage(shot, config)).dataUrl;
  };

  const sideText: Promise<string> =
    (operation === 'describe' || operation === 'answer') && config.ocrEnabled
      ? withTimeout(providers.ocr.execute('extract_text', { image, signal }), Math.min(OCR_SIDE_LIMIT_MS, config.timeoutMs)).then(
          (out) => out.text,
          () => '',
        )
      : Promise.resolve('');

  let lastError: unknown = null;
  let fallbackUsed = false;
  for (const provider of chain) {
    const started = now();
    const health: ProviderHealth = await withTimeout(provider.healthy(), Math.min(HEALTH_LIMIT_MS, config.timeoutMs)).catch(() => ({
      ok: true,
      detail: 'health probe skipped',
    }));
    if (!health.ok) {
      lastError = new VisionError('unavailable', health.detail);
      fallbackUsed = true;
      continue;
    }
    try {
      const out = await withTimeout(
        provider.execute(operation, { image, prompt: request.prompt, signal, captureScreen }),
        config.timeoutMs,
        signal,
      );
      const side = await sideText;
      const text = side.trim() ? fuseOcrText(out.text, side) : out.text;
      const result: VisionResult = {
        ok: true,
        operation,
        text,
        elements: out.elements,
        provider: text === out.text ? provider.id : `${provider.id}+ocr`,
        model: out.model,
        durationMs: now() - started,
        fallbackUsed,
      };
      logger.info('Vision request', { operation, provider: result.provider, model: result.model, durationMs: result.durationMs, fallbackUsed });
      return result;
    } catch (error) {
      if (error instanceof VisionError && error.code === 'cancelled') throw error;
      lastError = error;
      fallbackUsed = true;
      logger.warn('Vision provider failed; trying fallback.', { operation, provider: provider.id, error: errorText(error) });
    }
  }

  if (cloudWouldHelp) {
    throw new VisionError(
      'cloud_not_allowed',
      `Local vision failed (${errorText(lastError) || 'it is unavailable'}). Enable cloud vision in Settings → Vision.`,
    );
  }
  if (lastError instanceof VisionError) throw lastError;
  const message = errorText(lastError);
  if (/cancel/i.test(message)) throw new VisionError('cancelled', CANCELLED);
  throw new VisionError('provider_error', message || 'Vision failed.');
}
