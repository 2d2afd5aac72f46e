// The one module that talks to the desktop host's bridge. Everything else calls
// `invoke` and `listen` from here, so tests swap the bridge in one place.
import { failureText } from './failure';

/** What the host's injected bridge puts on the page's global object. */
export interface HostBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  openUrl(url: string): Promise<unknown>;
  platform(): Promise<unknown>;
}

declare global {
  // eslint-disable-next-line no-var
  var __ORVANE__: HostBridge | undefined;
}

/**
 * Every host command with its argument keys in the order the host's handler
 * takes them. core/contract.test.ts checks this against the host's own table
 * (`orvane-invoke --list`), so a misspelt, renamed or missing command fails in
 * the tests instead of at run time. Commands the page already calls but the
 * host does not build yet are listed there as well.
 */
export const HOST_COMMANDS = {
  get_system_info: [],
  assess_command: ['command'],
  get_workspace_root: [],
  open_url: ['url'],
  credentials_list: [],
  credentials_save: ['input'],
  credentials_delete: ['id'],
  credentials_set_active: ['id'],
  credentials_set_model: ['id', 'model'],
  credentials_reveal: ['id'],
  session_token_save: ['accessToken', 'refreshToken'],
  session_token_load: [],
  session_token_clear: [],
  db_save_conversation: ['id', 'title', 'model', 'provider', 'workspace'],
  db_delete_conversation: ['id'],
  db_list_conversations: ['limit', 'offset'],
  db_save_message: ['id', 'conversationId', 'role', 'content', 'tokenCount', 'toolCall', 'toolResult'],
  db_get_messages: ['conversationId', 'limit', 'offset'],
  db_memory_insert: ['id', 'messageId', 'conversationId', 'role', 'content', 'tokenCount', 'embedding'],
  db_memory_search: ['embedding', 'limit'],
  db_memory_status: [],
  db_list_pending_messages: ['limit'],
  db_search_messages_fts: ['query', 'limit'],
  db_get_setting: ['key'],
  db_set_setting: ['key', 'value'],
  db_size: [],
  db_vacuum: [],
  research_cache_get: ['key'],
  research_cache_put: ['key', 'sourceUrl', 'kind', 'title', 'author', 'published', 'markdown', 'excerpt'],
  check_for_updates: [],
  get_app_version: [],
  download_and_install_update: [],
  research_fetch: ['url'],
  export_workspace: ['conversationId', 'destination', 'consentToken'],
  write_user_file_bytes: ['path', 'base64', 'consentToken'],
  write_user_file: ['path', 'content', 'consentToken'],
  list_directory: ['path'],
  write_file_content: ['path', 'content'],
  read_file: ['path'],
  run_shell_command: ['command', 'consentToken', 'workingDirectory', 'runId'],
  cancel_shell_command: ['runId'],
  sandbox_status: [],
  browser_detect: [],
  browser_launch: ['url'],
  browser_launch_profile: ['profileDirectory'],
  list_chrome_profiles: [],
  browser_status: [],
  browser_check_endpoint: ['port'],
  browser_profile_size: [],
  browser_prune_cache: [],
  check_upload_path: ['path'],
  get_screen_size: [],
  list_displays: [],
  get_mouse_position: [],
  simulate_mouse_click: ['x', 'y', 'button'],
  simulate_double_click: ['x', 'y'],
  simulate_mouse_drag: ['fromX', 'fromY', 'toX', 'toY', 'button'],
  simulate_scroll: ['amount', 'horizontal'],
  simulate_keyboard_input: ['text'],
  simulate_key_press: ['key'],
  simulate_key_combination: ['keys'],
  check_permissions: [],
  request_screen_recording_permission: [],
  request_accessibility_permission: [],
  vision_read_text: ['imageBase64'],
  take_screenshot: ['displayId'],
  ground_target: ['target', 'displayId'],
  vision_status: [],
  vision_models_purge: [],
  download_vlm_model: [],
  vision_ask_vlm: ['prompt', 'imageBase64'],
} as const satisfies Record<string, readonly string[]>;

/** A host command name. */
export type HostCommand = keyof typeof HOST_COMMANDS;

/** The arguments of `C`: only its own keys. */
export type HostArgs<C extends HostCommand> = Partial<Record<(typeof HOST_COMMANDS)[C][number], unknown>>;

export const NO_BRIDGE_MESSAGE = 'The desktop host is not available in this browser.';

/** The bridge when the page runs inside the desktop app, else undefined. */
export function hostBridge(): HostBridge | undefined {
  return typeof globalThis === 'undefined' ? undefined : globalThis.__ORVANE__;
}

/** Whether the page runs inside the desktop app. */
export function isDesktop(): boolean {
  return hostBridge() !== undefined;
}

/**
 * Calls a host command. The promise settles once: with the reply's JSON value,
 * or rejected with the host's error sentence as a plain string.
 */
export function invoke<T = unknown, C extends HostCommand = HostCommand>(cmd: C, args?: HostArgs<C>): Promise<T> {
  const bridge = hostBridge();
  if (!bridge) return Promise.reject(NO_BRIDGE_MESSAGE);
  return new Promise<T>((resolve, reject) => {
    let settled = false;
    bridge.invoke(cmd, args).then(
      (value) => {
        if (settled) return;
        settled = true;
        resolve(value as T);
      },
      (reason: unknown) => {
        if (settled) return;
        settled = true;
        reject(failureText(reason));
      },
    );
  });
}

/** Listens to a host event; resolves to the function that stops listening. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const bridge = hostBridge();
  if (!bridge) return Promise.reject(NO_BRIDGE_MESSAGE);
  return bridge.listen(event, (payload) => handler(payload as T));
}

/** Opens a mail, telephone or web link with the system's default handler. */
export function openWithSystem(url: string): Promise<void> {
  const bridge = hostBridge();
  if (!bridge) return Promise.reject(NO_BRIDGE_MESSAGE);
  return bridge.openUrl(url).then(
    () => undefined,
    (reason: unknown) => Promise.reject(failureText(reason)),
  );
}
