// Shared set-up for page unit tests: the toolbox the page installs at start-up,
// and a clean host bridge before each test.
import { afterEach } from 'vitest';
import { installTools } from '@/agent/registry';
import { TOOLBOX } from '@/app/toolbox';
import { uninstallFakeBridge } from './fakeBridge';

installTools(TOOLBOX);

afterEach(() => {
  uninstallFakeBridge();
});
