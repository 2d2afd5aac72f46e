'use client';

// The Command Center's cards below the conversation: the step list, the
// backend agent's step log, the web sources, the files, the step
// screenshots, and the three cards a run waits on (screen consent,
// questions, plan approval). Each selects only the fields it draws.
import { useEffect, useId, useState } from 'react';
import { useStore } from 'zustand';
import type { CommandCenterStore, UnreadLink } from '@/conversation/store';
import { TEXTS, webSourceLinks } from '@/conversation/views';
import { downloadSizeText, inDownloadsFolder, outputPreview, plural, screenshotSource, stepListHeader, stepMark } from './display';
import { offerDataUrl } from '../common/download';
import type { ResearchDocument } from '@/research/reader';
import { displayHost } from '@/research/reader';

type StoreProp = { store: CommandCenterStore };

const card = 'rounded-lg border border-slate-800 bg-slate-900/60 p-3';
const primaryButton =
  'rounded-md bg-indigo-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-indigo-500 focus:outline-none focus:ring-2 focus:ring-indigo-300';
const secondaryButton =
  'rounded-md border border-slate-600 px-3 py-1.5 text-sm text-slate-100 hover:bg-slate-800 focus:outline-none focus:ring-2 focus:ring-slate-400';

/** One read document, as a card under the message it was read for. */
export function SourceCard({ document: doc, onOpen }: { document: ResearchDocument; onOpen: (d: ResearchDocument) => void }) {
  const where = displayHost(doc.sourceUrl) ?? doc.sourceUrl;
  return (
    <button
      type="button"
      onClick={() => onOpen(doc)}
      title={`Read ${doc.title}`}
      className="flex max-w-xs flex-col rounded-md border border-slate-700 bg-slate-900 px-2 py-1 text-left hover:bg-slate-800"
    >
      <span className="truncate text-xs font-medium text-slate-100">{doc.title}</span>
      <span className="truncate text-[11px] text-slate-400">
        {where}
        {doc.cached ? ' · cached' : ''}
      </span>
    </button>
  );
}

/** A link of a message that could not be read, with why, while its turn runs. */
export function UnreadLinkChip({ link }: { link: UnreadLink }) {
  return (
    <span data-testid="unread-link" title={link.url} className="flex max-w-xs flex-col rounded-md border border-slate-700 bg-slate-900 px-2 py-1 text-left">
      <span className="truncate text-xs font-medium text-slate-100">{displayHost(link.url) ?? link.url}</span>
      <span className="text-[11px] text-slate-300">{link.note}</span>
    </span>
  );
}

export function StepList({ store }: StoreProp) {
  const steps = useStore(store, (s) => s.steps);
  // A backend task works on after its request's turn has ended.
  const busy = useStore(store, (s) => s.busy || s.activeTaskId !== null);
  const completed = useStore(store, (s) => s.runCompleted);
  const inReview = useStore(store, (s) => s.planCard !== null);
  const header = stepListHeader(steps, busy, completed, inReview);
  const [open, setOpen] = useState(header.working);
  const listId = useId();
  // Open while working; the user's toggle holds until the state changes.
  useEffect(() => setOpen(header.working), [header.working]);
  if (steps.length === 0) return null;
  return (
    <section className={card} aria-label="Steps">
      <button
        type="button"
        aria-expanded={open}
        aria-controls={listId}
        onClick={() => setOpen(!open)}
        className="flex w-full items-center justify-between text-left text-sm"
      >
        <span className="font-medium text-slate-100">{header.title}</span>
        <span className="text-slate-400">{header.counts}</span>
      </button>
      {open && (
        <div id={listId} className="mt-2">
          <p className="text-xs text-slate-400">Plan ({steps.length} steps)</p>
          <ol className="mt-1 space-y-1">
            {steps.map((step) => (
              <li key={step.id} data-status={step.status} className="flex gap-2 text-sm text-slate-200">
                <span aria-hidden="true" className="w-4 shrink-0 text-center text-slate-400">
                  {stepMark(step)}
                </span>
                <span className="min-w-0 flex-1">
                  {step.description}
                  {step.refusal && step.status === 'pending' && (
                    <span data-testid="step-refusal" className="block text-xs text-rose-300">
                      {TEXTS.refusedPrefix}
                      {step.refusal}
                    </span>
                  )}
                  {step.detail && <span className="block text-xs text-rose-300">{step.detail}</span>}
                  {step.output && <StepOutput output={step.output} />}
                </span>
              </li>
            ))}
          </ol>
        </div>
      )}
    </section>
  );
}

/** A finished step's output, folded to its first lines until the user opens it. */
function StepOutput({ output }: { output: string }) {
  const [open, setOpen] = useState(false);
  const { preview, lineCount, more } = outputPreview(output);
  return (
    <span className="mt-1 block" data-testid="step-output">
      <pre className="max-h-80 overflow-auto whitespace-pre-wrap break-words rounded bg-slate-950 px-2 py-1 text-xs text-slate-400">
        {open ? output : preview}
      </pre>
      {more && (
        <button type="button" aria-expanded={open} onClick={() => setOpen(!open)} className="text-xs text-slate-400 underline hover:text-slate-200">
          {open ? 'Show less' : `Show all ${plural(lineCount, 'line')}`}
        </button>
      )}
    </span>
  );
}

/**
 * The backend agent's step log: what each step did, whether it worked and
 * what it answered. Results are the backend's text, shown as text: no markup
 * or link in them is followed.
 */
export function StepLog({ store }: StoreProp) {
  const results = useStore(store, (s) => s.results);
  if (results.length === 0) return null;
  return (
    <section className={card} aria-label="Step log">
      <p className="text-sm font-medium text-slate-100">Step log · {plural(results.length, 'step')}</p>
      <ol className="mt-2 space-y-2">
        {results.map((entry, i) => (
          <li key={`${entry.step_number}-${i}`} data-ok={entry.ok} className="flex gap-2 text-sm">
            <span
              aria-label={entry.ok ? 'Succeeded' : 'Failed'}
              className={`w-4 shrink-0 text-center ${entry.ok ? 'text-emerald-400' : 'text-rose-400'}`}
            >
              {entry.ok ? '✓' : '✕'}
            </span>
            <div className="min-w-0 flex-1">
              <p className="text-slate-200">
                <span className="text-slate-400">Step {entry.step_number} · </span>
                {entry.action}
              </p>
              {entry.result !== '' && (
                <pre className="mt-1 max-h-24 overflow-y-auto whitespace-pre-wrap break-words text-xs text-slate-400">{entry.result}</pre>
              )}
            </div>
          </li>
        ))}
      </ol>
    </section>
  );
}

export function WebSourcesCard({ store }: StoreProp) {
  const results = useStore(store, (s) => s.results);
  const readingHost = useStore(store, (s) => s.readingHost);
  const lastRead = useStore(store, (s) => s.lastWebRead);
  const links = webSourceLinks(results);
  if (links.length === 0) return null;
  return (
    <section className={card} aria-label="Web sources">
      <p className="text-sm font-medium text-slate-100">Read on the web · {plural(links.length, 'source')}</p>
      <ul className="mt-2 flex flex-wrap gap-2">
        {links.map((link) => (
          <li key={link.url}>
            <button
              type="button"
              title={link.url}
              onClick={() => void store.getState().openWebSource(link.url)}
              className="rounded-full border border-slate-700 px-2 py-0.5 text-xs text-slate-200 hover:bg-slate-800"
            >
              {link.title}
            </button>
          </li>
        ))}
      </ul>
      {readingHost && <p className="mt-2 text-xs text-slate-400">Reading {readingHost}…</p>}
      {lastRead && (
        <div className="mt-2">
          <SourceCard document={lastRead} onOpen={(d) => store.getState().openReader(d)} />
        </div>
      )}
    </section>
  );
}

export function FilesCard({ store }: StoreProp) {
  const results = useStore(store, (s) => s.results);
  const downloads = results.flatMap((r) => (r.download ? [r.download] : []));
  if (downloads.length === 0) return null;
  return (
    <section className={card} aria-label="Files">
      <p className="text-sm font-medium text-slate-100">Files ready · {plural(downloads.length, 'download')}</p>
      <ul className="mt-2 space-y-1">
        {downloads.map((file, i) => (
          <li key={`${file.filename}-${i}`} className="flex flex-wrap items-center gap-2 text-sm">
            {file.savedAt !== undefined && inDownloadsFolder(file.savedAt) ? (
              // Already in Downloads: a download would only write a second copy beside it.
              <span className="text-slate-100">{file.filename}</span>
            ) : (
              <a
                href={file.dataUrl}
                download={file.filename}
                onClick={(event) => {
                  event.preventDefault();
                  offerDataUrl(file.filename, file.dataUrl);
                }}
                className="text-indigo-300 underline hover:text-indigo-200"
              >
                {file.filename}
              </a>
            )}
            <span className="text-xs text-slate-400">{downloadSizeText(file.dataUrl)}</span>
            {file.savedAt !== undefined && <span className="break-all text-xs text-slate-400">saved to {file.savedAt}</span>}
          </li>
        ))}
      </ul>
    </section>
  );
}

export function StepScreenshots({ store }: StoreProp) {
  const results = useStore(store, (s) => s.results);
  const shots = results.filter((r) => r.screenshot).slice(-3);
  if (shots.length === 0) return null;
  return (
    <div className="grid gap-2">
      {shots.map((r, i) => (
        // eslint-disable-next-line @next/next/no-img-element -- data URLs, never optimised
        <img
          key={`${r.step_number}-${i}`}
          src={screenshotSource(r.screenshot!)}
          alt={`Step ${r.step_number} screenshot`}
          className="max-h-80 rounded-md border border-slate-800"
        />
      ))}
    </div>
  );
}

export function ScreenConsentCard({ store }: StoreProp) {
  const shown = useStore(store, (s) => s.screenConsent);
  if (!shown) return null;
  return (
    <section className={card} aria-label="Screen capture">
      <p className="text-sm text-slate-200">{TEXTS.screenConsent}</p>
      <div className="mt-3 flex gap-2">
        <button type="button" className={primaryButton} onClick={() => store.getState().decideScreenConsent(true)}>
          Allow capture
        </button>
        <button type="button" className={secondaryButton} onClick={() => store.getState().decideScreenConsent(false)}>
          Deny
        </button>
      </div>
    </section>
  );
}

export function QuestionsCard({ store }: StoreProp) {
  const questions = useStore(store, (s) => s.questions);
  // Ids of our own: a question's id comes from the model's answer and need not be a valid, unique element id.
  const fieldIds = useId();
  const [answers, setAnswers] = useState<string[]>([]);
  useEffect(() => setAnswers(questions ? questions.map(() => '') : []), [questions]);
  if (!questions) return null;

  const setAnswer = (i: number, value: string) => setAnswers((prev) => prev.map((a, j) => (j === i ? value : a)));
  const submit = () => store.getState().answerQuestions(answers);

  return (
    <section className={card} aria-label="Questions">
      <p className="text-sm font-medium text-slate-100">
        ORVANE needs {questions.length === 1 ? 'an answer' : 'a few details'} before continuing
      </p>
      <div className="mt-2 space-y-3">
        {questions.map((q, i) => (
          <div key={q.id} className="space-y-1">
            <label htmlFor={`${fieldIds}-answer-${i}`} className="block text-sm text-slate-200">
              {q.question}
            </label>
            {q.suggestions.length > 0 && (
              <div className="flex flex-wrap gap-1">
                {q.suggestions.map((suggestion) => (
                  <button
                    key={suggestion}
                    type="button"
                    onClick={() => setAnswer(i, suggestion)}
                    className="rounded-full border border-slate-700 px-2 py-0.5 text-xs text-slate-300 hover:bg-slate-800"
                  >
                    {suggestion}
                  </button>
                ))}
              </div>
            )}
            <input
              id={`${fieldIds}-answer-${i}`}
              aria-label={`Answer: ${q.question}`}
              value={answers[i] ?? ''}
              onChange={(event) => setAnswer(i, event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter') {
                  event.preventDefault();
                  submit();
                }
              }}
              className="w-full rounded-md border border-slate-700 bg-slate-950 px-2 py-1 text-sm text-slate-100"
            />
          </div>
        ))}
      </div>
      <div className="mt-3 flex gap-2">
        <button type="button" className={primaryButton} onClick={submit}>
          Send answers
        </button>
        <button type="button" className={secondaryButton} onClick={() => store.getState().skipQuestions()}>
          Skip
        </button>
      </div>
    </section>
  );
}

export function PlanCard({ store }: StoreProp) {
  const plan = useStore(store, (s) => s.planCard);
  if (!plan) return null;
  return (
    <section className={card} aria-label="Plan approval">
      <p className="text-sm font-medium text-slate-100">{TEXTS.reviewPlan}</p>
      {plan.summary && <p className="mt-1 text-sm text-slate-300">{plan.summary}</p>}
      <div className="mt-3 flex gap-2">
        <button type="button" className={primaryButton} onClick={() => store.getState().decidePlan(true)}>
          Approve &amp; run
        </button>
        <button type="button" className={secondaryButton} onClick={() => store.getState().decidePlan(false)}>
          Reject
        </button>
      </div>
    </section>
  );
}
