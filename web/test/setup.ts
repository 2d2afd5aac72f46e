// Shared set-up for page unit tests: the toolbox the page installs at start-up,
// stand-ins in the page's other seams, the Markdown renderer it loads right
// after its first screen, and a clean host bridge before each test.
import { afterEach } from 'vitest';
import { configure } from '@testing-library/react';
import { installTools } from '@/agent/registry';
import { TOOLBOX } from '@/app/toolbox';
import { loadMarkdown } from '@/ui/common/markdownLoader';
import { uninstallFakeBridge } from './fakeBridge';
import { plugPlaceholders } from './seamPlaceholders';

installTools(TOOLBOX);
plugPlaceholders();
await loadMarkdown();

// findBy/waitFor give up after one second by default; a loaded machine needs longer.
configure({ asyncUtilTimeout: 30_000 });

// jsdom has no matchMedia; the notification layer asks it about reduced motion.
if (typeof window !== 'undefined' && typeof window.matchMedia !== 'function') {
  window.matchMedia = (query: string) =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addEventListener: () => {},
      removeEventListener: () => {},
      addListener: () => {},
      removeListener: () => {},
      dispatchEvent: () => false,
    }) as MediaQueryList;
}

afterEach(() => {
  uninstallFakeBridge();
});
