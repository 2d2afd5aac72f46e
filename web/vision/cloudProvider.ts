// The cloud provider: the user's active model, when it can see images, reads
// meaning and locates elements. A failed model call latches it off for ten
// minutes for every provider object of the page (a failure before any call,
// such as a screenshot too large to send, does not); a key saved, removed or
// switched clears the latch.
import { chat, detectProvider, type ChatMessage, type LLMConfig } from '@/llm';
import { extractJson } from '@/agent/extractJson';
import { onKeysChanged, resolveConfig } from '@/vault/keyVault';
import { errorMessage, VisionError } from './errors';
import { LOCATE_SYSTEM_PROMPT, locateUserText } from './prompts';
import { unitBoxFrom, type VisionProvider } from './types';

export const CLOUD_LATCH_MS = 600_000;
const DESCRIBE_PROMPT = 'Describe what is shown in this image precisely and briefly.';
const NO_KEY = 'No vision-capable API key is configured.';
const LATCHED = 'Cloud vision failed earlier this session.';

let latchedAt: number | null = null;

/** Clears the failure latch (a key changed, or a test). */
export function resetCloudLatch(): void {
  latchedAt = null;
}

onKeysChanged(resetCloudLatch);

function latched(now: number): boolean {
  if (latchedAt === null) return false;
  if (now - latchedAt < CLOUD_LATCH_MS) return true;
  latchedAt = null;
  return false;
}

export interface CloudProviderDeps {
  now?: () => number;
  /** The active model configuration; the key vault's, else a local server. */
  detect?: () => Promise<LLMConfig | null>;
  chat?: (config: LLMConfig, messages: ChatMessage[], signal?: AbortSignal) => Promise<string>;
}

export function createCloudProvider(deps: CloudProviderDeps = {}): VisionProvider {
  const now = deps.now ?? Date.now;
  const detect = deps.detect ?? (() => detectProvider({ resolveConfig }));
  const ask = deps.chat ?? chat;

  async function visionConfig(): Promise<LLMConfig | null> {
    const config = await detect().catch(() => null);
    return config && config.provider !== 'ollama' ? config : null;
  }

  return {
    id: 'cloud',
    supports: (operation) => operation !== 'extract_text',
    async healthy() {
      if (latched(now())) return { ok: false, detail: LATCHED };
      return (await visionConfig()) ? { ok: true, detail: 'BYOK vision key configured.' } : { ok: false, detail: NO_KEY };
    },
    async execute(operation, { image, prompt, signal, captureScreen }) {
      const started = now();
      if (latched(started)) throw new VisionError('unavailable', LATCHED);
      const asked = (prompt ?? '').trim();
      // Only a failure of the model call (or its empty answer) latches the provider.
      let calling = false;
      try {
        if (operation === 'extract_text') throw new VisionError('unavailable', 'Exact text is the OCR provider; cloud reads meaning.');
        if (operation === 'locate' && !asked) {
          throw new VisionError('invalid_image', 'Locating an element needs a description of the target.');
        }
        if (operation === 'answer' && !asked) throw new VisionError('invalid_image', 'Answering a visual question needs the question.');
        const config = await visionConfig();
        if (!config) throw new VisionError('unavailable', NO_KEY);
        const model = config.model || config.provider;

        if (operation === 'locate') {
          // Without an image the model is shown the live primary display, never an empty picture.
          const shot = image || (captureScreen ? await captureScreen() : '');
          if (!shot) throw new VisionError('unavailable', 'No screenshot is available to locate the target on.');
          calling = true;
          const reply = await ask(
            config,
            [
              { role: 'system', content: LOCATE_SYSTEM_PROMPT },
              { role: 'user', content: locateUserText(asked), images: [shot] },
            ],
            signal,
          );
          let box = null;
          try {
            const parsed = extractJson(reply);
            if (parsed.found !== false) box = unitBoxFrom(parsed.x1, parsed.y1, parsed.x2, parsed.y2);
          } catch {
            box = null;
          }
          if (!box) throw new VisionError('unavailable', 'The cloud vision model could not find the target.');
          return {
            text: `Found "${asked}" via cloud vision.`,
            elements: [{ type: 'other', description: asked, confidence: 0.7, box }],
            model,
            durationMs: now() - started,
          };
        }

        calling = true;
        const reply = await ask(config, [{ role: 'user', content: asked || DESCRIBE_PROMPT, images: [image] }], signal);
        if (!reply.trim()) throw new VisionError('provider_error', 'The cloud vision model returned nothing.');
        return { text: reply.trim(), elements: [], model, durationMs: now() - started };
      } catch (error) {
        if (error instanceof VisionError && (error.code === 'invalid_image' || error.code === 'unavailable')) throw error;
        if (!calling) {
          if (error instanceof VisionError) throw error;
          const text = typeof error === 'string' ? error : errorMessage(error);
          throw new VisionError('unavailable', text || 'The screenshot could not be taken.');
        }
        latchedAt = now();
        throw new VisionError('provider_error', errorMessage(error) || 'The cloud vision model failed.');
      }
    },
  };
}
