// What a gallery search finds. Every word of the search must match, each
// fuzzily: in the dump's title (Fuse.js, as a single word always did), or in
// the names and types of the elements the dump holds. Dumps whose title
// matches every word come first, best first; then those that need their
// contents for some word. A score is the mean of the words' scores (0 is a
// perfect match).
//
// Indexes are built once for a set of dumps and each word's matches are
// kept, so that a key typed at the end of a search only searches its word.

export const TITLE_OPTIONS = { includeScore: true, threshold: 0.6, keys: ['title'] };
// Element names and types are many and short: only close matches count.
const CONTENT_OPTIONS = { includeScore: true, threshold: 0.3 };

// An element's label as the framework dumps it: its type (the pipeline's in
// angle brackets), a line break, its name. A pad's label has its flags in
// brackets on the second line.
const ELEMENT_LABEL = /\blabel="<?([A-Za-z_][\w:.-]*)>?\\n([^"\\[][^"\\]*)/g;

/** The types and names of the elements a DOT text describes, each once. */
export function dumpWords(content) {
  const words = new Set();
  for (const [, type, name] of content.matchAll(ELEMENT_LABEL)) {
    words.add(type);
    words.add(name);
  }
  return Array.from(words);
}

/** The words of a search text. */
export function searchWords(query) {
  return query.trim().split(/\s+/).filter(Boolean);
}

export class GalleryMatcher {
  /** `items` are { title, words() } with words() the dump's element names and types. */
  constructor(items) {
    this.items = items;
    this.titles = items.map((item) => ({ title: item.title }));
    this.titleFuse = new Fuse(this.titles, TITLE_OPTIONS, Fuse.createIndex(TITLE_OPTIONS.keys, this.titles));
    this.tokenIndex = null;
    this.byTitle = new Map();
    this.byContent = new Map();
  }

  /**
   * The matching items for `query`: [{ index, score, byName }], those whose
   * title matches every word first, each part best first; ties keep the
   * order of the first word's title matches, then the items' order.
   */
  search(query) {
    const words = searchWords(query);
    if (!words.length) return [];
    const titleScores = words.map((word) => this.titleMatches(word));
    const found = [];
    const first = titleScores[0];
    for (const [index, score] of first) {
      let total = score;
      let all = true;
      for (let w = 1; w < words.length && all; w += 1) {
        const other = titleScores[w].get(index);
        if (other === undefined) all = false;
        else total += other;
      }
      if (all) found.push({ index, score: total / words.length, byName: true });
    }
    const named = new Set(found.map((m) => m.index));
    const contentScores = words.map((word) => this.contentMatches(word));
    const others = new Set();
    for (const scores of contentScores) for (const index of scores.keys()) if (!named.has(index)) others.add(index);
    const byContent = [];
    for (const index of others) {
      let total = 0;
      let all = true;
      for (let w = 0; w < words.length && all; w += 1) {
        const best = Math.min(titleScores[w].get(index) ?? Infinity, contentScores[w].get(index) ?? Infinity);
        if (best === Infinity) all = false;
        else total += best;
      }
      if (all) byContent.push({ index, score: total / words.length, byName: false });
    }
    const stable = (list) => list.map((m, order) => ({ m, order }))
      .sort((a, b) => a.m.score - b.m.score || a.order - b.order).map(({ m }) => m);
    byContent.sort((a, b) => a.index - b.index);
    return [...stable(found), ...stable(byContent)];
  }

  /** The title scores of one word, by item index, in Fuse.js's order. */
  titleMatches(word) {
    let scores = this.byTitle.get(word);
    if (!scores) {
      scores = new Map(this.titleFuse.search(word).map((r) => [r.refIndex, r.score]));
      this.byTitle.set(word, scores);
    }
    return scores;
  }

  /** The best score of one word among each item's element names and types, by item index. */
  contentMatches(word) {
    let scores = this.byContent.get(word);
    if (!scores) {
      const { tokens, fuse, holders } = this.tokens();
      scores = new Map();
      for (const result of fuse.search(word)) {
        for (const index of holders.get(tokens[result.refIndex])) {
          if (!(scores.get(index) <= result.score)) scores.set(index, result.score);
        }
      }
      this.byContent.set(word, scores);
    }
    return scores;
  }

  /** Every element name and type once, with the items that hold it. */
  tokens() {
    if (!this.tokenIndex) {
      const holders = new Map();
      this.items.forEach((item, index) => {
        for (const word of item.words()) {
          let list = holders.get(word);
          if (!list) holders.set(word, (list = []));
          list.push(index);
        }
      });
      const tokens = Array.from(holders.keys());
      this.tokenIndex = { tokens, holders, fuse: new Fuse(tokens, CONTENT_OPTIONS) };
    }
    return this.tokenIndex;
  }

  /** How one item matches `query` on its own: { score, byName }, or null. */
  static matchOne(item, query) {
    return new GalleryMatcher([item]).search(query)[0] ?? null;
  }
}
