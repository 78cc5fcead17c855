// The SVG of every DOT text laid out before, kept in the browser's IndexedDB
// so that a reload, a second page or a reopened overlay never lays the same
// dump out again. Keyed by a hash of the text; bounded in size, the oldest
// layouts go first. When IndexedDB is not there, nothing is kept.

const DATABASE = 'tavdots-layouts';
const LAYOUTS = 'layouts';
const TOTALS = 'totals';
const STORED_INDEX = 'stored';

// Renderer, the faces labels are measured in (graph-fonts.js) and output
// form: a change of any makes earlier layouts stale.
const KEY_PREFIX = 'viz-3.11.0/fonts-arial-courier-times/svg+png';

/** A hash of the text: two independent 32-bit multiplicative hashes and its length. */
export function contentKey(text) {
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  const hex = (n) => (n >>> 0).toString(16).padStart(8, '0');
  return `${KEY_PREFIX}/${hex(h2)}${hex(h1)}/${text.length}`;
}

function request(req) {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

class LayoutCache {
  constructor() {
    // Bytes of layouts kept at most (a text counts its characters).
    this.limit = 128 * 1024 * 1024;
    this.database = null;
    // Insertion order across pages: the time, made unique.
    this.lastStored = 0;
  }

  open() {
    if (!this.database) {
      this.database = new Promise((resolve) => {
        if (typeof indexedDB === 'undefined') {
          resolve(null);
          return;
        }
        const req = indexedDB.open(DATABASE, 1);
        req.onupgradeneeded = () => {
          const layouts = req.result.createObjectStore(LAYOUTS, { keyPath: 'key' });
          layouts.createIndex(STORED_INDEX, 'stored');
          req.result.createObjectStore(TOTALS);
        };
        req.onsuccess = () => resolve(req.result);
        req.onerror = () => {
          console.warn(`Layouts are not kept: ${req.error}`);
          resolve(null);
        };
        req.onblocked = () => resolve(null);
      });
    }
    return this.database;
  }

  /** The layout kept for `key`, { svg, preview }, or undefined. */
  async get(key) {
    try {
      const db = await this.open();
      if (!db) return undefined;
      const record = await request(db.transaction(LAYOUTS).objectStore(LAYOUTS).get(key));
      return record && { svg: record.svg, preview: record.preview ?? undefined };
    } catch (error) {
      console.warn(`Reading a kept layout failed: ${error}`);
      return undefined;
    }
  }

  /**
   * Keeps `svg` (a Blob or a text) and its `preview` picture (a Blob, may be
   * omitted) for `key`, then drops the oldest layouts beyond the limit.
   */
  async put(key, svg, preview = undefined) {
    const cost = (typeof svg === 'string' ? svg.length : svg.size) + (preview?.size ?? 0);
    if (cost > this.limit) return;
    try {
      const db = await this.open();
      if (!db) return;
      this.lastStored = Math.max(Date.now(), this.lastStored + 1);
      const tx = db.transaction([LAYOUTS, TOTALS], 'readwrite');
      const layouts = tx.objectStore(LAYOUTS);
      const totals = tx.objectStore(TOTALS);
      const [previous, total = 0] = await Promise.all([request(layouts.get(key)), request(totals.get('size'))]);
      let size = total - (previous?.size ?? 0) + cost;
      layouts.put({ key, svg, preview, size: cost, stored: this.lastStored });
      if (size > this.limit) {
        const cursors = layouts.index(STORED_INDEX).openCursor();
        await new Promise((resolve, reject) => {
          cursors.onerror = () => reject(cursors.error);
          cursors.onsuccess = () => {
            const cursor = cursors.result;
            if (!cursor || size <= this.limit) {
              resolve();
              return;
            }
            if (cursor.value.key !== key) {
              size -= cursor.value.size;
              cursor.delete();
            }
            cursor.continue();
          };
        });
      }
      totals.put(size, 'size');
      await new Promise((resolve, reject) => {
        tx.oncomplete = resolve;
        tx.onerror = () => reject(tx.error);
        tx.onabort = () => reject(tx.error);
      });
    } catch (error) {
      console.warn(`Keeping a layout failed: ${error}`);
    }
  }
}

export const layoutCache = new LayoutCache();
