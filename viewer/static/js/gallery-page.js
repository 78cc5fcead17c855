// The gallery's document as the other gallery modules read it: the static
// elements, and the entries with their ids, titles and previews. Entries
// keep their state in the document (attributes and element properties).

export function pipelinesDiv() {
  return document.getElementById('pipelines');
}

export function searchBox() {
  return document.getElementById('search');
}

/** The id of a dump's entry: its name. */
export function dotId(dot) {
  return dot.name;
}

/** The key of the folder section that holds a dump: / for a top-level name, else /a/b/. */
export function folderKey(name) {
  const parts = name.split('/');
  return parts.length > 1 ? `/${parts.slice(0, -1).join('/')}/` : '/';
}

/** The title of a dump: its name without the first ".dot". */
export function dotTitle(name) {
  return name.replace('.dot', '');
}

/** The entry element with this id, or null (other elements of the page do not count). */
export function findEntry(id) {
  const element = document.getElementById(id);
  return element && element.classList.contains('pipelineDiv') ? element : null;
}

export function entryTitle(entry) {
  return entry.querySelector('h2').textContent;
}

export function entryPreview(entry) {
  return entry.querySelector('img.preview');
}

export function isShown(entry) {
  return !entry.searchHidden;
}

/** Shows or hides an entry for the search; the flag spares the folder window reading styles. */
export function showEntry(entry, shown) {
  if (entry.searchHidden === !shown) return;
  entry.style.display = shown ? '' : 'none';
  entry.searchHidden = !shown;
}

/** The open overlay element, or null. */
export function overlayElement() {
  return document.getElementById('overlay');
}
