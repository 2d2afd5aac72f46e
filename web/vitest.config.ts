import { defineConfig } from 'vitest/config';
import path from 'node:path';
import { appVersion } from './version.mjs';

export default defineConfig({
  resolve: { alias: { '@': path.resolve(__dirname) } },
  esbuild: { jsx: 'automatic' },
  test: {
    env: { NEXT_PUBLIC_ORVANE_VERSION: appVersion },
    environment: 'jsdom',
    globals: true,
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**', 'out/**', '.next/**'],
    setupFiles: ['./test/setup.ts'],
    // Limits catch hangs, not slowness: a loaded CI machine runs jsdom suites
    // several times slower than a quiet one.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
