// Entry of dist/layout-worker.js, the gallery's module worker: it lays out
// DOT text with Viz.js off the page's thread, one request at a time, and
// answers { id, svg } or { id, error } with Graphviz's first error message.
import { instance } from '@viz-js/viz';

const renderer = instance();

self.onmessage = async ({ data }) => {
  const { id, dot } = data;
  try {
    const viz = await renderer;
    const text = viz.renderString(dot, { format: 'svg' });
    // The XML prolog and document type are of no use in a blob image.
    const start = text.indexOf('<svg');
    self.postMessage({ id, svg: start > 0 ? text.slice(start) : text });
  } catch (error) {
    self.postMessage({ id, error: error?.message || 'render failed' });
  }
};
