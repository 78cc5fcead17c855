// Gallery logic: keeps the folder sections and entries of #pipelines in line
// with the server's dumps, orders and filters them, renders previews when they
// come near the viewport and opens one entry in the overlay frame.
import '/dist/bundle.js';

const RECONNECT_DELAY_MS = 10000;
const FUSE_OPTIONS = { includeScore: true, threshold: 0.6, keys: ['title'] };

let ws = null;

// The search text that the current order and visibility of the entries were
// computed for. While it matches the search box, an added entry is put in its
// place directly instead of re-sorting the whole gallery.
let orderedFor = null;

const RENDER_DWELL_MS = 100;
const previewObserver = new IntersectionObserver(onPreviewsSeen, { rootMargin: '100px' });
// Previews within 100px of the viewport that wait for their dwell time.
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
  return entry.style.display !== 'none';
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
    clearGallery(pipelines);
  };
  socket.onmessage = (event) => handleMessage(event.data);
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

function handleMessage(text) {
  try {
    const obj = JSON.parse(text);
    switch (obj.type) {
      case 'NewDot':
        if (document.getElementById(dotId(obj))) {
          console.warn(`Pipeline ${obj.name} already exists`);
        } else {
          createNewDotDiv(obj);
        }
        break;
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
  for (const img of pipelines.querySelectorAll('img.preview')) releasePreview(img);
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

  // Only open folders can show previews, so only theirs are watched.
  toggle.addEventListener('change', () => watchPreviews(content, toggle.checked));
  content.folderToggle = toggle;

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
  entry.setAttribute('creation_time', String(dot.creation_time));
  // The attribute parsed as an integer, kept for ordering.
  entry.creationTime = parseInt(entry.getAttribute('creation_time'), 10);

  const title = document.createElement('h2');
  title.textContent = dotTitle(dot.name);

  const img = document.createElement('img');
  img.className = 'preview';
  img.alt = 'image';
  img.loading = 'lazy';
  img.dot_info = dot;
  img.creating_svg = false;

  entry.append(title, img);
  if (content.folderToggle.checked) previewObserver.observe(img);

  entry.addEventListener('click', async () => {
    await createOverlayElement(img, title.textContent);
    setUrlVariable('pipeline', entry.id);
  });

  if (orderedFor !== null && orderedFor === searchBox().value) {
    // Only a new folder section can make a folder the only one.
    if (newFolder) openSingleFolder();
    placeEntry(entry, content);
  } else {
    content.insertBefore(entry, content.firstChild);
    updateSearch();
  }
  // Only the entry named in the address can open now; the others have been
  // looked for already.
  if (addressedPipeline() === entry.id) updateFromUrl(false);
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
    const img = entryPreview(entry);
    previewObserver.unobserve(img);
    nearViewport.delete(img);
    releasePreview(img);
    if (dot_id.includes('/') && entry.parentElement.childElementCount === 1) {
      console.info(`Last element in folder, removing parent div for ${dot_id}`);
      entry.closest('.wrap-collabsible').remove();
    } else {
      console.info(`Removing dot_div ${dot_id}`);
      entry.remove();
    }
  }
  // Removing entries leaves the others in order; only the folder rule and a
  // changed search text need the full pass.
  if (orderedFor !== null && orderedFor === searchBox().value) {
    openSingleFolder();
  } else {
    updateSearch();
  }
}

/** Frees the blob of a preview that is going away, unless the open overlay shows it. */
function releasePreview(img) {
  const src = img.getAttribute('src');
  if (!src || !src.startsWith('blob:')) return;
  const frame = document.querySelector('#overlay iframe');
  if (frame && frame.src.includes(encodeURIComponent(src))) return;
  URL.revokeObjectURL(src);
}

function onPreviewsSeen(records) {
  for (const record of records) {
    if (record.isIntersecting) {
      nearViewport.add(record.target);
      setTimeout(() => renderIfStillNear(record.target), RENDER_DWELL_MS);
    } else {
      nearViewport.delete(record.target);
    }
  }
}

// While a listing streams in, each new entry lands on top of its folder for a
// moment, and a rendering holds up the messages behind it: previews wait
// until the stream pauses, and only those still near the viewport render.
function renderIfStillNear(img) {
  if (!nearViewport.has(img)) return;
  if (performance.now() - lastArrival < RENDER_DWELL_MS) {
    setTimeout(() => renderIfStillNear(img), RENDER_DWELL_MS);
    return;
  }
  nearViewport.delete(img);
  previewObserver.unobserve(img);
  generateSvg(img);
}

async function generateSvg(img) {
  if (img.getAttribute('src') || img.creating_svg) {
    console.debug('Image already generated');
    return;
  }
  img.creating_svg = true;
  try {
    const renderer = await window.instance();
    const svg = renderer.renderSVGElement(img.dot_info.content);
    const blob = new Blob([new XMLSerializer().serializeToString(svg)], { type: 'image/svg+xml' });
    img.src = URL.createObjectURL(blob);
  } catch (error) {
    console.error(`Fail rendering SVG for '${img.dot_info.content}' failed: ${error}`, error);
  } finally {
    // Cleared on failure too, so that a later click tries again instead of
    // being declined for ever: the renderer can fail for passing reasons.
    img.creating_svg = false;
  }
}

async function createOverlayElement(img, title) {
  if (document.getElementById('overlay') || img.creating_svg) {
    console.warn('Overlay already exists');
    return;
  }
  const overlay = document.createElement('div');
  overlay.id = 'overlay';
  overlay.className = 'overlay';
  pipelinesDiv().appendChild(overlay);

  await generateSvg(img);
  if (!img.getAttribute('src')) {
    // Nothing to show: take the cover away rather than open an empty graph.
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
  const svg = img.getAttribute('src') ?? '';
  frame.src = `/overlay.html?svg=${encodeURIComponent(svg)}&title=${encodeURIComponent(title)}`;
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
  }
}

/** Starts or stops watching the previews of one folder that are still to be rendered. */
function watchPreviews(content, watch) {
  for (const img of content.querySelectorAll('img.preview')) {
    if (!watch) {
      previewObserver.unobserve(img);
      nearViewport.delete(img);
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
      entry.style.display = '';
      entry.setAttribute('data_score', '0');
    }
    entries.sort((a, b) => b.creationTime - a.creationTime);
    appendInOrder(entries);
  } else {
    const list = entries.map((entry) => ({ id: entry.id, title: entryTitle(entry) }));
    const results = new Fuse(list, FUSE_OPTIONS).search(query);
    for (const entry of entries) entry.style.display = 'none';
    const shown = results.map((result) => {
      const entry = entries[result.refIndex];
      entry.style.display = '';
      entry.setAttribute('data_score', String(result.score));
      return entry;
    });
    appendInOrder(shown);
  }
  orderedFor = query;
}

function appendInOrder(entries) {
  for (const entry of entries) entry.parentElement.appendChild(entry);
}

/**
 * Inserts a new entry into its folder at the place that the full pass of
 * updateSearch would give it: before the entries that it sorts before or
 * ties with, as a stable sort of that order would.
 */
function placeEntry(entry, content) {
  const query = orderedFor;
  const siblings = content.children;
  let before;
  if (query === '') {
    const time = entry.creationTime;
    before = firstIndex(siblings, 0, (other) => other.creationTime <= time);
  } else {
    const [result] = new Fuse([{ id: entry.id, title: entryTitle(entry) }], FUSE_OPTIONS).search(query);
    if (!result) {
      // Unmatched entries stay hidden in front of the matches.
      entry.style.display = 'none';
      content.insertBefore(entry, content.firstChild);
      return;
    }
    entry.setAttribute('data_score', String(result.score));
    const score = result.score;
    const firstShown = firstIndex(siblings, 0, (other) => isShown(other));
    before = firstIndex(siblings, firstShown,
      (other) => parseFloat(other.getAttribute('data_score')) >= score);
  }
  content.insertBefore(entry, siblings[before] ?? null);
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
