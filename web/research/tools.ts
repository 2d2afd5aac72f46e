// Entry of the research reader, the one tool for reading web pages.
import { NO_CONSENT, okResult, requireStringArg, requiredArg } from '@/agent/toolArgs';
import type { ToolDefinition, ToolExecutor } from '@/agent/types';
import { readUrl, type ReadOptions } from './read';
import { formatResearchContext } from './reader';

/** The executor over a reader; the registry's entry reads through the host. */
export function researchReadUrlExecutor(options: ReadOptions = {}): ToolExecutor {
  return async (args) => {
    const start = Date.now();
    const url = requireStringArg(args, 'url');
    if (!/^https?:\/\//i.test(url)) throw new Error('Only http(s) URLs can be read.');
    const doc = await readUrl(url, options);
    // The model reads the source from the output's first line; the views read `source`.
    const header = JSON.stringify({ title: doc.title, url: doc.sourceUrl });
    const result = okResult(`${header}\n${formatResearchContext([doc]) || doc.excerpt}`, start);
    return { ...result, source: { title: doc.title, url: doc.sourceUrl } };
  };
}

export const researchReadUrl: ToolDefinition = {
  name: 'research_read_url',
  description:
    'Read a web page as clean text (title, text, source URL) through the on-device reader — extraction is cached, ' +
    'so re-reads are free and readable offline. Use this for ALL research reading; never drive the agent browser just to ' +
    'read a page. The first output line is JSON with title + url (the chat builds the inline source list from it), ' +
    'followed by the extracted text to reason over.',
  parameters: { url: requiredArg('text', 'http(s) URL to read') },
  consent: NO_CONSENT,
  risk: 'low',
  touchesDesktop: false,
  readsSource: true,
  visitsWebPages: true,
  describeStep: () => 'This fetches a web page and reads its text.',
  execute: researchReadUrlExecutor(),
};
