// Gallery logic: keeps the folder sections and entries of #pipelines in line
// with the server's dumps, orders and filters them, renders previews when they
// come near the viewport and opens one entry in the overlay frame.
import '/dist/bundle.js';
import { LayoutError, layOutGraph } from './graph-layout.js';
import { FolderWindows } from './folder-windows.js';
import { PictureQueue } from './picture-queue.js';
import { ScrollFlight } from './scroll-flight.js';

const RECONNECT_DELAY_MS = 10000;
const FUSE_OPTIONS = { includeScore: true, threshold: 0.6, keys: ['title'] };

let ws = null;

// When the current connection opened (Date.now()). Dumps created later are
// fresh: they did not come with the listing.
let connectedAt = Infinity;

// The search text that the current order and visibility of the entries were
// computed for. While it matches the search box, an added entry is put in its
// place directly instead of re-sorting the whole gallery.
let orderedFor = null;

const RENDER_DWELL_MS = 100;
// How long no entry must arrive before previews start: longer than the gaps
// between batches of a listing on a busy machine, so that the previews that
// a listing sweeps past the viewport are not laid out.
const LISTING_PAUSE_MS = 1000;

// Which previews come near the viewport. Entries are drawn with
// `content-visibility: auto`, so the browser already tracks which of them are
// near enough to draw and tells each one when that changes; an observer of
// our own would measure every entry of an open folder again on every frame.
const previewObserver = {
  watched: new Set(),
  observe(img) {
    this.watched.add(img);
    if (img.parentElement?.nearViewport) previewSeen(img, true);
  },
  unobserve(img) {
    this.watched.delete(img);
  },
  disconnect() {
    this.watched.clear();
  },
};
// Long folders lay out only the entries near the viewport; the window also
// tells which of its entries come near it (the others are not drawn, so
// content-visibility cannot).
const folderWindows = new FolderWindows({
  // Under the open overlay the folders are not drawn, and nothing moves.
  folders: () => (document.getElementById('overlay') ? [] : pipelinesDiv().querySelectorAll('.collapsible-content')),
  onNear: (entry, near) => {
    entry.nearViewport = near;
    const img = entryPreview(entry);
    if (previewObserver.watched.has(img)) previewSeen(img, near);
  },
});
const followViewport = () => folderWindows.schedule();
window.addEventListener('scroll', followViewport, { passive: true });
window.addEventListener('resize', followViewport);
// A preview's picture changes the height of its entry.
document.addEventListener('load', followViewport, true);

// Previews take their pictures one per frame.
const pictures = new PictureQueue();

// Previews that the page scrolls quickly past wait.
const scrollFlight = new ScrollFlight({ viewportsPerSecond: 2, holdMs: RENDER_DWELL_MS });
scrollFlight.bind();

// Watched previews near the viewport that wait for their dwell time.
const nearViewport = new Set();
// When the last entry was added (performance.now()).
let lastArrival = -Infinity;

function pipelinesDiv() {
  return document.getElementById('pipelines');
}

function searchBox() {
  return document.getElementById('search');
}

function dotId(dot) {
  return dot.name;
}

function folderKey(name) {
  const parts = name.split('/');
  return parts.length > 1 ? `/${parts.slice(0, -1).join('/')}/` : '/';
}

function dotTitle(name) {
  return name.replace('.dot', '');
}

/** The entry element with this id, or null (other elements of the page do not count). */
function findEntry(id) {
  const element = document.getElementById(id);
  return element && element.classList.contains('pipelineDiv') ? element : null;
}

function entryTitle(entry) {
  return entry.querySelector('h2').textContent;
}

function entryPreview(entry) {
  return entry.querySelector('img.preview');
}

function isShown(entry) {
  return !entry.searchHidden;
}

/** Shows or hides an entry for the search; the flag spares the folder window reading styles. */
function showEntry(entry, shown) {
  entry.style.display = shown ? '' : 'none';
  entry.searchHidden = !shown;
}

export function connectWs() {
  console.assert(ws === null, 'Websocket already exists');
  const scheme = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
  const wsUrl = `${scheme}//${window.location.hostname}:${window.location.port}/ws/`;
  const socket = new WebSocket(wsUrl);
  ws = socket;
  console.info(`Websocklet ${socket} created with ${wsUrl}`);

  socket.onopen = () => {
    const pipelines = pipelinesDiv();
    console.log(`WebSocket connected, removing all children from ${pipelines}`);
    pendingMessages.length = 0;
    clearGallery(pipelines);
    connectedAt = Date.now();
  };
  socket.onmessage = (event) => queueMessage(event.data);
  socket.onclose = (event) => {
    console.log('WebSocket disconnected', event.reason);
    socket.close();
    if (ws === socket) ws = null;
    setTimeout(connectWs, RECONNECT_DELAY_MS);
  };
}

export function connectSearch() {
  searchBox().addEventListener('input', () => updateSearch());
}

export function updateFromUrl(noHistoryUpdate) {
  if (!window.location.search) {
    removePipelineOverlay(noHistoryUpdate);
    return;
  }
  const pipeline = new URLSearchParams(window.location.search).get('pipeline');
  if (!pipeline) return;
  console.debug(`Creating overlay for ${pipeline}`);
  const entry = findEntry(pipeline);
  if (!entry) {
    console.info(`Pipeline ${pipeline} not found`);
    return;
  }
  createOverlayElement(entryPreview(entry), entryTitle(entry));
}

export function removePipelineOverlay(noHistoryUpdate = false) {
  const overlay = document.getElementById('overlay');
  if (!overlay) return;
  overlay.remove();
  if (!noHistoryUpdate) unsetUrlVariable('pipeline');
  updateSearch();
}

export function dumpPipelines() {
  // A socket that is still connecting would throw on send.
  if (ws && ws.readyState === WebSocket.OPEN) {
    ws.send(JSON.stringify({ type: 'Snapshot' }));
  }
}

// Messages are handled in batches: a listing comes as thousands of messages,
// and handling each in a task of its own would have the browser lay the
// gallery out again for nearly every one, each time over all its entries.
// A batch starts a moment after its first message and stops after a slice of
// work, so that frames still come while a long listing is filed.
const BATCH_DELAY_MS = 50;
const BATCH_SLICE_MS = 40;
const pendingMessages = [];
let batchScheduled = false;

function queueMessage(text) {
  pendingMessages.push(text);
  if (!batchScheduled) {
    batchScheduled = true;
    setTimeout(handleBatch, BATCH_DELAY_MS);
  }
}

function handleBatch() {
  const start = performance.now();
  let handled = 0;
  while (handled < pendingMessages.length && performance.now() - start < BATCH_SLICE_MS) {
    const text = pendingMessages[handled];
    handled += 1;
    try {
      handleMessage(text);
    } catch (e) {
      // Thrown on by itself, so that the messages behind it are handled.
      setTimeout(() => { throw e; });
    }
  }
  pendingMessages.splice(0, handled);
  if (pendingMessages.length > 0) {
    setTimeout(handleBatch, 0);
  } else {
    batchScheduled = false;
  }
}

function handleMessage(text) {
  try {
    const obj = JSON.parse(text);
    switch (obj.type) {
      case 'NewDot': {
        const shown = findEntry(dotId(obj));
        if (shown) {
          replaceDot(shown, obj);
        } else {
          createNewDotDiv(obj);
        }
        break;
      }
      case 'DotRemoved':
        removeDotDiv(obj);
        break;
      default:
        console.warn(`Unknown message type: ${obj.type}`);
    }
  } catch (e) {
    console.error(`Error: ${e}`);
    throw e;
  }
}

function clearGallery(pipelines) {
  previewObserver.disconnect();
  nearViewport.clear();
  for (const img of pipelines.querySelectorAll('img.preview')) forgetPreview(img);
  pipelines.replaceChildren();
  orderedFor = null;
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
    // Only open folders can show previews, so only theirs are watched.
    watchPreviews(content, toggle.checked);
    folderWindows.schedule();
  });
  content.folderToggle = toggle;
  // The entries in document order: indexing the element's children after
  // each insertion walks them from the start, which a long folder feels.
  content.entryList = [];

  section.append(toggle, label, content);
  const pipelines = pipelinesDiv();
  pipelines.insertBefore(section, pipelines.firstChild);
  return content;
}

function createNewDotDiv(dot) {
  lastArrival = performance.now();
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
  folderWindows.adopt(content, entry);
  folderWindows.schedule();
  entry.addEventListener('contentvisibilityautostatechange', onEntryRelevance);
  if (content.folderToggle.checked) previewObserver.observe(img);
  markIfFresh(content, dot);

  entry.addEventListener('click', async () => {
    await createOverlayElement(img, title.textContent);
    setUrlVariable('pipeline', entry.id);
  });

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
  // Only the entry named in the address can open now; the others have been
  // looked for already.
  if (addressedPipeline() === entry.id) updateFromUrl(false);
}

/** Marks a closed folder's bar when a dump made after the listing lands in it. */
function markIfFresh(content, dot) {
  if (!content.folderToggle.checked && dot.creation_time >= connectedAt) {
    content.previousElementSibling.setAttribute('data-fresh', '');
  }
}

/** Sets the entry's creation time, and what it is ordered by, from its record. */
function setCreationTime(entry, dot) {
  entry.setAttribute('creation_time', String(dot.creation_time));
  // The attribute parsed as an integer, kept for ordering.
  entry.creationTime = parseInt(entry.getAttribute('creation_time'), 10);
  entry.nameStamp = nameStamp(dot.name);
}

// Dumps written with a timestamp are named H.MM.SS.NNNNNNNNN-name.dot, the
// time since their process started.
const NAME_STAMP = /^(\d+)\.(\d\d)\.(\d\d)\.(\d{9})-/;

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
  FolderWindows.forgetHeight(entry);
  setCreationTime(entry, dot);
  markIfFresh(entry.parentElement, dot);
  updateSearch();
  const overlay = document.getElementById('overlay');
  if (overlay && overlay.entryId === entry.id) {
    refreshOverlay(overlay, img);
  } else if (entry.parentElement.folderToggle.checked) {
    previewObserver.observe(img);
  }
}

/** Renders the preview again and hands the new graph to the open overlay page. */
async function refreshOverlay(overlay, img) {
  await generateSvg(img, { urgent: true });
  const frame = overlay.querySelector('iframe');
  const src = graphAddress(img);
  if (!frame || !src || document.getElementById('overlay') !== overlay) return;
  frame.contentWindow.postMessage({ type: 'ReplaceGraph', svg: src }, window.location.origin);
}

let addressedFor = null;
let addressed = null;

/** The `pipeline` parameter of the address, read again only when the address changes. */
function addressedPipeline() {
  if (window.location.search !== addressedFor) {
    addressedFor = window.location.search;
    addressed = new URLSearchParams(addressedFor).get('pipeline');
  }
  return addressed;
}

function removeDotDiv(obj) {
  const dot_id = dotId(obj);
  const entry = findEntry(dot_id);
  if (!entry) {
    console.error(`dot_div ${dot_id} not found`);
  } else {
    forgetPreview(entryPreview(entry));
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
  folderWindows.schedule();
  // Removing entries leaves the others in order; only the folder rule, a
  // changed search text and the match counts of a search need the full pass.
  if (orderedFor === '' && searchBox().value === '') {
    openSingleFolder();
  } else {
    updateSearch();
  }
}

/**
 * Stops whatever the preview of a changed or removed entry has going: its
 * observation, a layout that runs for it, its blob and its failure.
 */
function forgetPreview(img) {
  previewObserver.unobserve(img);
  nearViewport.delete(img);
  img.layout_request?.abort();
  img.layout_error = null;
  img.closest('.pipelineDiv')?.removeAttribute('data-layout');
  releasePreview(img);
}

/** Frees the blobs of a preview that is going away, unless the open overlay shows them. */
function releasePreview(img) {
  const frame = document.querySelector('#overlay iframe');
  for (const src of [img.getAttribute('src'), img.svg_src]) {
    if (!src || !src.startsWith('blob:')) continue;
    if (frame && frame.src.includes(encodeURIComponent(src))) continue;
    URL.revokeObjectURL(src);
  }
  img.svg_src = null;
}

/** The address of the SVG of a rendered preview (its picture's, for a big graph), or null. */
function graphAddress(img) {
  return img.svg_src || img.getAttribute('src');
}

/** An entry came near the viewport or left it: its preview follows. */
function onEntryRelevance(event) {
  const entry = event.currentTarget;
  // A long folder's window tells its entries itself: the browser reports
  // entries that leave layout as relevant.
  if (entry.parentElement?.windowed) return;
  entry.nearViewport = !event.skipped;
  const img = entryPreview(entry);
  if (previewObserver.watched.has(img)) previewSeen(img, entry.nearViewport);
}

function previewSeen(img, near) {
  if (near) {
    nearViewport.add(img);
    setTimeout(() => renderIfStillNear(img), RENDER_DWELL_MS);
  } else {
    nearViewport.delete(img);
    // Out of sight: its layout gives way to the previews now shown.
    if (!img.layout_urgent) img.layout_request?.abort();
  }
}

// While a listing streams in, each new entry lands on top of its folder for a
// moment: previews wait until the stream pauses, and only those still near
// the viewport render. So do previews that the page scrolls past quickly.
function renderIfStillNear(img) {
  if (!nearViewport.has(img)) return;
  if (performance.now() - lastArrival < LISTING_PAUSE_MS || scrollFlight.flying()) {
    setTimeout(() => renderIfStillNear(img), RENDER_DWELL_MS);
    return;
  }
  nearViewport.delete(img);
  generateSvg(img);
}

/**
 * Lays the preview's graph out (or takes the kept layout) and shows it.
 * `urgent` is the overlay's request: it goes first, and a layout already
 * running for the preview is moved ahead and awaited.
 */
function generateSvg(img, { urgent = false } = {}) {
  if (img.getAttribute('src') || img.creating_svg) {
    if (urgent && img.creating_svg) {
      img.layout_urgent = true;
      layOutGraph(img.dot_info.content, { urgent: true }).catch(() => {});
      pictures.hurry(img);
      return img.layout_done;
    }
    console.debug('Image already generated');
    return Promise.resolve();
  }
  img.creating_svg = true;
  img.layout_urgent = urgent;
  const dot = img.dot_info;
  const entry = img.closest('.pipelineDiv');
  const request = new AbortController();
  img.layout_request = request;
  img.layout_done = (async () => {
    try {
      const { svg, preview } = await layOutGraph(dot.content, {
        signal: request.signal,
        urgent,
        onStart: () => entry?.setAttribute('data-layout', 'running'),
      });
      if (img.dot_info !== dot) return;
      const svgUrl = URL.createObjectURL(svg instanceof Blob ? svg : new Blob([svg], { type: 'image/svg+xml' }));
      // A big graph shows its picture; the overlay still takes the SVG.
      const src = preview ? URL.createObjectURL(preview) : svgUrl;
      entry?.removeAttribute('data-layout');
      // The overlay wants its graph now: the gallery beneath it is not drawn.
      if (!urgent && !img.layout_urgent && !await pictures.show(img, src, { signal: request.signal })) {
        for (const url of new Set([src, svgUrl])) URL.revokeObjectURL(url);
        return;
      }
      img.svg_src = preview ? svgUrl : null;
      if (img.getAttribute('src') !== src) img.src = src;
      previewObserver.unobserve(img);
    } catch (error) {
      if (request.signal.aborted || img.dot_info !== dot) {
        if (img.layout_request === request) entry?.removeAttribute('data-layout');
        return;
      }
      console.error(`Fail rendering SVG for '${dot.content}' failed: ${error}`, error);
      // Graphviz's verdict on a text stands until the text changes; a
      // layout that could not run is tried again next time.
      if (error instanceof LayoutError && error.graphviz) {
        img.layout_error = error;
        entry?.setAttribute('data-layout', 'failed');
        previewObserver.unobserve(img);
      } else {
        entry?.removeAttribute('data-layout');
      }
    } finally {
      if (img.layout_request === request) {
        img.layout_request = null;
        img.creating_svg = false;
        img.layout_urgent = false;
      }
    }
  })();
  return img.layout_done;
}

async function createOverlayElement(img, title) {
  if (document.getElementById('overlay')) {
    console.warn('Overlay already exists');
    return;
  }
  const overlay = document.createElement('div');
  overlay.id = 'overlay';
  overlay.className = 'overlay';
  // Which entry it shows, so that a new content of that entry reaches it.
  overlay.entryId = img.closest('.pipelineDiv')?.id ?? null;
  pipelinesDiv().appendChild(overlay);

  if (!img.getAttribute('src') && !img.layout_error) {
    const progress = document.createElement('div');
    progress.className = 'layout-progress';
    progress.textContent = 'Laying out the graph\u2026';
    overlay.appendChild(progress);
    await generateSvg(img, { urgent: true });
    progress.remove();
    // Closed while it waited.
    if (document.getElementById('overlay') !== overlay) return;
  }
  const svg = graphAddress(img);
  let page;
  if (svg) {
    page = `/overlay.html?svg=${encodeURIComponent(svg)}&title=${encodeURIComponent(title)}`;
  } else if (img.layout_error) {
    // What Graphviz could not lay out is shown as text, for the user to see
    // what is wrong with it.
    const source = URL.createObjectURL(new Blob([img.dot_info.content], { type: 'text/plain;charset=utf-8' }));
    page = `/overlay.html?source=${encodeURIComponent(source)}&title=${encodeURIComponent(title)}`;
  } else {
    // The layout could not run: take the cover away rather than open an empty graph.
    overlay.remove();
    return;
  }

  const close = document.createElement('a');
  close.className = 'closebtn';
  close.innerHTML = '&times;';
  close.addEventListener('click', (event) => {
    removePipelineOverlay();
    event.stopPropagation();
  });
  overlay.appendChild(close);

  const content = document.createElement('div');
  content.className = 'overlay-content';
  const frame = document.createElement('iframe');
  frame.className = 'internalframe';
  frame.loading = 'lazy';
  frame.src = page;
  content.appendChild(frame);
  overlay.appendChild(content);
}

/** Opens the only folder section by itself, once. */
function openSingleFolder() {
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
    watchPreviews(single.querySelector('.collapsible-content'), true);
    folderWindows.schedule();
  }
}

/** Starts or stops watching the previews of one folder that are still to be rendered. */
function watchPreviews(content, watch) {
  for (const img of content.querySelectorAll('img.preview')) {
    if (!watch) {
      previewObserver.unobserve(img);
      nearViewport.delete(img);
      if (!img.layout_urgent) img.layout_request?.abort();
    } else if (!img.getAttribute('src') && !img.creating_svg) {
      previewObserver.observe(img);
    }
  }
}

/**
 * Orders and filters every entry: newest first without a search text, else
 * the matches of a fuzzy search on the titles, best first, and nothing else.
 */
function updateSearch() {
  openSingleFolder();
  const query = searchBox().value;
  const entries = Array.from(pipelinesDiv().querySelectorAll('.pipelineDiv'));
  if (query === '') {
    for (const entry of entries) {
      showEntry(entry, true);
      entry.setAttribute('data_score', '0');
    }
    entries.sort(newestFirst);
    appendInOrder(entries);
    showSearchInFolders(null);
  } else {
    const list = entries.map((entry) => ({ id: entry.id, title: entryTitle(entry) }));
    const results = new Fuse(list, FUSE_OPTIONS).search(query);
    for (const entry of entries) showEntry(entry, false);
    const shown = results.map((result) => {
      const entry = entries[result.refIndex];
      showEntry(entry, true);
      entry.setAttribute('data_score', String(result.score));
      return entry;
    });
    appendInOrder(shown);
    showSearchInFolders(shown);
  }
  orderedFor = query;
  folderWindows.schedule();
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
  folderWindows.schedule();
  if (open) content.previousElementSibling.removeAttribute('data-fresh');
  watchPreviews(content, open);
}

function appendInOrder(entries) {
  for (const entry of entries) entry.parentElement.appendChild(entry);
  for (const content of pipelinesDiv().querySelectorAll('.collapsible-content')) {
    content.entryList = Array.from(content.children);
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
    const [result] = new Fuse([{ id: entry.id, title: entryTitle(entry) }], FUSE_OPTIONS).search(query);
    if (!result) {
      // Unmatched entries stay hidden in front of the matches.
      showEntry(entry, false);
      content.insertBefore(entry, content.firstChild);
      siblings.unshift(entry);
      return;
    }
    entry.setAttribute('data_score', String(result.score));
    const score = result.score;
    const firstShown = firstIndex(siblings, 0, (other) => isShown(other));
    before = firstIndex(siblings, firstShown,
      (other) => parseFloat(other.getAttribute('data_score')) >= score);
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

function setUrlVariable(key, value) {
  const url = new URL(window.location.href);
  url.searchParams.set(key, value);
  window.history.pushState({}, '', url);
}

function unsetUrlVariable(key) {
  const url = new URL(window.location.href);
  url.searchParams.delete(key);
  window.history.pushState({}, '', url);
}
