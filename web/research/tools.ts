// Entry of the research reader, the one tool for reading web pages.
import type { ToolDefinition } from '@/agent/types';
import { notAvailable } from '@/agent/notAvailable';

export const researchReadUrl: ToolDefinition = {
  name: 'research_read_url',
  description:
    'Read a web page as clean text (title, text, source URL) through the on-device reader — extraction is cached, ' +
    'so re-reads are free and readable offline. Use this for ALL research reading; never drive the agent browser just to ' +
    'read a page. The first output line is JSON with title + url (the chat builds the inline source list from it), ' +
    'followed by the extracted text to reason over.',
  parameters: { url: 'http(s) URL to read' },
  risk: 'low',
  touchesDesktop: false,
  execute: notAvailable,
};
