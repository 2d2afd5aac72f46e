// A conversation's pure pieces: the "/browser" command, the steps and
// results a run shows, the web-source links read from step results and the
// sources a finished research run compiles from. No React, no DOM; every cut
// of a text is on code points.
import { cutCodePoints } from '@/memory/text';
import { displayHost } from '@/research/reader';
import { findTool } from '@/agent/registry';
import { withWebScheme } from '@/browser/address';
import type { Plan, ToolDownload, ToolSource } from '@/agent/types';
import { trimWhiteSpace } from '@/core/whiteSpace';
import {
  FAILURE_DETAIL_CHARS,
  MAX_RESEARCH_SOURCES,
  RESEARCH_SOURCE_CHARS,
  STEP_OUTPUT_CHARS,
  UNREADABLE_DETAIL_CHARS,
} from './limits';

/**
 * The address a "/browser" command opens, or null when the text is no such
 * command. The word must end there ("/browsers" is ordinary text); a bare
 * command opens the search home page.
 */
export function browserCommandAddress(text: string, homeUrl: string): string | null {
  const match = /^\/browser(?=$|\s)/i.exec(text);
  if (!match) return null;
  const rest = trimWhiteSpace(text.slice(match[0].length));
  if (rest === '') return homeUrl;
  return /^http/i.test(rest) ? rest : withWebScheme(rest);
}

export type StepViewStatus = 'pending' | 'running' | 'done' | 'failed';

export interface StepView {
  /** The step number as text. */
  id: string;
  step_number: number;
  /** The tool. */
  action: string;
  description: string;
  status: StepViewStatus;
  /** Why a failed step failed: the start of its result. */
  detail?: string;
  /** A finished step's output, cut to STEP_OUTPUT_CHARS. */
  output?: string;
  /** The host's refusal of the step's command, known when the plan was made. */
  refusal?: string;
}

export interface ResultView {
  step_number: number;
  /** The step's description. */
  action: string;
  /** The step's tool works on web pages, so an address in its action is a page it visited. */
  visitsWebPages: boolean;
  ok: boolean;
  result: string;
  /** The page or document the result was read from. */
  source?: ToolSource;
  screenshot?: string;
  download?: ToolDownload;
}

/** The reason shown under a failed step: its result's output, trimmed and cut. */
export function failureDetail(output: string | undefined): string {
  return cutCodePoints(trimWhiteSpace(output ?? ''), FAILURE_DETAIL_CHARS);
}

/** A step's output as kept for the step list: trimmed at the end, cut with a note. */
export function keptOutput(output: string | undefined): string {
  const text = (output ?? '').replace(/\s+$/u, '');
  const cut = cutCodePoints(text, STEP_OUTPUT_CHARS);
  return cut.length < text.length ? `${cut}\n… (cut: the output was longer)` : text;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function parsedJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/**
 * A step's output as the step list shows it. A page read answers the model
 * in JSON (the whole page as {title, url, text}, or a first line naming the
 * page before its text); the user reads the page's title and address on the
 * first line and its text below. Any other output shows as it is.
 */
export function shownOutput(output: string | undefined, source: ToolSource | undefined): string {
  const text = output ?? '';
  if (!source) return text;
  const heading = (title: unknown, url: unknown) => {
    const name = typeof title === 'string' ? trimWhiteSpace(title) : '';
    const address = typeof url === 'string' ? url : source.url;
    return name ? `${name} — ${address}` : address;
  };
  const whole = parsedJson(text);
  if (isRecord(whole) && typeof whole.url === 'string') {
    const body = typeof whole.text === 'string' ? trimWhiteSpace(whole.text) : '';
    return body ? `${heading(whole.title, whole.url)}\n${body}` : heading(whole.title, whole.url);
  }
  const newline = text.indexOf('\n');
  const first = parsedJson(newline < 0 ? text : text.slice(0, newline));
  if (isRecord(first) && typeof first.url === 'string') {
    const body = newline < 0 ? '' : trimWhiteSpace(text.slice(newline + 1));
    return body ? `${heading(first.title, first.url)}\n${body}` : heading(first.title, first.url);
  }
  return text;
}

export interface WebSourceLink {
  url: string;
  title: string;
}

const ADDRESS = /https?:\/\/[^\s"'<>()\]]+/g;

const cutTrailingMarks = (url: string) => url.replace(/[.,;!?]+$/, '');

/** The source a result was read from, when it is an http(s) page. */
function webSource(source: ToolSource | undefined): ToolSource | null {
  return source && /^https?:\/\//.test(source.url) ? source : null;
}

/**
 * The web pages the agent read, each address once, titled by the read's title
 * or the host: the page a successful read came from, and the pages a
 * successful browser step was sent to. Addresses that merely appear in an
 * output (a package manager's log, an error naming a server) were never read.
 */
export function webSourceLinks(results: readonly ResultView[]): WebSourceLink[] {
  const links: WebSourceLink[] = [];
  const add = (rawUrl: string, title: string) => {
    const url = cutTrailingMarks(rawUrl);
    const host = displayHost(url);
    if (host === null || links.some((l) => l.url === url)) return;
    links.push({ url, title: trimWhiteSpace(title) || host });
  };
  for (const result of results) {
    if (!result.ok) continue;
    const source = webSource(result.source);
    if (source) add(source.url, source.title);
    if (result.visitsWebPages) {
      for (const match of result.action.matchAll(ADDRESS)) add(match[0], '');
    }
  }
  return links;
}

export interface ResearchSourceText {
  title: string;
  url: string;
  text: string;
}

/** The readable research of a finished plan: up to four sources, and the reads that failed. */
export function researchSourcesOf(plan: Plan | null | undefined): { sources: ResearchSourceText[]; unreadable: string[] } {
  const sources: ResearchSourceText[] = [];
  const unreadable: string[] = [];
  for (const step of plan?.steps ?? []) {
    if (!findTool(step.tool)?.readsSource || !step.result) continue;
    const output = step.result.output;
    if (step.status === 'failed' || step.status === 'skipped') {
      const detail = cutCodePoints(trimWhiteSpace(output), UNREADABLE_DETAIL_CHARS);
      unreadable.push(`${step.description} (${detail || 'unreadable'})`);
      continue;
    }
    if (step.status !== 'succeeded') continue;
    if (sources.length >= MAX_RESEARCH_SOURCES || trimWhiteSpace(output) === '') continue;
    const source = webSource(step.result.source);
    const title = source ? trimWhiteSpace(source.title) || source.url : '';
    const url = source ? source.url : '';
    // A read that names its source starts its output with the line the model reads the source from.
    const newline = output.indexOf('\n');
    const text = trimWhiteSpace(source ? (newline < 0 ? '' : output.slice(newline + 1)) : output);
    if (text === '') continue;
    sources.push({
      title: title || url || step.description,
      url: url || step.description,
      text: cutCodePoints(text, RESEARCH_SOURCE_CHARS),
    });
  }
  return { sources, unreadable };
}
