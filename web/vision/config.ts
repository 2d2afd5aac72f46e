// The user's vision settings, kept in the host's settings table, and the cloud
// vision choice of the grounding fallback, kept in web storage, with the
// resolution of that choice into a model configuration. Loading never fails:
// whatever cannot be read falls back to its default, field by field.
import { hasStoredSetting, loadSetting, readSetting, saveSetting, SETTINGS, writeSetting } from '@/core/settings';
import type { LLMConfig, ProviderId } from '@/llm';
import { listKeys, resolveConfig } from '@/vault/keyVault';

export type VisionPreference = 'auto' | 'local' | 'cloud';

export interface VisionConfig {
  enabled: boolean;
  preference: VisionPreference;
  cloudAllowed: boolean;
  timeoutMs: number;
  maxImageBytes: number;
  maxEdgePx: number;
  ocrEnabled: boolean;
  screenshotEnabled: boolean;
}

export const VISION_CONFIG_KEY = SETTINGS.visionConfig.key;

export const DEFAULT_VISION_CONFIG: Readonly<VisionConfig> = Object.freeze({
  enabled: true,
  preference: 'auto',
  cloudAllowed: false,
  timeoutMs: 120_000,
  maxImageBytes: 8_388_608,
  maxEdgePx: 1152,
  ocrEnabled: true,
  screenshotEnabled: true,
});

const PREFERENCES: readonly VisionPreference[] = ['auto', 'local', 'cloud'];
const NUMBER_RANGES = {
  timeoutMs: [10_000, 600_000],
  maxImageBytes: [262_144, 26_214_400],
  maxEdgePx: [256, 2048],
} as const;
const BOOLEANS = ['enabled', 'cloudAllowed', 'ocrEnabled', 'screenshotEnabled'] as const;

/** Each field of a parsed record when it has its type and range, else its default. */
export function normaliseVisionConfig(value: unknown): VisionConfig {
  const config: VisionConfig = { ...DEFAULT_VISION_CONFIG };
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return config;
  const record = value as Record<string, unknown>;
  for (const key of BOOLEANS) {
    if (typeof record[key] === 'boolean') config[key] = record[key] as boolean;
  }
  if (PREFERENCES.includes(record.preference as VisionPreference)) config.preference = record.preference as VisionPreference;
  for (const [key, [low, high]] of Object.entries(NUMBER_RANGES) as Array<[keyof typeof NUMBER_RANGES, readonly [number, number]]>) {
    const n = record[key];
    if (typeof n === 'number' && Number.isFinite(n) && n >= low && n <= high) config[key] = Math.round(n);
  }
  return config;
}

/** The stored settings, or the defaults for whatever cannot be read. */
export async function loadVisionConfig(): Promise<VisionConfig> {
  return normaliseVisionConfig(await loadSetting(SETTINGS.visionConfig));
}

/** Stores the whole record; a refusal propagates as the host's sentence. */
export async function saveVisionConfig(config: VisionConfig): Promise<void> {
  await saveSetting(SETTINGS.visionConfig, config);
}

// ---------------------------------------------------------------------------
// The cloud vision choice of the grounding fallback.

export const CLOUD_VISION_CHOICE_KEY = SETTINGS.cloudVisionChoice.key;

export const CLOUD_VISION_MODELS = {
  openai: ['gpt-4o', 'gpt-4o-mini'],
  anthropic: ['claude-sonnet-4-5', 'claude-haiku-4-5'],
  google: ['gemini-2.5-flash', 'gemini-2.0-flash'],
  openrouter: ['openai/gpt-4o', 'openai/gpt-4o-mini', 'qwen/qwen2.5-vl-72b-instruct', 'qwen/qwen2.5-vl-7b-instruct'],
} as const satisfies Partial<Record<ProviderId, readonly string[]>>;

export type CloudVisionProvider = keyof typeof CLOUD_VISION_MODELS;

export const CLOUD_VISION_PROVIDERS = Object.keys(CLOUD_VISION_MODELS) as CloudVisionProvider[];

export interface CloudVisionChoice {
  provider: CloudVisionProvider;
  model: string;
  /** The user ticked that screenshots may leave this device for grounding. */
  consented: boolean;
}

export const DEFAULT_CLOUD_VISION_CHOICE: Readonly<CloudVisionChoice> = Object.freeze({
  provider: 'openai',
  model: 'gpt-4o',
  consented: false,
});

function isCloudVisionProvider(value: unknown): value is CloudVisionProvider {
  return typeof value === 'string' && Object.prototype.hasOwnProperty.call(CLOUD_VISION_MODELS, value);
}

/** The provider's models, the default first; none for any other id. */
export function cloudVisionModels(provider: string): readonly string[] {
  return isCloudVisionProvider(provider) ? CLOUD_VISION_MODELS[provider] : [];
}

function normaliseChoice(provider: CloudVisionProvider, model: unknown, consented: unknown): CloudVisionChoice {
  const models = cloudVisionModels(provider);
  return {
    provider,
    model: typeof model === 'string' && models.includes(model) ? model : models[0],
    consented: consented === true,
  };
}

export function loadCloudVisionChoice(): CloudVisionChoice {
  const stored = readSetting(SETTINGS.cloudVisionChoice);
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return { ...DEFAULT_CLOUD_VISION_CHOICE };
  const record = stored as Record<string, unknown>;
  if (!isCloudVisionProvider(record.provider)) return { ...DEFAULT_CLOUD_VISION_CHOICE };
  return normaliseChoice(record.provider, record.model, record.consented);
}

/** Whether the user has stored a cloud vision choice (not only the default). */
export function hasStoredCloudVisionChoice(): boolean {
  return hasStoredSetting(SETTINGS.cloudVisionChoice);
}

/** Stores the choice with its model made valid; answers what was stored. */
export function saveCloudVisionChoice(choice: CloudVisionChoice): CloudVisionChoice {
  const provider = isCloudVisionProvider(choice.provider) ? choice.provider : DEFAULT_CLOUD_VISION_CHOICE.provider;
  const normalised = normaliseChoice(provider, choice.model, choice.consented);
  // A full or refused storage keeps the previous choice; nothing to tell.
  writeSetting(SETTINGS.cloudVisionChoice, normalised);
  return normalised;
}

export type CloudVisionResolution =
  | { ok: true; config: LLMConfig }
  | { ok: false; reason: 'not_configured' | 'not_consented' | 'no_key' };

/** The model configuration the fallback may send screenshots to, or why there is none. */
export async function resolveCloudVisionConfig(choice: CloudVisionChoice = loadCloudVisionChoice()): Promise<CloudVisionResolution> {
  if (!isCloudVisionProvider(choice.provider) || !cloudVisionModels(choice.provider).includes(choice.model)) {
    return { ok: false, reason: 'not_configured' };
  }
  if (choice.consented !== true) return { ok: false, reason: 'not_consented' };
  const keys = (await listKeys()).filter((k) => k.provider === choice.provider);
  if (keys.length === 0) return { ok: false, reason: 'no_key' };
  const config = await resolveConfig(keys[0].id);
  if (!config || !config.apiKey || config.apiKey.trim() === '') return { ok: false, reason: 'no_key' };
  return { ok: true, config: { ...config, model: choice.model } };
}
