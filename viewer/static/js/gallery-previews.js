// The previews of the gallery's entries: which of them come near the
// viewport, when each is laid out (graph-layout.js) and given its picture,
// and what a changed or removed entry's preview lets go of.
import { LayoutError, layOutGraph } from './graph-layout.js';
import { FolderWindows } from './folder-windows.js';
import { PictureQueue } from './picture-queue.js';
import { ScrollFlight } from './scroll-flight.js';
import { entryPreview, overlayElement, pipelinesDiv } from './gallery-page.js';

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
  folders: () => (overlayElement() ? [] : pipelinesDiv().querySelectorAll('.collapsible-content')),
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

/** Brings the folder windows in line with the page at the next frame. */
export function scheduleWindows() {
  folderWindows.schedule();
}

/**
 * Takes a new entry of `content` in: its folder's window, its nearness to
 * the viewport, and its preview, watched while the folder is open.
 */
export function adoptEntry(content, entry) {
  lastArrival = performance.now();
  folderWindows.adopt(content, entry);
  folderWindows.schedule();
  entry.addEventListener('contentvisibilityautostatechange', onEntryRelevance);
  if (!markIfEmpty(entryPreview(entry)) && content.folderToggle.checked) previewObserver.observe(entryPreview(entry));
}

/**
 * An empty dump (a file created and not written yet, or written empty) has
 * no graph: its entry says so at once, and its overlay shows why.
 */
export function markIfEmpty(img) {
  if (img.dot_info.content.trim() !== '') return false;
  img.layout_error = new LayoutError('The file is empty: there is no graph to lay out.', true);
  img.closest('.pipelineDiv')?.setAttribute('data-layout', 'empty');
  return true;
}

/** Renders the preview when it comes near the viewport (once). */
export function watchPreview(img) {
  previewObserver.observe(img);
}

/** Lays out an entry that its folder's window left out, so that it can take the focus. */
export function revealEntry(entry) {
  const content = entry.parentElement;
  if (content?.windowed && FolderWindows.isFar(entry)) folderWindows.reveal(content, entry);
}

/** The preview's picture changes: its entry's height is no longer known. */
export function forgetEntryHeight(entry) {
  FolderWindows.forgetHeight(entry);
}

/** Stops watching every preview (the gallery is emptied). */
export function forgetAllPreviews(pipelines) {
  previewObserver.disconnect();
  nearViewport.clear();
  for (const img of pipelines.querySelectorAll('img.preview')) forgetPreview(img);
}

/**
 * Stops whatever the preview of a changed or removed entry has going: its
 * observation, a layout that runs for it, its blob and its failure.
 */
export function forgetPreview(img) {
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
export function graphAddress(img) {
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

/** Starts or stops watching the previews of one folder that are still to be rendered. */
export function watchPreviews(content, watch) {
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
 * Lays the preview's graph out (or takes the kept layout) and shows it.
 * `urgent` is the overlay's request: it goes first, and a layout already
 * running for the preview is moved ahead and awaited.
 */
export function generateSvg(img, { urgent = false } = {}) {
  if (markIfEmpty(img)) return Promise.resolve();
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
