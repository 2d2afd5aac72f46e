// Puts pdf.js's worker beside the page so it is served from the app's own
// origin at /pdf.worker.min.mjs (the page may not load scripts from elsewhere).
import { copyFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
mkdirSync(path.join(web, 'public'), { recursive: true });
copyFileSync(
  path.join(web, 'node_modules/pdfjs-dist/legacy/build/pdf.worker.min.mjs'),
  path.join(web, 'public/pdf.worker.min.mjs'),
);
