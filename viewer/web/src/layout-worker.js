// Entry of dist/layout-worker.js, the gallery's module worker: it lays out
// DOT text with Viz.js off the page's thread, one request at a time, and
// answers { id, svg, preview } or { id, error } with Graphviz's first error
// message. `svg` is a Blob of the SVG markup, made here so that the page's
// thread never copies a big graph's text; `preview` is a PNG picture of a big
// graph (preview-painter.js), shown in place of its SVG, which would cost the
// page seconds to show.
import { instance } from '@viz-js/viz';
import GraphFonts from '../../static/js/graph-fonts.js';
import { paintPreview } from './preview-painter.js';

// DOT texts from this length on give SVGs with thousands of texts.
const PICTURE_FROM_CHARS = 32 * 1024;

const renderer = instance();

// The XML prolog and document type are of no use in a blob image.
function svgOnly(text) {
  const start = text.indexOf('<svg');
  return new Blob([start > 0 ? text.slice(start) : text], { type: 'image/svg+xml' });
}

async function layOut(text) {
  const viz = await renderer;
  // Labels are measured in the faces the pages draw them with.
  const dot = GraphFonts.forLayout(text);
  if (dot.length < PICTURE_FROM_CHARS) return { svg: svgOnly(viz.renderString(dot, { format: 'svg' })) };
  // One layout, written twice.
  const result = viz.renderFormats(dot, ['svg', 'json']);
  if (result.status !== 'success') {
    throw new Error(result.errors.find((e) => e.level === 'error')?.message || 'render failed');
  }
  let preview;
  try {
    preview = await paintPreview(result.output.json);
  } catch (error) {
    // Without a picture the SVG serves as the preview.
    console.warn(`Painting a preview failed: ${error}`);
  }
  return { svg: svgOnly(result.output.svg), preview };
}

self.onmessage = async ({ data }) => {
  const { id, dot } = data;
  try {
    self.postMessage({ id, ...(await layOut(dot)) });
  } catch (error) {
    self.postMessage({ id, error: error?.message || 'render failed' });
  }
};
