// The text that tells the model what this computer is: its operating system,
// whether a Chrome-family browser is installed, how many displays it has and
// where the project workspace lives. Each fact comes from its own probe; a
// failed probe changes only its own line.
import { invoke } from '@/core/host';
import { findProvider, type LLMConfig } from '@/llm';
import { trimWhiteSpace } from '@/core/whiteSpace';

export interface ChromeFact {
  found: boolean;
  path?: string;
}

export interface MachineFacts {
  os: string;
  /** Null when the probe failed. */
  chrome: ChromeFact | null;
  /** Null when the probe failed or answered no list. */
  displays: number | null;
  workspaceRoot?: string;
}

/** One function per fact; each may throw, and buildMachineState falls back. */
export interface MachineProbes {
  os(): Promise<string>;
  chrome(): Promise<ChromeFact | null>;
  displays(): Promise<number | null>;
  workspaceRoot(): Promise<string | undefined>;
}

export interface MachineStateOptions {
  agentMode?: boolean;
  providerLabel?: string;
  probes?: MachineProbes;
}

export const UNKNOWN_OS = 'unknown';

interface SystemInfo {
  os?: unknown;
  workspace_root?: unknown;
}

function field(value: unknown, key: string): unknown {
  return typeof value === 'object' && value !== null ? (value as Record<string, unknown>)[key] : undefined;
}

/** A platform name as the prompts write it: "Windows", "macOS", "Linux", or as given. */
export function osDisplayName(platform: string): string {
  const name = trimWhiteSpace(platform);
  const lower = name.toLowerCase();
  if (lower === 'windows' || lower.startsWith('win32')) return 'Windows';
  if (lower === 'darwin' || lower.startsWith('mac')) return 'macOS';
  // The web view answers "Linux x86_64" and the like.
  if (lower === 'linux' || lower.startsWith('linux ')) return 'Linux';
  return name;
}

function navigatorPlatform(): string | undefined {
  const platform = typeof navigator === 'undefined' ? undefined : navigator.platform;
  return typeof platform === 'string' && trimWhiteSpace(platform) !== '' ? platform : undefined;
}

/**
 * Probes that ask the host. The host does not offer the page a platform query,
 * so the OS comes from get_system_info (which names the system it was built
 * for), else from the web view's navigator. One get_system_info call serves
 * both the OS and the workspace root.
 */
export function hostMachineProbes(): MachineProbes {
  let systemInfo: Promise<SystemInfo> | undefined;
  const readSystemInfo = () => (systemInfo ??= invoke<SystemInfo>('get_system_info'));
  return {
    async os() {
      try {
        const os = field(await readSystemInfo(), 'os');
        if (typeof os === 'string' && trimWhiteSpace(os) !== '') return osDisplayName(os);
      } catch {
        // Fall through to the web view's answer.
      }
      const platform = navigatorPlatform();
      return platform === undefined ? UNKNOWN_OS : osDisplayName(platform);
    },
    async chrome() {
      const reply = await invoke<unknown>('browser_detect');
      const found = field(reply, 'found');
      if (typeof found !== 'boolean') return null;
      const path = field(reply, 'path');
      return typeof path === 'string' && path !== '' ? { found, path } : { found };
    },
    async displays() {
      const reply = await invoke<unknown>('list_displays');
      return Array.isArray(reply) ? reply.length : null;
    },
    async workspaceRoot() {
      const root = field(await readSystemInfo(), 'workspace_root');
      return typeof root === 'string' && root !== '' ? root : undefined;
    },
  };
}

async function settle<T, F>(probe: () => Promise<T>, fallback: F): Promise<T | F> {
  try {
    return await probe();
  } catch {
    return fallback;
  }
}

/** Every fact at once, each failure replaced by its fallback. */
export async function probeMachine(probes: MachineProbes = hostMachineProbes()): Promise<MachineFacts> {
  const [os, chrome, displays, workspaceRoot] = await Promise.all([
    settle(() => probes.os(), UNKNOWN_OS),
    settle(() => probes.chrome(), null),
    settle(() => probes.displays(), null),
    settle(() => probes.workspaceRoot(), undefined),
  ]);
  return { os, chrome, displays, ...(workspaceRoot !== undefined ? { workspaceRoot } : {}) };
}

function browserLine(chrome: ChromeFact | null): string {
  if (chrome === null) {
    return '- Browser: unknown (could not probe this build — prefer desktop tools over browser_* steps)';
  }
  if (!chrome.found) {
    return '- Browser: no Chrome/Edge install detected — do NOT plan browser_* steps; tell the user to install Chrome';
  }
  return `- Browser: Chrome installed${chrome.path ? ` at ${chrome.path}` : ''} — browser_* steps will work`;
}

/** The machine-state text from gathered facts. */
export function formatMachineState(facts: MachineFacts, options: Omit<MachineStateOptions, 'probes'> = {}): string {
  const lines = [
    'MACHINE STATE — plan for THIS machine, not a generic computer:',
    `- OS: ${facts.os}`,
    browserLine(facts.chrome),
  ];
  if (options.agentMode !== undefined) {
    lines.push(
      options.agentMode
        ? '- Agent mode: ON — desktop steps run with per-step approval as planned'
        : '- Agent mode: OFF — produce the plan only; nothing will execute until the user enables it',
    );
  }
  if (options.providerLabel) lines.push(`- Answering model: ${options.providerLabel}`);
  if (facts.displays !== null) {
    lines.push(
      `- Displays: ${facts.displays} monitor${facts.displays === 1 ? '' : 's'} (screenshot coordinates span all of them)`,
    );
  }
  if (facts.workspaceRoot) lines.push(`- Project workspace: ${facts.workspaceRoot} (sandbox_* tools work here)`);
  return lines.join('\n');
}

/** The machine-state text for this computer; never fails. */
export async function buildMachineState(options: MachineStateOptions = {}): Promise<string> {
  const { probes, ...rest } = options;
  return formatMachineState(await probeMachine(probes), rest);
}

/** The provider's label (its id when unknown), then the trimmed model when one is named. */
export function answeringModelLabel(config: LLMConfig): string {
  const label = findProvider(config.provider)?.label ?? config.provider;
  const model = typeof config.model === 'string' ? trimWhiteSpace(config.model) : '';
  return model === '' ? label : `${label} ${model}`;
}
