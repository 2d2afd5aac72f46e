'use client';

// The "Local MCP servers" block of the settings page's Agent card: add, test,
// switch on or off and remove the user's own MCP servers. The list lives in
// web storage, so what is shown here is exactly what the agent's tools read;
// bearer tokens go to the key store.
import { useEffect, useState, type KeyboardEvent } from 'react';
import { failureText } from '@/core/failure';
import { McpClient } from '@/mcp/client';
import { ORIGIN_POLICY_FILE } from '@/mcp/errors';
import {
  addServer,
  isCustomDomain,
  loadServers,
  newServerId,
  readServers,
  removeServer,
  saveServer,
  serverBearer,
  type McpServerEntry,
} from '@/mcp/servers';

export const SETTINGS_TEST_TIMEOUT_MS = 15_000;
const SHOWN_TOOL_NAMES = 5;
export const URL_PLACEHOLDER = 'http://127.0.0.1:3001/mcp';

export interface McpServersSectionProps {
  /** The fetch the test button's client uses; the web view's by default. */
  fetch?: typeof fetch;
}

interface TestState {
  running: boolean;
  text?: string;
}

const fieldClass =
  'rounded-md border border-slate-700 bg-slate-900 px-3 py-2 text-sm text-slate-100 focus:border-sky-500 focus:outline-none';
const buttonClass =
  'rounded-md border border-slate-600 px-3 py-1.5 text-sm text-slate-100 hover:bg-slate-800 disabled:cursor-not-allowed disabled:opacity-50';

function isHttpUrl(text: string): boolean {
  return /^https?:\/\//i.test(text.trim());
}

// The name a server gets when the user gives none: its host.
function defaultName(url: string): string {
  try {
    return new URL(url).hostname || url;
  } catch {
    return url;
  }
}

/** What the test line says about a server's tools: the count and the first five names. */
export function toolSummary(names: readonly string[]): string {
  const shown = names.slice(0, SHOWN_TOOL_NAMES).join(', ');
  return `${names.length} tool(s): ${shown}${names.length > SHOWN_TOOL_NAMES ? '…' : ''}`;
}

/** Why a server was not added: the key store refused its token. */
export function tokenRefusal(error: unknown): string {
  const reason = failureText(error, '');
  const sentence = reason && !/[.!?]$/.test(reason) ? `${reason}.` : reason;
  return `The server was not added: its bearer token could not be saved in the key store.${sentence ? ` ${sentence}` : ''}`;
}

export function McpServersSection({ fetch: fetchFn }: McpServersSectionProps) {
  const [servers, setServers] = useState<McpServerEntry[]>(loadServers);
  const [name, setName] = useState('');
  const [url, setUrl] = useState('');
  const [bearer, setBearer] = useState('');
  const [tests, setTests] = useState<Record<string, TestState>>({});
  const [addError, setAddError] = useState<string | null>(null);

  // Tokens of a list saved by an older version move to the key store on this first read.
  useEffect(() => {
    let live = true;
    void readServers().then((read) => live && setServers(read));
    return () => {
      live = false;
    };
  }, []);

  const enabledCount = servers.filter((server) => server.enabled).length;
  const canAdd = isHttpUrl(url);

  async function add() {
    if (!canAdd) return;
    const trimmedUrl = url.trim();
    const entry: McpServerEntry = {
      id: newServerId(),
      name: name.trim() || defaultName(trimmedUrl),
      url: trimmedUrl,
      enabled: true,
    };
    try {
      setServers(await addServer(entry, bearer));
    } catch (error) {
      setAddError(tokenRefusal(error));
      return;
    }
    setAddError(null);
    setName('');
    setUrl('');
    setBearer('');
  }

  function onUrlKey(event: KeyboardEvent<HTMLInputElement>) {
    if (event.key === 'Enter') {
      event.preventDefault();
      void add();
    }
  }

  function toggle(server: McpServerEntry) {
    setServers(saveServer({ ...server, enabled: !server.enabled }));
  }

  function remove(server: McpServerEntry) {
    setServers(removeServer(server.id));
    setTests(({ [server.id]: _gone, ...rest }) => rest);
  }

  async function test(server: McpServerEntry) {
    setTests((all) => ({ ...all, [server.id]: { running: true } }));
    let text: string;
    try {
      const client = new McpClient({
        url: server.url,
        bearer: await serverBearer(server.id),
        timeoutMs: SETTINGS_TEST_TIMEOUT_MS,
        fetch: fetchFn,
      });
      const tools = await client.listTools();
      text = toolSummary(tools.map((tool) => tool.name));
    } catch (error) {
      text = `Failed: ${error instanceof Error && error.message ? error.message : 'unknown error'}`;
    }
    // A server removed while its test ran gets no line back.
    setTests((all) => (server.id in all ? { ...all, [server.id]: { running: false, text } } : all));
  }

  return (
    <section aria-labelledby="mcp-servers-title" className="space-y-3">
      <header>
        <h3 id="mcp-servers-title" className="text-base font-semibold text-slate-100">
          {'Local MCP servers '}
          {enabledCount > 0 && <span className="text-sm font-normal text-slate-400">({enabledCount} enabled)</span>}
        </h3>
        <p className="text-sm text-slate-400">
          Connect any MCP-compatible server on your machine or network. The local agent calls these directly — no cloud
          involved.
        </p>
      </header>

      <div className="flex flex-wrap gap-2">
        <input
          aria-label="Server name"
          placeholder="Name (optional)"
          className={`${fieldClass} w-40`}
          value={name}
          onChange={(event) => setName(event.target.value)}
        />
        <input
          aria-label="Server URL"
          placeholder={URL_PLACEHOLDER}
          className={`${fieldClass} min-w-[16rem] flex-1 font-mono`}
          value={url}
          onChange={(event) => setUrl(event.target.value)}
          onKeyDown={onUrlKey}
        />
        <input
          aria-label="Bearer token"
          type="password"
          autoComplete="off"
          placeholder="Bearer token (optional)"
          className={`${fieldClass} w-48`}
          value={bearer}
          onChange={(event) => setBearer(event.target.value)}
        />
        <button type="button" className={buttonClass} disabled={!canAdd} onClick={() => void add()}>
          Add
        </button>
      </div>

      {addError && (
        <p role="alert" className="text-sm text-rose-300">
          {addError}
        </p>
      )}

      {isCustomDomain(url) && (
        <p role="note" className="rounded-md border border-amber-700 bg-amber-950/40 p-3 text-sm text-amber-200">
          Custom domains need a per-server allowlist entry in {ORIGIN_POLICY_FILE} (the page&apos;s security policy and
          its HTTP scope), then a rebuild of the app; otherwise the app cannot reach the server. Servers on localhost just
          work.
        </p>
      )}

      {servers.length > 0 && (
        <ul className="space-y-2">
          {servers.map((server) => {
            const state = tests[server.id];
            return (
              <li
                key={server.id}
                aria-label={server.name}
                className="space-y-1 rounded-md border border-slate-800 px-3 py-2 text-sm"
              >
                <div className="flex flex-wrap items-center gap-2">
                  <span className="font-medium text-slate-100">{server.name}</span>
                  <span className="flex-1 truncate font-mono text-xs text-slate-400">{server.url}</span>
                  <button
                    type="button"
                    className={buttonClass}
                    disabled={state?.running === true}
                    onClick={() => void test(server)}
                  >
                    {state?.running ? 'Testing…' : 'Test'}
                  </button>
                  <button
                    type="button"
                    aria-pressed={server.enabled}
                    className={`${buttonClass} ${server.enabled ? 'border-emerald-600 text-emerald-200' : ''}`}
                    onClick={() => toggle(server)}
                  >
                    {server.enabled ? 'On' : 'Off'}
                  </button>
                  <button
                    type="button"
                    aria-label={`Remove ${server.name}`}
                    className={buttonClass}
                    onClick={() => remove(server)}
                  >
                    Remove
                  </button>
                </div>
                {state?.text && <p className="break-words text-xs text-slate-300">{state.text}</p>}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
