// Watches a browser's tabs for JavaScript dialogs (alert, confirm, prompt,
// beforeunload). Chrome lets only a DevTools session that had the Page domain
// enabled when the dialog opened answer it, so the browser tools' one-call
// clients cannot: one long-lived connection per browser enables Page on every
// tab a tool touches, remembers the dialog each tab shows, and answers it.
import type { CdpClient, CdpTarget } from './cdpClient';

export interface OpenDialog {
  /** "alert", "confirm", "prompt" or "beforeunload". */
  type: string;
  message: string;
  defaultPrompt: string;
}

export type WatcherClientFactory = (onEvent: (tabId: string, method: string, params: unknown) => void) => CdpClient;

const NO_DIALOG = /No dialog is showing/i;

export class DialogWatcher {
  private client: CdpClient | null = null;
  private readonly enabled = new Set<string>();
  private readonly dialogs = new Map<string, OpenDialog>();
  private readonly waiters = new Map<string, Set<(dialog: OpenDialog) => void>>();

  constructor(private readonly makeClient: WatcherClientFactory) {}

  /** Makes sure a dialog this tab opens from now on is seen and can be answered. */
  async watch(tab: CdpTarget): Promise<void> {
    const client = this.connection();
    if (this.enabled.has(tab.id) && client.isOpen(tab.id)) return;
    // A new connection knows nothing of what the old one saw.
    this.dialogs.delete(tab.id);
    await client.send(tab, 'Page.enable');
    this.enabled.add(tab.id);
  }

  /** The dialog the tab shows now, if any. */
  dialogOf(tabId: string): OpenDialog | undefined {
    return this.dialogs.get(tabId);
  }

  /** Settles when the tab opens a dialog; `cancel` stops waiting. */
  whenOpened(tabId: string): { opened: Promise<OpenDialog>; cancel(): void } {
    let listener: (dialog: OpenDialog) => void = () => {};
    const opened = new Promise<OpenDialog>((resolve) => {
      listener = resolve;
      const set = this.waiters.get(tabId) ?? new Set();
      set.add(listener);
      this.waiters.set(tabId, set);
    });
    return { opened, cancel: () => this.waiters.get(tabId)?.delete(listener) };
  }

  /**
   * Accepts or dismisses the tab's dialog (with the prompt's text); answers
   * the dialog, or null when the tab shows none.
   */
  async answer(tab: CdpTarget, accept: boolean, promptText?: string): Promise<OpenDialog | null> {
    await this.watch(tab);
    const dialog = this.dialogs.get(tab.id) ?? null;
    const params: Record<string, unknown> = { accept };
    if (promptText !== undefined) params.promptText = promptText;
    try {
      await this.connection().send(tab, 'Page.handleJavaScriptDialog', params);
    } catch (error) {
      if (error instanceof Error && NO_DIALOG.test(error.message)) {
        this.dialogs.delete(tab.id);
        return null;
      }
      throw error;
    }
    this.dialogs.delete(tab.id);
    return dialog ?? { type: 'dialog', message: '', defaultPrompt: '' };
  }

  close(): void {
    this.client?.close();
    this.client = null;
    this.enabled.clear();
    this.dialogs.clear();
    this.waiters.clear();
  }

  private connection(): CdpClient {
    this.client ??= this.makeClient((tabId, method, params) => this.onEvent(tabId, method, params));
    return this.client;
  }

  private onEvent(tabId: string, method: string, params: unknown): void {
    const p = (params ?? {}) as { type?: unknown; message?: unknown; defaultPrompt?: unknown };
    if (method === 'Page.javascriptDialogOpening') {
      const dialog: OpenDialog = {
        type: typeof p.type === 'string' ? p.type : 'dialog',
        message: typeof p.message === 'string' ? p.message : '',
        defaultPrompt: typeof p.defaultPrompt === 'string' ? p.defaultPrompt : '',
      };
      this.dialogs.set(tabId, dialog);
      const waiting = this.waiters.get(tabId);
      this.waiters.delete(tabId);
      waiting?.forEach((resolve) => resolve(dialog));
    } else if (method === 'Page.javascriptDialogClosed') {
      this.dialogs.delete(tabId);
    } else if (method === 'Inspector.detached') {
      this.enabled.delete(tabId);
      this.dialogs.delete(tabId);
    }
  }
}
