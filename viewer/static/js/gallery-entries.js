// The gallery's folder sections and entries, kept in line with the dumps the
// server announces: an entry per dump, in the section of its folder.
import { addressedPipeline, setUrlVariable } from './gallery-address.js';
import { dotId, dotTitle, entryPreview, findEntry, folderKey, pipelinesDiv } from './gallery-page.js';
import {
  adoptEntry, forgetAllPreviews, forgetEntryHeight, forgetPreview, markIfEmpty, scheduleWindows, watchPreview, watchPreviews,
} from './gallery-previews.js';
import { afterRemoval, fileEntry, forgetOrder, noteEntriesChanged, setCreationTime, updateSearch } from './gallery-search.js';
import { createOverlayElement, overlayShows, refreshOverlay, tellOverlayRemoved, updateFromUrl } from './gallery-overlay.js';
import { bindEntryKeys, bindFolderKeys, syncFolderKeys } from './gallery-keyboard.js';

// When the current connection opened (Date.now()). Dumps created later are
// fresh: they did not come with the listing.
let connectedAt = Infinity;

/** Empties the gallery for the listing of a connection that opened just now. */
export function clearGallery(pipelines) {
  forgetAllPreviews(pipelines);
  pipelines.replaceChildren();
  forgetOrder();
  connectedAt = Date.now();
}

/** A NewDot: a new entry, or the new content of a shown one. */
export function showDot(dot) {
  const shown = findEntry(dotId(dot));
  if (shown) {
    replaceDot(shown, dot);
  } else {
    createNewDotDiv(dot);
  }
}

function createFolderSection(key) {
  const section = document.createElement('div');
  section.id = `dir-${key}`;
  section.className = 'wrap-collabsible';

  const toggle = document.createElement('input');
  toggle.type = 'checkbox';
  toggle.id = `collapsible-${key}`;
  toggle.className = 'toggle';

  const label = document.createElement('label');
  label.htmlFor = toggle.id;
  label.className = 'lbl-toggle';
  label.textContent = key;

  const content = document.createElement('div');
  content.id = `content-${key}`;
  content.className = 'collapsible-content';

  toggle.addEventListener('change', () => {
    // The user's choice now: a search that ends leaves the folder as it is.
    toggle.search_opened = false;
    if (toggle.checked) label.removeAttribute('data-fresh');
    syncFolderKeys(toggle);
    // Only open folders can show previews, so only theirs are watched.
    watchPreviews(content, toggle.checked);
    scheduleWindows();
  });
  content.folderToggle = toggle;
  // The entries in document order: indexing the element's children after
  // each insertion walks them from the start, which a long folder feels.
  content.entryList = [];

  section.append(toggle, label, content);
  bindFolderKeys(toggle, label, content);
  const pipelines = pipelinesDiv();
  pipelines.insertBefore(section, pipelines.firstChild);
  return content;
}

function createNewDotDiv(dot) {
  const key = folderKey(dot.name);
  let content = document.getElementById(`content-${key}`);
  const newFolder = !content;
  if (newFolder) content = createFolderSection(key);

  const entry = document.createElement('div');
  entry.id = dotId(dot);
  entry.className = 'content-inner pipelineDiv';
  entry.setAttribute('data_score', '0');
  setCreationTime(entry, dot);

  const title = document.createElement('h2');
  title.textContent = dotTitle(dot.name);

  const img = document.createElement('img');
  img.className = 'preview';
  img.alt = 'image';
  img.loading = 'lazy';
  img.dot_info = dot;
  img.creating_svg = false;

  entry.append(title, img);
  bindEntryKeys(entry, title.textContent);
  adoptEntry(content, entry);
  markIfFresh(content, dot);

  entry.addEventListener('click', async () => {
    await createOverlayElement(img, title.textContent);
    setUrlVariable('pipeline', entry.id);
  });

  fileEntry(entry, content, newFolder);
  if (overlayShows(entry.id)) {
    // Removed while the overlay showed it, and back: the overlay shows it anew.
    refreshOverlay(entry);
  } else if (addressedPipeline() === entry.id) {
    // Only the entry named in the address can open now; the others have been
    // looked for already.
    updateFromUrl(false);
  }
}

/** Marks a closed folder's bar when a dump made after the listing lands in it. */
function markIfFresh(content, dot) {
  if (!content.folderToggle.checked && dot.creation_time >= connectedAt) {
    content.previousElementSibling.setAttribute('data-fresh', '');
  }
}

/**
 * A dump renamed over one that is shown: the entry takes the new content and
 * time, its preview renders again, and an open overlay of it shows the new
 * graph in place.
 */
function replaceDot(entry, dot) {
  console.info(`Pipeline ${dot.name} replaced`);
  const img = entryPreview(entry);
  forgetPreview(img);
  img.removeAttribute('src');
  img.dot_info = dot;
  img.creating_svg = false;
  forgetEntryHeight(entry);
  setCreationTime(entry, dot);
  markIfFresh(entry.parentElement, dot);
  noteEntriesChanged();
  updateSearch();
  if (overlayShows(entry.id)) {
    refreshOverlay(entry);
  } else if (!markIfEmpty(img) && entry.parentElement.folderToggle.checked) {
    watchPreview(img);
  }
}

/** A DotRemoved: the entry goes, and with the last entry of a sub-folder its section. */
export function removeDotDiv(obj) {
  const dot_id = dotId(obj);
  const entry = findEntry(dot_id);
  if (!entry) {
    console.error(`dot_div ${dot_id} not found`);
  } else {
    forgetPreview(entryPreview(entry));
    if (overlayShows(dot_id)) tellOverlayRemoved();
    if (dot_id.includes('/') && entry.parentElement.childElementCount === 1) {
      console.info(`Last element in folder, removing parent div for ${dot_id}`);
      entry.closest('.wrap-collabsible').remove();
    } else {
      console.info(`Removing dot_div ${dot_id}`);
      const list = entry.parentElement.entryList;
      list.splice(list.indexOf(entry), 1);
      entry.remove();
    }
  }
  scheduleWindows();
  afterRemoval();
}
