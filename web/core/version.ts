// The app's version, written once in the repository's VERSION file; the page's
// build (next.config.mjs) and its tests (vitest.config.ts) put it here.
export const APP_VERSION: string = process.env.NEXT_PUBLIC_ORVANE_VERSION ?? '';
