// Reads the repository's VERSION file: the one place the version is written.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

export const appVersion = readFileSync(path.join(here, '..', 'VERSION'), 'utf8').trim();
