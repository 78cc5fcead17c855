// The gallery's address: the `pipeline` parameter names the open entry.
// Every change keeps the other parameters and pushes a history entry.

export function setUrlVariable(key, value) {
  const url = new URL(window.location.href);
  url.searchParams.set(key, value);
  window.history.pushState({}, '', url);
}

export function unsetUrlVariable(key) {
  const url = new URL(window.location.href);
  url.searchParams.delete(key);
  window.history.pushState({}, '', url);
}

let addressedFor = null;
let addressed = null;

/** The `pipeline` parameter of the address, read again only when the address changes. */
export function addressedPipeline() {
  if (window.location.search !== addressedFor) {
    addressedFor = window.location.search;
    addressed = new URLSearchParams(addressedFor).get('pipeline');
  }
  return addressed;
}
