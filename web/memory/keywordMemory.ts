// The keyword memory: short facts that finished task runs distil, kept in the
// web view's IndexedDB and matched by shared words weighted by rarity,
// freshness and use. Every read takes all records and filters here: the store
// stays small (a few facts per run) and the scoring needs every candidate.
// A missing or broken IndexedDB turns the memory off; nothing here throws to
// a caller except the raw request helpers.
import type { MemoryRecord } from './types';

export const MEMORY_DB_NAME = 'orvane-memory';
export const MEMORY_DB_VERSION = 1;
export const MEMORY_STORE = 'memories';
export const RECALL_LIMIT = 6;
export const RECALL_SCORE_FLOOR = 0.15;
export const FRESHNESS_HALF_LIFE_MS = 3_888_000_000;

const STOP_WORDS = new Set([
  'a', 'an', 'and', 'are', 'as', 'at', 'be', 'but', 'by', 'can', 'do', 'for', 'from', 'has', 'have', 'i', 'if',
  'in', 'is', 'it', 'me', 'my', 'of', 'on', 'or', 'that', 'the', 'this', 'to', 'was', 'what', 'when', 'with',
  'you', 'your',
]);

/** The words of `text` that matching counts; duplicates stay. */
export function tokenizeMemoryText(text: string): string[] {
  return text
    .toLowerCase()
    .split(/[^a-z0-9+#.-]+/)
    .filter((piece) => piece.length > 1 && !STOP_WORDS.has(piece) && /[a-z0-9+#]/.test(piece));
}

/** A random UUID when the web view has one, else a time-and-random id. */
export function newMemoryId(): string {
  const uuid = globalThis.crypto?.randomUUID;
  if (typeof uuid === 'function') return uuid.call(globalThis.crypto);
  return `mem_${Date.now()}_${Math.random().toString(36).slice(2, 10)}`;
}

/** Absent, null and the empty text all mean global. */
const normalScope = (scope: string | null | undefined): string | undefined => (scope ? scope : undefined);

/** Rejects with the request's own error, else the generic sentence. */
function settle<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error('Memory operation failed'));
  });
}

function finished(tx: IDBTransaction): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    tx.oncomplete = () => resolve();
    const fail = () => reject(tx.error ?? new Error('Memory operation failed'));
    tx.onerror = fail;
    tx.onabort = fail;
  });
}

function openMemoryDatabase(factory: IDBFactory | undefined): Promise<IDBDatabase> {
  if (!factory) return Promise.reject(new Error('IndexedDB is unavailable in this environment'));
  return new Promise<IDBDatabase>((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = factory.open(MEMORY_DB_NAME, MEMORY_DB_VERSION);
    } catch (error) {
      reject(error);
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      const store = db.objectStoreNames.contains(MEMORY_STORE)
        ? request.transaction!.objectStore(MEMORY_STORE)
        : db.createObjectStore(MEMORY_STORE, { keyPath: 'id' });
      if (!store.indexNames.contains('scope')) store.createIndex('scope', 'scope', { unique: false });
      if (!store.indexNames.contains('kind')) store.createIndex('kind', 'kind', { unique: false });
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error('Failed to open memory database'));
    request.onblocked = () => reject(new Error('Failed to open memory database'));
  });
}

/** A stored value as a record, or null when it is not one of ours. */
function asRecord(value: unknown): MemoryRecord | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Partial<MemoryRecord>;
  if (typeof v.id !== 'string' || typeof v.content !== 'string') return null;
  const number = (n: unknown) => (typeof n === 'number' && Number.isFinite(n) ? n : 0);
  const record: MemoryRecord = {
    id: v.id,
    kind: typeof v.kind === 'string' ? v.kind : 'outcome',
    content: v.content,
    createdAt: number(v.createdAt),
    lastAccessedAt: number(v.lastAccessedAt),
    accessCount: number(v.accessCount),
    pinned: v.pinned === true,
    tokens: Array.isArray(v.tokens) ? v.tokens.filter((t): t is string => typeof t === 'string') : tokenizeMemoryText(v.content),
  };
  const scope = normalScope(v.scope);
  if (scope !== undefined) record.scope = scope;
  return record;
}

const records = (values: unknown[]): MemoryRecord[] =>
  values.map(asRecord).filter((r): r is MemoryRecord => r !== null);

function matchDuplicate(all: MemoryRecord[], content: string, scope: string | undefined): MemoryRecord | null {
  const wanted = content.toLowerCase();
  return all.find((r) => r.scope === scope && r.content.toLowerCase() === wanted) ?? null;
}

/** The freshness-and-use score of `record` for the query words; 0 when no word matches. */
export function scoreRecord(
  record: MemoryRecord,
  queryTokens: readonly string[],
  docFrequency: ReadonlyMap<string, number>,
  candidateCount: number,
  now: number,
): number {
  const own = new Set(record.tokens);
  let matched = 0;
  for (const token of queryTokens) {
    if (own.has(token)) matched += Math.log(1 + candidateCount / docFrequency.get(token)!);
  }
  if (matched === 0) return 0;
  const base = matched / (queryTokens.length * Math.log(1 + Math.max(1, candidateCount)));
  const age = now - record.lastAccessedAt;
  const freshness = record.pinned || age <= 0 ? 1 : 0.5 ** (age / FRESHNESS_HALF_LIFE_MS);
  return base * (0.7 + 0.3 * freshness) + Math.min(record.accessCount, 10) / 100;
}

export interface RememberInput {
  kind: string;
  content: string;
  scope?: string;
  pinned?: boolean;
}

export interface RecallOptions {
  /** The conversation id; without one every record is a candidate. */
  scope?: string;
  limit?: number;
}

export interface KeywordMemoryOptions {
  /** The IndexedDB factory; the web view's own by default. */
  indexedDB?: () => IDBFactory | undefined;
  now?: () => number;
  newId?: () => string;
}

export class KeywordMemory {
  private readonly factory: () => IDBFactory | undefined;
  private readonly now: () => number;
  private readonly newId: () => string;
  private opening: Promise<IDBDatabase> | null = null;

  constructor(options: KeywordMemoryOptions = {}) {
    this.factory = options.indexedDB ?? (() => (typeof indexedDB === 'undefined' ? undefined : indexedDB));
    this.now = options.now ?? Date.now;
    this.newId = options.newId ?? newMemoryId;
  }

  /** The open database, or null without IndexedDB or when opening fails (the next call tries again). */
  async db(): Promise<IDBDatabase | null> {
    if (!this.opening) {
      const attempt = openMemoryDatabase(this.factory()).then((db) => {
        // Another tab upgrading, or the browser closing the database, ends
        // this connection: forget it so the next call opens a fresh one.
        const forget = () => {
          if (this.opening === attempt) this.opening = null;
        };
        db.onversionchange = () => {
          db.close();
          forget();
        };
        db.onclose = forget;
        return db;
      });
      attempt.catch(() => {
        if (this.opening === attempt) this.opening = null;
      });
      this.opening = attempt;
    }
    try {
      return await this.opening;
    } catch {
      return null;
    }
  }

  /** Stores a fact, or refreshes the same fact already stored in that scope. */
  async remember(input: RememberInput): Promise<MemoryRecord | null> {
    const content = input.content.trim();
    if (!content) return null;
    const db = await this.db();
    if (!db) return null;
    const scope = normalScope(input.scope);
    const now = this.now();
    // Look-up and write share one read-write transaction, so two overlapping
    // calls with the same fact cannot both add it.
    let answer: MemoryRecord | null = null;
    try {
      const tx = db.transaction(MEMORY_STORE, 'readwrite');
      const store = tx.objectStore(MEMORY_STORE);
      const done = finished(tx);
      const read = store.getAll();
      read.onsuccess = () => {
        answer = this.merged(matchDuplicate(records(read.result), content, scope), input, content, scope, now);
        store.put(answer);
      };
      await done;
    } catch {
      return null;
    }
    return answer;
  }

  /** The stored record of that scope holding the same content, letter case ignored. */
  async findDuplicate(db: IDBDatabase, content: string, scope?: string): Promise<MemoryRecord | null> {
    const all = records(await settle(db.transaction(MEMORY_STORE, 'readonly').objectStore(MEMORY_STORE).getAll()));
    return matchDuplicate(all, content.trim(), normalScope(scope));
  }

  /** The records best matching `query`, each with its score, best first. */
  async recall(query: string, options: RecallOptions = {}): Promise<MemoryRecord[]> {
    const limit = options.limit ?? RECALL_LIMIT;
    const db = await this.db();
    if (!db) return [];
    const queryTokens = tokenizeMemoryText(query);
    if (queryTokens.length === 0) return [];
    let all: MemoryRecord[];
    try {
      all = await this.readAll(db);
    } catch {
      return [];
    }
    const scope = normalScope(options.scope);
    const candidates =
      options.scope === undefined ? all : all.filter((r) => r.scope === undefined || r.scope === scope);
    if (candidates.length === 0) return [];

    const docFrequency = new Map<string, number>();
    for (const record of candidates) {
      for (const token of new Set(record.tokens)) docFrequency.set(token, (docFrequency.get(token) ?? 0) + 1);
    }
    const now = this.now();
    const found = candidates
      .map((record) => ({ ...record, score: scoreRecord(record, queryTokens, docFrequency, candidates.length, now) }))
      .filter((r) => r.score >= RECALL_SCORE_FLOOR)
      .sort((a, b) => b.score - a.score)
      .slice(0, Math.max(0, limit));
    if (found.length > 0) void this.touch(found.map((r) => r.id));
    return found;
  }

  /** Marks records as used now; failures are ignored. */
  async touch(ids: readonly string[]): Promise<void> {
    if (ids.length === 0) return;
    const db = await this.db();
    if (!db) return;
    try {
      const tx = db.transaction(MEMORY_STORE, 'readwrite');
      const store = tx.objectStore(MEMORY_STORE);
      const done = finished(tx);
      const now = this.now();
      for (const id of ids) {
        const read = store.get(id);
        read.onsuccess = () => {
          const record = asRecord(read.result);
          if (record) store.put({ ...record, lastAccessedAt: now, accessCount: record.accessCount + 1 });
        };
      }
      await done;
    } catch {
      // A lost touch only costs a little freshness.
    }
  }

  async forget(id: string): Promise<void> {
    const db = await this.db();
    if (!db) return;
    const tx = db.transaction(MEMORY_STORE, 'readwrite');
    const done = finished(tx);
    tx.objectStore(MEMORY_STORE).delete(id);
    await done;
  }

  /** All records, or only those of exactly `scope`; most recently used first. */
  async list(scope?: string): Promise<MemoryRecord[]> {
    const db = await this.db();
    if (!db) return [];
    const all = await this.readAll(db);
    const wanted = normalScope(scope);
    const chosen = scope === undefined ? all : all.filter((r) => r.scope === wanted);
    return chosen.sort((a, b) => b.lastAccessedAt - a.lastAccessedAt);
  }

  async clear(): Promise<void> {
    const db = await this.db();
    if (!db) return;
    const tx = db.transaction(MEMORY_STORE, 'readwrite');
    const done = finished(tx);
    tx.objectStore(MEMORY_STORE).clear();
    await done;
  }

  /** The duplicate refreshed, or a new record. */
  private merged(
    existing: MemoryRecord | null,
    input: RememberInput,
    content: string,
    scope: string | undefined,
    now: number,
  ): MemoryRecord {
    if (existing) {
      return {
        ...existing,
        lastAccessedAt: now,
        accessCount: existing.accessCount + 1,
        pinned: existing.pinned || input.pinned === true,
      };
    }
    const record: MemoryRecord = {
      id: this.newId(),
      kind: input.kind,
      content,
      createdAt: now,
      lastAccessedAt: now,
      accessCount: 0,
      pinned: input.pinned === true,
      tokens: tokenizeMemoryText(content),
    };
    if (scope !== undefined) record.scope = scope;
    return record;
  }

  private async readAll(db: IDBDatabase): Promise<MemoryRecord[]> {
    return records(await settle(db.transaction(MEMORY_STORE, 'readonly').objectStore(MEMORY_STORE).getAll()));
  }
}

/** The page's one keyword memory. */
export const keywordMemory = new KeywordMemory();
