// A value a lower layer leaves for the page to supply: the reader the Command
// Center reads links through, the memory a chat turn recalls from, and the
// like. The page plugs each one once, from its list in app/seams.ts; a seam
// nobody plugged fails loudly at its first use rather than answering
// something plausible, and every seam made is listed so a test can hold the
// running page to plugging them all.

export interface Seam<T> {
  readonly name: string;
  /** The plugged value; throws while nothing is plugged. */
  get(): T;
  plug(value: T): void;
  isPlugged(): boolean;
}

const made: Seam<unknown>[] = [];

/** A seam named for the sentence its first unplugged use throws. */
export function createSeam<T>(name: string): Seam<T> {
  let value: { current: T } | null = null;
  const seam: Seam<T> = {
    name,
    get() {
      if (!value) throw new Error(`The ${name} is not plugged in.`);
      return value.current;
    },
    plug(next) {
      value = { current: next };
    },
    isPlugged: () => value !== null,
  };
  made.push(seam as Seam<unknown>);
  return seam;
}

/** Every seam made so far, in the order their modules loaded. */
export function everySeam(): readonly Seam<unknown>[] {
  return made;
}
