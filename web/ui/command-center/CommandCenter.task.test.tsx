// Tasks in the Command Center with the real agent runner, a scripted local
// fake model server and fake host commands: clarifying questions, plan
// approval and rejection, a step that asks for approval, Stop while it asks,
// and a research run whose results fill the sources, files and screenshots
// and are compiled into an answer.
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import type { LLMConfig } from '@/llm';
import { startFakeProvider, type FakeProvider, type FakeRequest } from '@/test/fakes/fakeProviders';
import {
  WORKSPACE_ROOT,
  banner,
  mountCommandCenter,
  sendButton,
  sendMessage,
  shownMessages,
  type Harness,
} from '@/app/__fixtures__/commandCenterHarness';
import { TEXTS } from '@/conversation/texts';
import { DISTILLATION_SYSTEM_PROMPT } from '@/agent/prompts';
import type { ResearchReader } from '@/research/reader';
import { UNAVAILABLE_READER } from '@/test/seamPlaceholders';
import { AgentRunner, type RunRequest, type ToolRunner } from '@/agent/runner';
import { getWorkspace } from '@/workspace/workspace';

let provider: FakeProvider;
let config: LLMConfig;

beforeEach(async () => {
  localStorage.clear();
  // Memory distillation runs in the background after a run; it gets its own answer.
  provider = await startFakeProvider({
    format: 'ollama',
    respond: (request) => (systemText(request) === DISTILLATION_SYSTEM_PROMPT ? '{"facts":[]}' : undefined),
  });
  config = { provider: 'ollama', baseUrl: provider.baseUrl, model: 'llama3.1' };
  for (const level of ['info', 'warn', 'error', 'debug'] as const) vi.spyOn(logger, level).mockImplementation(() => {});
});

afterEach(async () => {
  await provider.close();
  vi.restoreAllMocks();
});

const NO_MEMORY = { recall: async () => [], remember: async () => null };
const prepareWorkspace = async (id: string) => {
  await getWorkspace(id).ensure();
};
const messagesOf = (request: FakeRequest) => (request.json as { messages: Array<{ role: string; content: string }> }).messages;
const systemText = (request: FakeRequest) => (request.path === '/api/chat' ? messagesOf(request)[0]?.content : undefined);
/** The model's conversation requests, without the background distillation. */
const chatRequests = () =>
  provider.requests.filter((r) => r.path === '/api/chat' && systemText(r) !== DISTILLATION_SYSTEM_PROMPT);
const lastUserText = (request: FakeRequest) => messagesOf(request).at(-1)!.content;

const route = (goal: string) => JSON.stringify({ intent: 'task', goal });
const noQuestions = '{"questions":[]}';
const plan = (summary: string, steps: Array<{ tool: string; description: string; args?: object }>) =>
  JSON.stringify({ summary, steps });

/** The host commands a workspace task uses, recording what ran. */
function installWorkspaceHost(harness: Harness) {
  const ran: string[] = [];
  const written: string[] = [];
  Object.assign(harness.host.bridge.handlers, {
    get_workspace_root: () => WORKSPACE_ROOT,
    write_file_content: (args: Record<string, unknown> | undefined) => {
      written.push(String(args?.path));
      return null;
    },
    assess_command: () => ({ risk: 'elevated', requires_consent: true, reason: 'Runs a program on this computer.' }),
    run_shell_command: (args: Record<string, unknown> | undefined) => {
      ran.push(String(args?.command));
      return { stdout: 'hi\n', stderr: '', exit_code: 0, truncated: false, timed_out: false };
    },
  });
  return { ran, written };
}

const idle = () => waitFor(() => expect(sendButton().textContent).toBe('Send'));
const click = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }));

describe('Command Center: tasks', () => {
  it('asks the questions, runs the approved plan step by step and reports the result', async () => {
    provider.enqueue(
      route('Write a greeting file and show it'),
      '{"questions":[{"question":"Which file name?","suggestions":["hello.txt","greeting.md"]}]}',
      plan('Write and show the file', [
        { tool: 'sandbox_write_file', description: 'Write hello.txt', args: { path: 'hello.txt', content: 'hi' } },
        { tool: 'sandbox_run', description: 'Show hello.txt', args: { command: 'cat hello.txt' } },
      ]),
    );
    const harness = mountCommandCenter({ config, agentMode: false });
    const host = installWorkspaceHost(harness);

    await sendMessage('Make a greeting file and show me');
    expect(await screen.findByText('ORVANE needs an answer before continuing')).toBeTruthy();
    expect(screen.getByRole('textbox', { name: 'Answer: Which file name?' })).toBeTruthy();
    // Agent mode is turned on for the task.
    expect(harness.agent.getState().agentModeEnabled).toBe(true);
    click('greeting.md');
    click('Send answers');
    expect(lastUserText(chatRequests()[1])).toBe('Write a greeting file and show it');

    const planCard = await screen.findByRole('region', { name: 'Plan approval' });
    expect(within(planCard).getByText('Write and show the file')).toBeTruthy();
    expect(lastUserText(chatRequests()[2])).toBe('Write a greeting file and show it\n\nAdditional requirements:\n- greeting.md');
    expect(screen.getByText('Plan (2 steps)')).toBeTruthy();
    expect(host.written).toEqual([]);

    click('Approve & run');
    // The shell step asks through the approval dialog.
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('cat hello.txt')).toBeTruthy();
    expect(host.written.filter((p) => p.endsWith('/hello.txt'))).toHaveLength(1);
    expect(host.ran).toEqual([]);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Approve & continue' }));

    await screen.findByText('Finished. 2 steps completed.');
    await idle();
    expect(host.ran).toEqual(['cat hello.txt']);
    expect(screen.getByText('Completed')).toBeTruthy();
    expect(screen.getByText('2/2 steps')).toBeTruthy();
    expect(shownMessages()).toEqual([
      ['user', 'Make a greeting file and show me'],
      // "1. …" is a Markdown list in an assistant message.
      ['assistant', '\nWhich file name?\n'],
      ['user', '1. greeting.md'],
      ['assistant', 'Finished. 2 steps completed.'],
    ]);
    expect(harness.agent.getState().pending).toBeNull();
    // Saved, all four, once the run is over.
    await waitFor(() => expect(harness.host.messages).toHaveLength(4));
  });

  it('keeps a step that failed before a re-plan in the list, with its reason, and in the figures of a completed run', async () => {
    const runTool: ToolRunner = async (call) =>
      call.args?.path === 'missing-folder'
        ? { ok: false, output: "No such folder: 'missing-folder'.", durationMs: 1 }
        : { ok: true, output: 'notes.txt', durationMs: 1 };
    provider.enqueue(
      route('List the files in missing-folder'),
      noQuestions,
      plan('List the folder', [{ tool: 'sandbox_list_files', description: 'List missing-folder', args: { path: 'missing-folder' } }]),
      plan('List the workspace instead', [{ tool: 'sandbox_list_files', description: 'List the workspace', args: { path: '.' } }]),
    );
    const harness = mountCommandCenter({
      config,
      deps: { createRunner: (options: RunRequest) => new AgentRunner({ ...options, runTool, memory: NO_MEMORY, prepareWorkspace }) },
    });
    installWorkspaceHost(harness);

    await sendMessage('List the files in missing-folder');
    fireEvent.click(await screen.findByRole('button', { name: 'Approve & run' }));
    await screen.findByText('Finished with 1 recovered failure across 1 completed step.');
    await idle();
    const steps = screen.getByRole('region', { name: 'Steps' });
    // The run ended with its answer: completed, not stopped, and the figures still name the failure.
    expect(within(steps).getByText('1/2 steps · 1 failed')).toBeTruthy();
    expect(within(steps).getByText('Completed')).toBeTruthy();
    expect(within(steps).queryByText('Run stopped')).toBeNull();
    fireEvent.click(within(steps).getByRole('button', { expanded: false }));
    expect(within(steps).getByText('Plan (2 steps)')).toBeTruthy();
    expect(within(steps).getAllByRole('listitem').map((li) => [li.dataset.status, li.textContent])).toEqual([
      ['failed', "✕List missing-folderNo such folder: 'missing-folder'."],
      ['done', '✓List the workspacenotes.txt'],
    ]);
    // The listing shows under its step; the failed step shows its reason instead.
    expect(within(steps).getAllByTestId('step-output').map((o) => o.textContent)).toEqual(['notes.txt']);
  });

  it('discards a rejected plan and runs nothing', async () => {
    provider.enqueue(
      route('Delete the build folder'),
      noQuestions,
      plan('Remove build output', [{ tool: 'sandbox_run', description: 'Remove build', args: { command: 'rm -r build' } }]),
    );
    const harness = mountCommandCenter({ config });
    const host = installWorkspaceHost(harness);
    await sendMessage('Delete the build folder');
    const reject = await screen.findByRole('button', { name: 'Reject' });
    // The request is kept while the plan waits: a crash now would not lose it.
    await waitFor(() => expect(harness.host.messages.map((m) => [m.role, m.content])).toEqual([['user', 'Delete the build folder']]));
    fireEvent.click(reject);
    await idle();
    expect(shownMessages().at(-1)).toEqual(['assistant', TEXTS.planDiscarded]);
    expect(screen.queryByRole('region', { name: 'Plan approval' })).toBeNull();
    expect(host.written).toEqual([]);
    expect(host.ran).toEqual([]);
    expect(chatRequests()).toHaveLength(3);
  });

  it('Stop while a step waits for approval closes the dialog and the step never runs', async () => {
    provider.enqueue(
      route('Run the tests'),
      noQuestions,
      plan('Run the test suite', [
        { tool: 'sandbox_run', description: 'Run tests', args: { command: 'npm test' } },
        { tool: 'sandbox_write_file', description: 'Write report', args: { path: 'report.txt', content: 'ok' } },
      ]),
    );
    const harness = mountCommandCenter({ config });
    const host = installWorkspaceHost(harness);
    await sendMessage('Run the tests');
    fireEvent.click(await screen.findByRole('button', { name: 'Approve & run' }));
    await screen.findByRole('dialog');
    expect(sendButton().textContent).toBe('Stop');

    await act(async () => {
      fireEvent.click(sendButton());
    });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(sendButton().textContent).toBe('Send');
    await screen.findByText('Run cancelled.');
    expect(host.ran).toEqual([]);
    expect(host.written.filter((p) => p.endsWith('report.txt'))).toEqual([]);
    expect(screen.getByText('Run stopped')).toBeTruthy();
    expect(banner()).toBeNull();
    // The panel takes a new message at once.
    provider.enqueue('Sure.');
    await sendMessage('thanks');
    await screen.findByText('Sure.');
  });

  it('Stop while a step runs ends the run there: no re-plan, the approved plan stays, marked stopped', async () => {
    const stopped = 'The command was stopped before it finished.';
    // The step runs until the run is stopped, then ends the way a stopped command does.
    const runTool: ToolRunner = (_call, context) =>
      new Promise((resolve) =>
        context.signal?.addEventListener('abort', () => resolve({ ok: false, output: stopped, durationMs: 3000 }), { once: true }),
      );
    provider.enqueue(
      route('Wait half a minute'),
      noQuestions,
      plan('Wait, then report', [
        { tool: 'sandbox_run', description: 'Wait 30 seconds', args: { command: 'sleep 30' } },
        { tool: 'sandbox_write_file', description: 'Write report', args: { path: 'report.txt', content: 'ok' } },
      ]),
      plan('Explain instead', [{ tool: 'ask_user', description: 'Explain the blocker to the user' }]),
    );
    const harness = mountCommandCenter({
      config,
      deps: { createRunner: (options: RunRequest) => new AgentRunner({ ...options, runTool, memory: NO_MEMORY, prepareWorkspace }) },
    });
    installWorkspaceHost(harness);
    harness.agent.getState().setAutonomy('trusting');
    await sendMessage('Wait half a minute');
    fireEvent.click(await screen.findByRole('button', { name: 'Approve & run' }));
    const steps = screen.getByRole('region', { name: 'Steps' });
    await waitFor(() => expect(within(steps).getAllByRole('listitem')[0].dataset.status).toBe('running'));

    await act(async () => {
      fireEvent.click(sendButton());
    });
    await screen.findByText('Run cancelled.');
    await idle();
    expect(chatRequests()).toHaveLength(3);
    expect(within(steps).getByText('Run stopped')).toBeTruthy();
    fireEvent.click(within(steps).getByRole('button', { expanded: false }));
    expect(within(steps).getAllByRole('listitem').map((li) => [li.dataset.status, li.textContent])).toEqual([
      ['failed', `✕Wait 30 seconds${stopped}`],
      ['pending', '2Write report'],
    ]);
    expect(screen.queryByText('Explain the blocker to the user')).toBeNull();
    expect(banner()).toBeNull();
  });

  it('a failing model during planning ends as the banner and a message', async () => {
    provider.enqueue(route('Build a site'), noQuestions, { status: 500 });
    mountCommandCenter({ config });
    await sendMessage('Build me a site');
    await idle();
    expect(banner()).toBe('Ollama is having trouble (500).');
    expect(shownMessages().at(-1)).toEqual(['assistant', 'Ollama is having trouble (500).']);
  });
});

describe('Command Center: a research run', () => {
  const PNG = 'iVBORw0KGgo=';

  /** Tool results as the real executors shape them; nothing touches the host. */
  const runTool: ToolRunner = async (call) => {
    const url = String(call.args?.url ?? '');
    switch (call.name) {
      case 'research_read_url': {
        if (url.includes('gone')) return { ok: false, output: 'The page answered 410 Gone.', durationMs: 1 };
        const title = `Review of ${url.slice(8, 9)}`;
        const output = `${JSON.stringify({ title, url })}\nLaptop ${url.slice(8, 9)} lasts 12 hours.`;
        return { ok: true, output, source: { title, url }, durationMs: 1 };
      }
      case 'desktop_screenshot':
        return { ok: true, output: 'Captured the screen.', screenshot: PNG, durationMs: 1 };
      case 'sandbox_export_zip':
      default:
        return {
          ok: true,
          output: 'Exported.',
          download: { filename: 'findings.zip', mimeType: 'application/zip', dataUrl: `data:application/zip;base64,${'A'.repeat(4096)}` },
          durationMs: 1,
        };
    }
  };

  it('shows sources, files and screenshots, and streams a compiled answer from the readable sources', async () => {
    provider.enqueue(
      route('Compare battery life of two laptops'),
      noQuestions,
      plan('Read two reviews', [
        { tool: 'research_read_url', description: 'Read review A', args: { url: 'https://a.example/review' } },
        { tool: 'research_read_url', description: 'Read review B', args: { url: 'https://b.example/review' } },
        { tool: 'research_read_url', description: 'Read the gone page', args: { url: 'https://gone.example/' } },
        { tool: 'desktop_screenshot', description: 'Capture the comparison', args: {} },
        { tool: 'sandbox_write_file', description: 'Save findings', args: { path: 'f.md', content: 'x' } },
      ]),
      'Laptop A and B both last 12 hours (Source: Review of a).',
    );
    const reader: ResearchReader = {
      ...UNAVAILABLE_READER,
      readUrl: vi.fn(async (url: string) => ({
        key: `url:${url}`,
        sourceUrl: url,
        title: 'Review A in full',
        author: '',
        published: '',
        excerpt: '',
        markdown: 'The whole review.',
        kind: 'article' as const,
        cached: true,
        chunks: [],
      })),
    };
    const harness = mountCommandCenter({
      config,
      deps: {
        reader: () => reader,
        createRunner: (options: RunRequest) => new AgentRunner({ ...options, runTool, memory: NO_MEMORY, prepareWorkspace }),
      },
    });
    installWorkspaceHost(harness);
    act(() => harness.agent.getState().setAutonomy('trusting'));

    await sendMessage('Compare the battery life of laptops A and B');
    fireEvent.click(await screen.findByRole('button', { name: 'Approve & run' }));
    await screen.findByText('Laptop A and B both last 12 hours (Source: Review of a).');
    await idle();

    const compile = lastUserText(chatRequests()[3]);
    expect(compile).toContain('The user asked: Compare battery life of two laptops');
    expect(compile).toContain('Source 1: Review of a — https://a.example/review\nLaptop a lasts 12 hours.');
    expect(compile).toContain('Source 2: Review of b — https://b.example/review\nLaptop b lasts 12 hours.');
    expect(compile).toContain('Unreadable sources (do not pretend to have read these):\n- Read the gone page (The page answered 410 Gone.)');
    expect(shownMessages().at(-2)![1]).toBe(
      'Finished. 4 steps completed. 1 of 3 sources could not be read — the findings use the rest.',
    );

    const sources = screen.getByRole('region', { name: 'Web sources' });
    expect(within(sources).getByText('Read on the web · 2 sources')).toBeTruthy();
    expect(within(sources).getAllByRole('button').map((b) => b.textContent)).toEqual(['Review of a', 'Review of b']);
    const files = screen.getByRole('region', { name: 'Files' });
    expect(within(files).getByText('Files ready · 1 download')).toBeTruthy();
    expect(within(files).getByRole('link', { name: 'findings.zip' }).getAttribute('download')).toBe('findings.zip');
    expect(within(files).getByText('3.0 KB')).toBeTruthy();
    // The link saves through a blob of the file's bytes: the window shell saves
    // the page's own blobs, and a data address would only navigate.
    const offered: Blob[] = [];
    URL.createObjectURL = vi.fn((blob: Blob) => (offered.push(blob), 'blob:app://localhost/f'));
    URL.revokeObjectURL = vi.fn();
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => undefined);
    expect(fireEvent.click(within(files).getByRole('link', { name: 'findings.zip' }))).toBe(false);
    expect(offered.map((blob) => [blob.type, blob.size])).toEqual([['application/zip', 3072]]);
    click.mockRestore();
    expect(screen.getByAltText('Step 4 screenshot').getAttribute('src')).toBe(`data:image/png;base64,${PNG}`);

    // A source link is read into the reader drawer; a click outside closes it.
    await act(async () => {
      fireEvent.click(within(sources).getByRole('button', { name: 'Review of a' }));
    });
    expect(reader.readUrl).toHaveBeenCalledWith('https://a.example/review');
    const drawer = screen.getByRole('dialog', { name: 'Reading: Review A in full' });
    expect(within(drawer).getByText('The whole review.')).toBeTruthy();
    fireEvent.mouseDown(drawer.parentElement!);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(within(sources).getByTitle('Read Review A in full')).toBeTruthy();
  });

  it('a compiled answer the output limit cut is marked cut at the length limit', async () => {
    provider.enqueue(
      route('Summarise review A'),
      noQuestions,
      plan('Read it', [{ tool: 'research_read_url', description: 'Read review A', args: { url: 'https://a.example/review' } }]),
      { text: 'Laptop A lasts 12 hours, and its', cutAtLength: true },
    );
    const harness = mountCommandCenter({
      config,
      deps: { createRunner: (options: RunRequest) => new AgentRunner({ ...options, runTool, memory: NO_MEMORY, prepareWorkspace }) },
    });
    installWorkspaceHost(harness);
    await sendMessage('Summarise review A');
    fireEvent.click(await screen.findByRole('button', { name: 'Approve & run' }));
    await screen.findByText('Laptop A lasts 12 hours, and its');
    await idle();
    expect(screen.getByTestId('cut-off').textContent).toBe(`${TEXTS.cutOffPrefix}${TEXTS.cutAtLength}`);
  });

  it('compiles nothing when no source could be read', async () => {
    provider.enqueue(
      route('Research the gone page'),
      noQuestions,
      plan('Read it', [{ tool: 'research_read_url', description: 'Read the gone page', args: { url: 'https://gone.example/' } }]),
    );
    const harness = mountCommandCenter({
      config,
      deps: { createRunner: (options: RunRequest) => new AgentRunner({ ...options, runTool, memory: NO_MEMORY, prepareWorkspace }) },
    });
    installWorkspaceHost(harness);
    await sendMessage('Research the gone page');
    fireEvent.click(await screen.findByRole('button', { name: 'Approve & run' }));
    await screen.findByText(/1 of 1 sources could not be read/);
    await idle();
    // Router, questions, plan: no compilation request.
    expect(chatRequests()).toHaveLength(3);
    expect(chatRequests().map(lastUserText).some((text) => text.startsWith('The user asked:'))).toBe(false);
  });
});
