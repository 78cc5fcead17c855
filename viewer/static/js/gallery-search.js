// Ordering and search of the gallery's entries: newest first without a
// search text, else the matches of the search (gallery-matcher.js: every
// word, in the title or the dump's elements), best first, and nothing else.
// Folder bars show the number of matches, and folders open while they hold
// matches.
import { entryPreview, entryTitle, isShown, pipelinesDiv, searchBox, showEntry } from './gallery-page.js';
import { scheduleWindows, watchPreviews } from './gallery-previews.js';
import { syncFolderKeys } from './gallery-keyboard.js';
import { GalleryMatcher, dumpWords } from './gallery-matcher.js';

// The search text that the current order and visibility of the entries were
// computed for. While it matches the search box, an added entry is put in its
// place directly instead of re-sorting the whole gallery.
let orderedFor = null;

// The entries and their matcher, made at the first search after the entries
// changed: typing reuses its indexes and the matches of the words before.
let catalogue = null;

/** The entries changed (added, removed, new contents): the next search indexes them anew. */
export function noteEntriesChanged() {
  catalogue = null;
  readWordsWhenIdle();
}

function searchCatalogue() {
  if (!catalogue) {
    const entries = Array.from(pipelinesDiv().querySelectorAll('.pipelineDiv'));
    catalogue = { entries, matcher: new GalleryMatcher(entries.map(searchItem)) };
  }
  return catalogue;
}

/** What the search reads of an entry: its title, and its dump's element names and types. */
function searchItem(entry) {
  return { title: entryTitle(entry), words: () => entryWords(entry) };
}

function entryWords(entry) {
  const dot = entryPreview(entry).dot_info;
  if (entry.searchWordsOf !== dot) {
    entry.searchWords = dumpWords(dot.content);
    entry.searchWordsOf = dot;
  }
  return entry.searchWords;
}

// The words of new dumps are read while the page is idle, so that the
// first search does not read thousands of dumps.
let wordReading = false;
function readWordsWhenIdle() {
  if (wordReading) return;
  wordReading = true;
  const idle = window.requestIdleCallback ?? ((callback) => setTimeout(() => callback({ timeRemaining: () => 10 }), 50));
  const read = (deadline) => {
    const waiting = Array.from(pipelinesDiv().querySelectorAll('.pipelineDiv'))
      .filter((entry) => entry.searchWordsOf !== entryPreview(entry).dot_info);
    for (const entry of waiting) {
      if (deadline.timeRemaining() < 2) {
        idle(read);
        return;
      }
      entryWords(entry);
    }
    wordReading = false;
  };
  idle(read);
}

export function connectSearch() {
  searchBox().addEventListener('input', () => updateSearch());
}

/** The order is no longer known (the gallery was emptied). */
export function forgetOrder() {
  orderedFor = null;
  catalogue = null;
}

/**
 * Puts a new entry of `content` (a folder's content, `newFolder` when it
 * was made for this entry) in its place among the others.
 */
export function fileEntry(entry, content, newFolder) {
  noteEntriesChanged();
  if (orderedFor !== null && orderedFor === searchBox().value) {
    // Only a new folder section can make a folder the only one.
    if (newFolder) openSingleFolder();
    if (newFolder && orderedFor !== '') content.previousElementSibling.setAttribute('data-matches', '0');
    placeEntry(entry, content);
    if (orderedFor !== '' && isShown(entry)) countNewMatch(content);
  } else {
    content.insertBefore(entry, content.firstChild);
    content.entryList.unshift(entry);
    updateSearch();
  }
}

/** An entry went away. */
export function afterRemoval() {
  noteEntriesChanged();
  // Removing entries leaves the others in order; only the folder rule, a
  // changed search text and the match counts of a search need the full pass.
  if (orderedFor === '' && searchBox().value === '') {
    openSingleFolder();
  } else {
    updateSearch();
  }
}

// Dumps written with a timestamp are named H.MM.SS.NNNNNNNNN-name.dot, the
// time since their process started.
const NAME_STAMP = /^(\d+)\.(\d\d)\.(\d\d)\.(\d{9})-/;

/** Sets the entry's creation time, and what it is ordered by, from its record. */
export function setCreationTime(entry, dot) {
  entry.setAttribute('creation_time', String(dot.creation_time));
  // The attribute parsed as an integer, kept for ordering.
  entry.creationTime = parseInt(entry.getAttribute('creation_time'), 10);
  entry.nameStamp = nameStamp(dot.name);
}

/** The timestamp that the file name carries, as text that sorts by time, or null. */
function nameStamp(name) {
  const match = NAME_STAMP.exec(name.slice(name.lastIndexOf('/') + 1));
  return match ? `${match[1].padStart(12, '0')}${match[2]}${match[3]}${match[4]}` : null;
}

/**
 * Newest first: by creation time, and among entries of the same millisecond
 * by the timestamps their names carry, those with one before those without,
 * which keep their order among themselves.
 */
function newestFirst(a, b) {
  const byTime = b.creationTime - a.creationTime;
  if (byTime !== 0 || a.nameStamp === b.nameStamp) return byTime;
  if (a.nameStamp === null) return 1;
  if (b.nameStamp === null) return -1;
  return a.nameStamp < b.nameStamp ? 1 : -1;
}

/** Opens the only folder section by itself, once. */
export function openSingleFolder() {
  let single = null;
  for (const child of pipelinesDiv().children) {
    if (!child.classList.contains('wrap-collabsible')) continue;
    if (single) return;
    single = child;
  }
  const toggle = single?.querySelector('input.toggle');
  if (toggle && !toggle.auto_checked) {
    toggle.checked = true;
    toggle.auto_checked = true;
    syncFolderKeys(toggle);
    watchPreviews(single.querySelector('.collapsible-content'), true);
    scheduleWindows();
  }
}

/**
 * Orders and filters every entry: newest first without a search text, else
 * the matches of a fuzzy search on the titles, best first, and nothing else.
 */
export function updateSearch() {
  openSingleFolder();
  const query = searchBox().value;
  if (query === '') {
    const entries = Array.from(pipelinesDiv().querySelectorAll('.pipelineDiv'));
    for (const entry of entries) {
      showEntry(entry, true);
      entry.setAttribute('data_score', '0');
    }
    entries.sort(newestFirst);
    appendInOrder(entries);
    showSearchInFolders(null);
  } else {
    const { entries: indexed, matcher } = searchCatalogue();
    const shown = matcher.search(query).map((match) => {
      const entry = indexed[match.index];
      setMatch(entry, match);
      return entry;
    });
    const matched = new Set(shown);
    for (const entry of indexed) showEntry(entry, matched.has(entry));
    appendInOrder(shown);
    showSearchInFolders(shown);
  }
  orderedFor = query;
  scheduleWindows();
}

/**
 * While a search runs (`matches` the shown entries), each folder bar shows
 * its number of matches, and closed folders that hold matches open; they
 * close again once the search no longer finds anything in them, unless the
 * user has opened or closed them since. Without a search (`matches` null)
 * the counts go.
 */
function showSearchInFolders(matches) {
  const counts = new Map();
  for (const entry of matches ?? []) {
    counts.set(entry.parentElement, (counts.get(entry.parentElement) ?? 0) + 1);
  }
  for (const section of pipelinesDiv().children) {
    if (!section.classList.contains('wrap-collabsible')) continue;
    const toggle = section.querySelector('input.toggle');
    const label = section.querySelector('label.lbl-toggle');
    const content = section.querySelector('.collapsible-content');
    const count = counts.get(content) ?? 0;
    if (matches === null) label.removeAttribute('data-matches');
    else label.setAttribute('data-matches', String(count));
    if (count > 0 && !toggle.checked) {
      setFolderOpen(toggle, content, true);
      toggle.search_opened = true;
    } else if (count === 0 && toggle.search_opened) {
      setFolderOpen(toggle, content, false);
      toggle.search_opened = false;
    }
  }
}

/** A matching entry was placed in `content` while the search runs. */
function countNewMatch(content) {
  const toggle = content.folderToggle;
  const label = content.previousElementSibling;
  label.setAttribute('data-matches', String(Number(label.getAttribute('data-matches') ?? 0) + 1));
  if (!toggle.checked) {
    setFolderOpen(toggle, content, true);
    toggle.search_opened = true;
  }
}

function setFolderOpen(toggle, content, open) {
  toggle.checked = open;
  syncFolderKeys(toggle);
  scheduleWindows();
  if (open) content.previousElementSibling.removeAttribute('data-fresh');
  watchPreviews(content, open);
}

/** Shows a matching entry with its score; those found by their contents rank after those found by name. */
function setMatch(entry, match) {
  showEntry(entry, true);
  entry.setAttribute('data_score', String(match.score));
  entry.searchRank = match.byName ? 0 : 1;
}

/** Whether `a` stands before `b` among the matches: by name first, then by score. */
function matchOrder(a, b) {
  return (a.searchRank - b.searchRank) || (parseFloat(a.getAttribute('data_score')) - parseFloat(b.getAttribute('data_score')));
}

/**
 * Puts `entries` last in their folders, in this order, the others before
 * them as they are. A folder already in that order is left untouched, so
 * that a key that changes nothing moves nothing.
 */
function appendInOrder(entries) {
  const byFolder = new Map();
  for (const entry of entries) {
    let list = byFolder.get(entry.parentElement);
    if (!list) byFolder.set(entry.parentElement, (list = []));
    list.push(entry);
  }
  for (const content of pipelinesDiv().querySelectorAll('.collapsible-content')) {
    const ordered = byFolder.get(content) ?? [];
    const moving = new Set(ordered);
    const wanted = content.entryList.filter((entry) => !moving.has(entry)).concat(ordered);
    if (wanted.every((entry, i) => content.entryList[i] === entry)) continue;
    for (const entry of ordered) content.appendChild(entry);
    content.entryList = wanted;
  }
}

/**
 * Inserts a new entry into its folder at the place that the full pass of
 * updateSearch would give it: before the entries that it sorts before or
 * ties with, as a stable sort of that order would.
 */
function placeEntry(entry, content) {
  const query = orderedFor;
  const siblings = content.entryList;
  let before;
  if (query === '') {
    before = firstIndex(siblings, 0, (other) => newestFirst(other, entry) >= 0);
  } else {
    const match = GalleryMatcher.matchOne(searchItem(entry), query);
    if (!match) {
      // Unmatched entries stay hidden in front of the matches.
      showEntry(entry, false);
      content.insertBefore(entry, content.firstChild);
      siblings.unshift(entry);
      return;
    }
    setMatch(entry, match);
    const firstShown = firstIndex(siblings, 0, (other) => isShown(other));
    before = firstIndex(siblings, firstShown, (other) => matchOrder(other, entry) >= 0);
  }
  content.insertBefore(entry, siblings[before] ?? null);
  siblings.splice(before, 0, entry);
}

/** The first index from `start` whose element satisfies `test`, which holds for a suffix of the list. */
function firstIndex(elements, start, test) {
  let low = start;
  let high = elements.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (test(elements[middle])) high = middle;
    else low = middle + 1;
  }
  return low;
}
