// Reading the links and documents of a message, and the web sources the user
// opens from the sources card into the reader drawer.
import { errorText } from '@/agent/errorText';
import { displayHost, type ResearchDocument, type ResearchReader } from '@/research/reader';
import type { Attachment, UnreadLink } from '../state';
import { MAX_LINKS_READ, TEXTS, documentUnreadableText, unreadLinkNote } from '../views';
import type { SliceContext } from './context';

export function createSourcesSlice({ deps, set, get }: SliceContext) {
  return {
    async readSources(
      reader: ResearchReader,
      messageIdRead: string,
      text: string,
      documents: Array<Extract<Attachment, { kind: 'document' }>>,
      isCurrent: () => boolean,
    ): Promise<ResearchDocument[]> {
      const read: ResearchDocument[] = [];
      const urls = reader.extractUrls(text).slice(0, MAX_LINKS_READ);
      // A link that cannot be read is that link's affair, noted on its chip: the
      // turn goes on without it (the agent may still open it in its browser).
      const unread: UnreadLink[] = [];
      for (const url of urls) {
        try {
          read.push(await reader.readUrl(url));
        } catch (error) {
          unread.push({ url, note: unreadLinkNote(errorText(error, TEXTS.linkUnreadable)) });
        }
      }
      if (unread.length > 0 && isCurrent()) {
        set({ unreadLinks: { ...get().unreadLinks, [messageIdRead]: unread } });
      }
      for (const document of documents) {
        try {
          read.push(await reader.readAttachment(document.name, document.bytes));
        } catch (error) {
          if (isCurrent()) set({ error: errorText(error, documentUnreadableText(document.name)) });
        }
      }
      if (read.length > 0 && isCurrent()) {
        set({ readSources: { ...get().readSources, [messageIdRead]: read } });
      }
      return read;
    },

    async openWebSource(url: string): Promise<void> {
      const known = get().webReads[url];
      if (known) {
        set({ lastWebRead: known, reader: known });
        return;
      }
      set({ readingHost: displayHost(url) ?? url });
      try {
        const document = await deps.reader().readUrl(url);
        set({ webReads: { ...get().webReads, [url]: document }, lastWebRead: document, reader: document });
      } catch (error) {
        set({ error: errorText(error, TEXTS.linkUnreadable) });
      } finally {
        set({ readingHost: null });
      }
    },

    openReader: (document: ResearchDocument) => set({ reader: document }),
    closeReader: () => set({ reader: null }),
  };
}
