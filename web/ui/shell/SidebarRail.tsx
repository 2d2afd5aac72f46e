'use client';

// The collapsed sidebar: one icon button per tab in a 64 px column.
import { SHELL_TABS, type ShellTab } from './tabs';
import { UpdateSlot } from './updateSlot';
import type { ReactNode } from 'react';
import { PluginsIcon } from '../common/icons';

const ICONS: Record<ShellTab, ReactNode> = { home: '⌂', plugins: <PluginsIcon />, 'chat-history': '☰', history: '◷', settings: '⚙' };

export interface SidebarRailProps {
  activeTab: ShellTab;
  onTabChange: (tab: ShellTab) => void;
  onNewTask: () => void;
  onExpand: () => void;
}

export function SidebarRail({ activeTab, onTabChange, onNewTask, onExpand }: SidebarRailProps) {
  return (
    <aside className="flex h-full w-16 shrink-0 flex-col items-center gap-1 border-r border-line bg-soft py-3 text-ink1" aria-label="Sidebar">
      <button type="button" onClick={onNewTask} title="New task" aria-label="New task" className="mb-2 h-9 w-9 rounded-lg bg-brand text-white">
        +
      </button>
      <nav aria-label="Destinations" className="flex flex-col items-center gap-1">
        {SHELL_TABS.map((tab) => (
          <button
            key={tab.id}
            type="button"
            title={tab.label}
            aria-label={tab.label}
            aria-current={activeTab === tab.id ? 'page' : undefined}
            onClick={() => onTabChange(tab.id)}
            className={`h-9 w-9 rounded-md ${activeTab === tab.id ? 'bg-brand-soft' : 'hover:bg-sec'}`}
          >
            <span aria-hidden="true">{ICONS[tab.id]}</span>
          </button>
        ))}
      </nav>
      <UpdateSlot compact className="mt-auto" />
      <button type="button" onClick={onExpand} title="Expand sidebar" aria-label="Expand sidebar" className="h-9 w-9 rounded-md hover:bg-sec">
        »
      </button>
    </aside>
  );
}
