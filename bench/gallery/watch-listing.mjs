// Installed in a gallery page before its scripts: records in
// window.__listing.doneAt when the entry count first reaches `target`,
// checked after every task by a mutation observer, so the figure is not
// bound to a polling step.
export function watchListing(target) {
  window.__listing = { target, doneAt: null };
  // Counted from the mutation records: asking the document for its entries
  // after every message would cost more than the page's own work.
  const added = new Set();
  new MutationObserver((records, observer) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.classList?.contains('pipelineDiv')) added.add(node);
      }
    }
    if (added.size >= target && window.__listing.doneAt === null) {
      window.__listing.doneAt = performance.now();
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
}
