'use client';

// The Activity tab: the backend agent runs of the signed-in user, read once
// when the tab opens, searched and filtered, grouped by day.
import { useEffect, useMemo, useState } from 'react';
import toast from 'react-hot-toast';
import { STATUS_FILTERS, filterTasks, type BackendTask, type StatusFilter } from '@/backend/activity';
import { signedIn } from '@/backend/account';
import { backendClient } from '@/backend/client';
import { dayGroupLabel } from '../shell/dayGroupLabel';
import { TaskCard, type TaskCardProps } from './TaskCard';

export interface ActivityViewProps {
  /** The history call; the backend client's when absent. */
  loadHistory?: () => Promise<unknown>;
  card?: Omit<TaskCardProps, 'task'>;
}

/** The history answer's tasks: its `tasks` list, or the answer itself when it is a list. */
function tasksOf(answer: unknown): BackendTask[] {
  const list = Array.isArray(answer) ? answer : (answer as { tasks?: unknown } | null)?.tasks;
  return Array.isArray(list) ? (list.filter((t) => typeof t === 'object' && t !== null) as BackendTask[]) : [];
}

// Without a session there is no history to read (and a refused read would end the session).
const readHistory = () => signedIn(backendClient(), () => backendClient().taskHistory())();

export function ActivityView({ loadHistory = readHistory, card }: ActivityViewProps) {
  const [tasks, setTasks] = useState<BackendTask[] | null>(null);
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<StatusFilter>('all');

  useEffect(() => {
    let live = true;
    loadHistory().then(
      (answer) => live && setTasks(tasksOf(answer)),
      () => live && setTasks([]),
    );
    return () => {
      live = false;
    };
  }, [loadHistory]);

  const kept = useMemo(() => filterTasks(tasks ?? [], search, filter), [tasks, search, filter]);
  const groups = useMemo(() => {
    const byDay: Array<{ label: string; tasks: BackendTask[] }> = [];
    for (const task of kept) {
      const label = dayGroupLabel(task.created_at ?? '');
      const existing = byDay.find((g) => g.label === label);
      if (existing) existing.tasks.push(task);
      else byDay.push({ label, tasks: [task] });
    }
    return byDay;
  }, [kept]);

  return (
    <div className="space-y-4">
      <h2 className="text-lg font-semibold text-ink1">Activity</h2>
      <p className="text-sm text-ink2">
        Backend agent runs, one row per executed task. Chat turns live under Chats — continue any conversation from there.
      </p>
      <div className="flex flex-wrap items-center gap-2">
        <input
          aria-label="Search tasks"
          placeholder="Search tasks…"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
          className="min-w-[12rem] flex-1 rounded-md border border-line2 bg-canvas px-2 py-1 text-sm text-ink1"
        />
        <div role="group" aria-label="Filter by status" className="flex gap-1">
          {STATUS_FILTERS.map((f) => (
            <button
              key={f.id}
              type="button"
              aria-pressed={filter === f.id}
              onClick={() => setFilter(f.id)}
              className={`rounded-md px-2 py-1 text-xs ${filter === f.id ? 'bg-brand-soft text-brand' : 'text-ink2 hover:bg-soft'}`}
            >
              {f.label}
            </button>
          ))}
        </div>
        <span className="text-xs text-ink3" data-testid="task-count">
          {`${kept.length} ${kept.length === 1 ? 'task' : 'tasks'}`}
        </span>
      </div>
      {tasks === null ? (
        <div aria-busy="true" className="space-y-2">
          {[0, 1, 2, 3].map((n) => (
            <div key={n} data-testid="task-placeholder" className="h-14 animate-pulse rounded-lg bg-soft" />
          ))}
        </div>
      ) : kept.length === 0 ? (
        <div className="py-10 text-center">
          <p className="text-sm font-medium text-ink1">{tasks.length === 0 ? 'No tasks yet' : 'No matching tasks'}</p>
          <p className="text-xs text-ink2">
            {tasks.length === 0 ? 'Tasks you run will appear here.' : 'Try adjusting your search or filter.'}
          </p>
        </div>
      ) : (
        groups.map((group) => (
          <section key={group.label} aria-label={group.label} className="space-y-2">
            <h3 className="text-xs font-medium uppercase tracking-wide text-ink3">{group.label}</h3>
            {group.tasks.map((task) => (
              <TaskCard key={task.id} task={task} notify={(text) => toast(text)} {...card} />
            ))}
          </section>
        ))
      )}
    </div>
  );
}
