// Files picked or pasted into the input: images as data URLs, documents as
// bytes, within the count and size limits.
import { errorText } from '@/agent/errorText';
import { bytesToBase64 } from '@/agent/toolArgs';
import type { Attachment, PickedFile } from '../state';
import { MAX_ATTACHMENTS, MAX_DOCUMENT_BYTES, MAX_IMAGE_BYTES } from '../limits';
import { TEXTS, documentUnreadableText, tooLargeText } from '../texts';
import type { SliceContext } from './context';

const randomId = () => globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${Math.random().toString(36).slice(2, 10)}`;

function readAsDataUrl(type: string, buffer: ArrayBuffer): string {
  return `data:${type};base64,${bytesToBase64(new Uint8Array(buffer))}`;
}

export function createAttachmentsSlice({ deps, set, get }: SliceContext) {
  return {
    async attach(files: readonly PickedFile[]): Promise<void> {
      const reader = deps.reader();
      const usable = files.filter((f) => f.type.startsWith('image/') || reader.documentKind(f.name) !== null);
      if (usable.length === 0) return;
      const room = MAX_ATTACHMENTS - get().attachments.length;
      if (room <= 0) {
        set({ error: TEXTS.tooManyAttachments });
        return;
      }
      const batch = usable.slice(0, room);
      for (const file of batch) {
        const image = file.type.startsWith('image/');
        if (file.size > (image ? MAX_IMAGE_BYTES : MAX_DOCUMENT_BYTES)) {
          set({ error: tooLargeText(file.name, image ? '5 MB' : '25 MB') });
          return;
        }
      }
      const added: Attachment[] = [];
      for (const file of batch) {
        try {
          const buffer = await file.arrayBuffer();
          if (file.type.startsWith('image/')) {
            const dataUrl = readAsDataUrl(file.type, buffer);
            if (dataUrl.startsWith('data:image/')) added.push({ id: randomId(), name: file.name, kind: 'image', dataUrl });
          } else {
            added.push({ id: randomId(), name: file.name, kind: 'document', bytes: new Uint8Array(buffer) });
          }
        } catch (error) {
          set({ error: errorText(error, documentUnreadableText(file.name)) });
        }
      }
      // Another batch may have landed meanwhile: the limit still holds.
      const room2 = MAX_ATTACHMENTS - get().attachments.length;
      set({ attachments: [...get().attachments, ...added.slice(0, Math.max(0, room2))] });
    },

    removeAttachment: (id: string) => set({ attachments: get().attachments.filter((a) => a.id !== id) }),
  };
}
