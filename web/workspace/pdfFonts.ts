// Unicode fonts for PDF export: Inter in the per-script files the page already
// ships, regular and bold. This module is imported only when a document has a
// character the standard PDF fonts cannot encode, so the bytes stay out of
// every other load. Each import is the file as a base64 data URL.
import latin400 from '@fontsource/inter/files/inter-latin-400-normal.woff?inline';
import latinExt400 from '@fontsource/inter/files/inter-latin-ext-400-normal.woff?inline';
import greek400 from '@fontsource/inter/files/inter-greek-400-normal.woff?inline';
import greekExt400 from '@fontsource/inter/files/inter-greek-ext-400-normal.woff?inline';
import cyrillic400 from '@fontsource/inter/files/inter-cyrillic-400-normal.woff?inline';
import cyrillicExt400 from '@fontsource/inter/files/inter-cyrillic-ext-400-normal.woff?inline';
import vietnamese400 from '@fontsource/inter/files/inter-vietnamese-400-normal.woff?inline';
import latin700 from '@fontsource/inter/files/inter-latin-700-normal.woff?inline';
import latinExt700 from '@fontsource/inter/files/inter-latin-ext-700-normal.woff?inline';
import greek700 from '@fontsource/inter/files/inter-greek-700-normal.woff?inline';
import greekExt700 from '@fontsource/inter/files/inter-greek-ext-700-normal.woff?inline';
import cyrillic700 from '@fontsource/inter/files/inter-cyrillic-700-normal.woff?inline';
import cyrillicExt700 from '@fontsource/inter/files/inter-cyrillic-ext-700-normal.woff?inline';
import vietnamese700 from '@fontsource/inter/files/inter-vietnamese-700-normal.woff?inline';
import fontkit from '@pdf-lib/fontkit';

export { fontkit };

export type FontWeight = 'regular' | 'bold';

/** One font file: its weight, the code points it has and its bytes. */
export interface UnicodeFont {
  weight: FontWeight;
  characters: ReadonlySet<number>;
  bytes: Uint8Array;
}

const FILES: Record<FontWeight, string[]> = {
  regular: [latin400, latinExt400, greek400, greekExt400, cyrillic400, cyrillicExt400, vietnamese400],
  bold: [latin700, latinExt700, greek700, greekExt700, cyrillic700, cyrillicExt700, vietnamese700],
};

function dataUrlBytes(url: string): Uint8Array {
  const binary = atob(url.slice(url.indexOf(',') + 1));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

let fonts: UnicodeFont[] | null = null;

/** Every font file, regular ones first, each parsed once per page load. */
export function unicodeFonts(): UnicodeFont[] {
  fonts ??= (['regular', 'bold'] as const).flatMap((weight) =>
    FILES[weight].map((url) => {
      const bytes = dataUrlBytes(url);
      return { weight, bytes, characters: new Set(fontkit.create(bytes).characterSet) };
    }),
  );
  return fonts;
}
