// The gallery's overlay: one entry shown full screen in a frame that holds
// the overlay page, opened by a click or by the address, and closed by its
// close control, Escape or the address.
import { unsetUrlVariable } from './gallery-address.js';
import { entryPreview, entryTitle, findEntry, overlayElement, pipelinesDiv } from './gallery-page.js';
import { generateSvg, graphAddress } from './gallery-previews.js';
import { focusEntry } from './gallery-keyboard.js';
import { updateSearch } from './gallery-search.js';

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
  const overlay = overlayElement();
  if (!overlay) return;
  overlay.remove();
  setGalleryInert(false);
  if (!noHistoryUpdate) unsetUrlVariable('pipeline');
  updateSearch();
  // The focus goes back to the entry the overlay showed.
  const entry = overlay.entryId !== null ? findEntry(overlay.entryId) : null;
  if (entry) focusEntry(entry);
}

/**
 * While the overlay is open, the rest of the gallery takes neither focus
 * nor clicks: Tab goes round the overlay's frame and its close control.
 * Followed from the document, so that every way the overlay comes and goes
 * (a reconnection empties the gallery with it) is covered, and folders
 * that arrive meanwhile are left out too.
 */
new MutationObserver(() => setGalleryInert(Boolean(overlayElement())))
  .observe(pipelinesDiv(), { childList: true });

function setGalleryInert(inert) {
  const pipelines = pipelinesDiv();
  const outside = [
    ...Array.from(document.body.children).filter((child) => child !== pipelines && child.localName !== 'script'),
    ...Array.from(pipelines.children).filter((child) => child.id !== 'overlay'),
  ];
  for (const element of outside) element.inert = inert;
}

function closeControl() {
  const close = document.createElement('a');
  close.className = 'closebtn';
  close.innerHTML = '&times;';
  close.tabIndex = 0;
  close.setAttribute('role', 'button');
  close.setAttribute('aria-label', 'Close');
  close.addEventListener('click', (event) => {
    removePipelineOverlay();
    event.stopPropagation();
  });
  close.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      close.click();
    }
  });
  return close;
}

export async function createOverlayElement(img, title) {
  if (overlayElement()) {
    console.warn('Overlay already exists');
    return;
  }
  const overlay = document.createElement('div');
  overlay.id = 'overlay';
  overlay.className = 'overlay';
  // Which entry it shows, so that a new content of that entry reaches it.
  overlay.entryId = img.closest('.pipelineDiv')?.id ?? null;
  pipelinesDiv().appendChild(overlay);
  // At once, so that the overlay can be closed while its graph is laid out.
  overlay.appendChild(closeControl());

  if (!img.getAttribute('src') && !img.layout_error) {
    const progress = document.createElement('div');
    progress.className = 'layout-progress';
    progress.textContent = 'Laying out the graph\u2026';
    overlay.appendChild(progress);
    await generateSvg(img, { urgent: true });
    progress.remove();
    // Closed while it waited.
    if (overlayElement() !== overlay) return;
  }
  const svg = graphAddress(img);
  let page;
  if (svg) {
    page = `/overlay.html?svg=${encodeURIComponent(svg)}&title=${encodeURIComponent(title)}`;
  } else if (img.layout_error) {
    // What Graphviz could not lay out is shown as text, for the user to see
    // what is wrong with it.
    const source = URL.createObjectURL(new Blob([img.dot_info.content], { type: 'text/plain;charset=utf-8' }));
    const error = encodeURIComponent(img.layout_error.message);
    page = `/overlay.html?source=${encodeURIComponent(source)}&error=${error}&title=${encodeURIComponent(title)}`;
  } else {
    // The layout could not run: take the cover away rather than open an empty graph.
    overlay.remove();
    return;
  }

  const content = document.createElement('div');
  content.className = 'overlay-content';
  const frame = document.createElement('iframe');
  frame.className = 'internalframe';
  frame.title = `Graph of ${title}`;
  frame.loading = 'lazy';
  frame.src = page;
  content.appendChild(frame);
  overlay.appendChild(content);
}

/** Whether the open overlay shows the entry with this id. */
export function overlayShows(id) {
  return overlayElement()?.entryId === id;
}

/** Tells the overlay page that its dump was removed; it keeps the graph, greyed. */
export function tellOverlayRemoved() {
  const frame = overlayElement()?.querySelector('iframe');
  frame?.contentWindow?.postMessage({ type: 'GraphRemoved' }, window.location.origin);
}

/** Renders the entry's preview again and hands the new graph to the open overlay page. */
export async function refreshOverlay(entry) {
  const overlay = overlayElement();
  const img = entryPreview(entry);
  await generateSvg(img, { urgent: true });
  const frame = overlay.querySelector('iframe');
  const src = graphAddress(img);
  if (!frame || !src || overlayElement() !== overlay) return;
  frame.contentWindow.postMessage({ type: 'ReplaceGraph', svg: src }, window.location.origin);
}
