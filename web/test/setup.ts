// Shared set-up for page unit tests: a clean host bridge before each test.
import { afterEach } from 'vitest';
import { uninstallFakeBridge } from './fakeBridge';

afterEach(() => {
  uninstallFakeBridge();
});
